"""A message task's run loop hands each message of its queue to the application task's own
external message step directly (no executor parameters, no generic call): what any reader
sees stays the full way's. One fresh interpreter per case; each script prints one JSON line."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "error"]

# A receiver whose callback keeps, per message, its label, the phase its task record shows and
# what `CHANGE` (run once, in the callback of the second message) does to the messages after it.
RECEIVER = """
from _raz.fwssys.fwcore.ipc.tsk import jobroster
got, phases, calls, seen = [], [], [], {{}}
def on(t, m_):
    label = m_.msgHeader.msgLabel
    got.append(label)
    phases.append(jobroster._JobRoster().GetTask(t.taskUID, False).taskXPhase.name)
    if label == 2:
        try:
            agent = t.agent
            {change}
        except BaseException:
            import traceback
            seen["error"] = traceback.format_exc()
    return CONTINUE if label < N else STOP
N = 6
rcv = Task("rcv", onMessage=on); rcv.Start()
"""

# What is changed after the first messages, and how many of the next messages must call it.
CHANGES = {
    "none": ("pass", 0),
    "the agent's adapter patched on its class": (
        "cls = type(agent); own = cls.ProcessExternalMessage; seen['undo'] = (cls, own)\n"
        "            cls.ProcessExternalMessage = lambda self, msg_: (calls.append(1), own(self, msg_))[1]", 4),
    "the agent's adapter put on its instance": (
        "own = type(agent).ProcessExternalMessage\n"
        "            agent.ProcessExternalMessage = lambda msg_: (calls.append(1), own(agent, msg_))[1]", 4),
}


@pytest.mark.parametrize("change,called", CHANGES.values(), ids=CHANGES.keys())
def test_a_hook_replaced_after_the_first_messages_is_called_and_the_order_and_phase_hold(framework, change, called):
    run = run_body(RECEIVER.format(change=change) + """
def send(t):
    for label in range(1, N + 1):
        t.Send(rcv.taskUID, label)
    return STOP
snd = Task("snd", run=send); snd.Start()
joined = rcv.Join(60.0)
snd.Join(60.0)
if "undo" in seen:
    seen["undo"][0].ProcessExternalMessage = seen["undo"][1]
request(K.eStopQyrFW)
report(got=got, phases=sorted(set(phases)), calls=len(calls), error=seen.get("error"), joined=joined,
       fw=request(K.eJoinQyrFW))
""", start=START)
    out = run.out
    assert out["error"] is None, out["error"] + run.Report()
    assert out["got"] == list(range(1, 7)), run.Report()
    assert out["phases"] == ["eXTaskProcExtMsg"], run.Report()
    assert out["calls"] == called, run.Report()
    assert out["joined"] is True and out["fw"] is True, run.Report()


def test_a_callback_that_raises_after_messages_went_directly_fails_its_task_with_the_exception(framework):
    run = run_body("""
got = []
def on(t, m_):
    got.append(m_.msgHeader.msgLabel)
    if m_.msgHeader.msgLabel == 4:
        raise RuntimeError("oops in message 4")
    return CONTINUE
rcv = Task("rcv", onMessage=on); rcv.Start()
def send(t):
    for label in range(1, 7):
        t.Send(rcv.taskUID, label)
    return STOP
snd = Task("snd", run=send); snd.Start()
rcv.Join(60.0)
snd.Join(60.0)
report(got=got, fw=gate("eJoinQyrFW"), failure=str(gate("eGetLcFailure")), uid=rcv.taskUID)
""", start=START)
    out = run.out
    assert out["got"] == [1, 2, 3, 4], run.Report()
    assert out["fw"] is False, run.Report()
    assert f"LcFailure[{out['uid']}]" in out["failure"] and "RuntimeError: oops in message 4" in out["failure"], run.Report()


def test_a_stop_asked_while_a_callback_runs_ends_the_receiver(framework):
    run = run_body("""
got, busy, release = [], threading.Event(), threading.Event()
def on(t, m_):
    got.append(m_.msgHeader.msgLabel)
    if m_.msgHeader.msgLabel == 3:
        busy.set()
        release.wait(30.0)
    return CONTINUE
rcv = Task("rcv", onMessage=on); rcv.Start()
def send(t):
    for label in range(1, 9):
        t.Send(rcv.taskUID, label)
    return STOP
snd = Task("snd", run=send); snd.Start()
busy.wait(30.0)
rcv.Stop()
release.set()
joined = rcv.Join(60.0)
snd.Join(60.0)
request(K.eStopQyrFW)
report(got=got, joined=joined, fw=request(K.eJoinQyrFW))
""", start=START)
    out = run.out
    assert out["joined"] is True and out["fw"] is True, run.Report()
    assert out["got"][:3] == [1, 2, 3] and len(out["got"]) < 8, run.Report()
