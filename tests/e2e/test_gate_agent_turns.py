"""Receiving agents that take turns (messages to two receivers in alternation, each agent's
instance dictionary holding something of its own), one fresh interpreter per run: a member
put on one agent's instance after messages went through to both is called for that agent's
messages only, and no longer once it is taken away. No figure of time is asserted."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]


@pytest.mark.parametrize("name", ["ProcessExternalMessage", "_RcProcExtMsg", "_RcIsDetachedFromFW"])
def test_a_member_put_on_one_of_two_agents_taking_turns_is_called_for_its_messages(framework, name):
    run = run_body(f"""
        name = {name!r}
        got, asked = {{1: [], 2: []}}, []
        def on(i):
            return lambda t, m: got[i].append(m.msgHeader.msgLabel) or CONTINUE
        rcv = {{i: Task(f"rcv{{i}}", onMessage=on(i)) for i in (1, 2)}}
        for r in rcv.values():
            r.Start()
            r.agent.note = r.taskUID  # an instance dictionary with an entry of its own
        agent = rcv[1].agent
        own = getattr(type(agent), name)
        def replaced(*a):
            asked.append(len(got[1]))
            return own(agent, *a)
        def turn(t, label):
            for i in (1, 2):
                t.Send(rcv[i].taskUID, label)
                until(lambda: len(got[i]) == label, f"message {{label}} to {{i}}")
        def send(t):
            for label in (1, 2, 3):
                turn(t, label)
            setattr(agent, name, replaced)
            try:
                turn(t, 4)
                turn(t, 5)
            finally:
                delattr(agent, name)
            seen = len(asked)
            turn(t, 6)
            turn(t, 7)
            asked.append(("after", len(asked) - seen))
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(asked=asked, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["got"] == {"1": [1, 2, 3, 4, 5, 6, 7], "2": [1, 2, 3, 4, 5, 6, 7]}, run.Report()
    # Asked for the first agent's two messages while there (before each is counted), not after.
    calls = out["asked"][:-1]
    assert calls and sorted(set(calls)) == [3, 4], run.Report()
    assert out["asked"][-1] == ["after", 0], run.Report()
    assert out["fw"] is True, run.Report()
