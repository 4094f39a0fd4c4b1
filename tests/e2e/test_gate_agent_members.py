"""Members put on the receiving agent's own instance after messages went through, one fresh
interpreter per run: the message operation, the adapter it forwards to and the detached
query are each called for the messages sent while they are there, and no longer once they
are taken away. No figure of time is asserted."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]


@pytest.mark.parametrize("name", ["ProcessExternalMessage", "_RcProcExtMsg", "_RcIsDetachedFromFW"])
def test_a_member_put_on_the_receiving_agent_is_called_while_there(framework, name):
    run = run_body(f"""
        name = {name!r}
        got, asked = [], []
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        agent = rcv.agent
        own = getattr(type(agent), name)
        def replaced(*a):
            asked.append(len(got))
            return own(agent, *a)
        def send(t):
            for label in (1, 2):
                t.Send(rcv.taskUID, label)
                until(lambda: len(got) == label, "the messages before")
            setattr(agent, name, replaced)
            try:
                t.Send(rcv.taskUID, 3)
                until(lambda: len(got) == 3, "the message to the replacement")
            finally:
                delattr(agent, name)
            seen = len(asked)
            t.Send(rcv.taskUID, 4)
            until(lambda: len(got) == 4, "the message after")
            asked.append(("after", len(asked) - seen))
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(asked=asked, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["got"] == [1, 2, 3, 4], run.Report()
    assert out["asked"][:-1] and all(n == 2 for n in out["asked"][:-1]), run.Report()
    assert out["asked"][-1] == ["after", 0], run.Report()
    assert out["fw"] is True, run.Report()
