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


def test_the_phase_read_from_another_thread_is_the_callbacks_while_it_runs_and_the_frameworks_between_messages(
        framework):
    # The main thread reads the receiver's record while the callback of the first message is
    # held, then once the receiver went back to its queue; the callback reads it itself.
    run = run_body("""
from _raz.fwssys.fwcore.ipc.tsk import jobroster
busy, release, inside, got = threading.Event(), threading.Event(), [], []
def phase(t):
    return jobroster._JobRoster().GetTask(t.taskUID, False).taskXPhase.name
def on(t, m_):
    label = m_.msgHeader.msgLabel
    got.append(label)
    inside.append(phase(t))
    if label == 1:
        busy.set()
        release.wait(30.0)
    return CONTINUE if label < 3 else STOP
rcv = Task("rcv", onMessage=on); rcv.Start()
def send_one(label):
    def run(t):
        t.Send(rcv.taskUID, label)
        return STOP
    snd = Task(f"snd{label}", run=run); snd.Start(); snd.Join(30.0)
send_one(1)
held = busy.wait(30.0)
during = phase(rcv)
release.set()
until(lambda: phase(rcv) != during, "the receiver left its callback", 30)
between = phase(rcv)
send_one(2)
until(lambda: len(got) == 2 and phase(rcv) != "eXTaskProcExtMsg", "the second message was handled", 30)
between2 = phase(rcv)
send_one(3)
joined = rcv.Join(60.0)
request(K.eStopQyrFW)
report(held=held, during=during, between=[between, between2], inside=inside, got=got, joined=joined,
       fw=request(K.eJoinQyrFW))
""", start=START)
    out = run.out
    assert out["held"] is True and out["joined"] is True and out["fw"] is True, run.Report()
    assert out["got"] == [1, 2, 3], run.Report()
    assert out["inside"] == ["eXTaskProcExtMsg"] * 3, run.Report()
    assert out["during"] == "eXTaskProcExtMsg", run.Report()
    assert out["between"] == ["eFwHandling", "eFwHandling"], run.Report()


@pytest.mark.parametrize("change", ["pass", CHANGES["the agent's adapter put on its instance"][0]],
                         ids=["directly", "through the replaced adapter"])
def test_a_callback_answering_no_command_is_logged_and_stops_its_task_either_way(framework, change):
    # The same answer to the same wrong return, whichever way the message reached the callback.
    run = run_body("""
got, calls, seen = [], [], {}
def on(t, m_):
    got.append(m_.msgHeader.msgLabel)
    if m_.msgHeader.msgLabel == 1:
        try:
            agent = t.agent
            %s
        except BaseException:
            import traceback
            seen["error"] = traceback.format_exc()
        return CONTINUE
    return "no command"
rcv = Task("rcv", onMessage=on); rcv.Start()
def send(t):
    for label in range(1, 5):
        t.Send(rcv.taskUID, label)
    return STOP
snd = Task("snd", run=send); snd.Start()
joined = rcv.Join(60.0)
snd.Join(60.0)
request(K.eStopQyrFW)
report(got=got, error=seen.get("error"), joined=joined, codes=[c for c in codes() if c == "UE_00259"],
       fw=request(K.eJoinQyrFW))
""" % change, start=START)
    out = run.out
    assert out["error"] is None, out["error"] + run.Report()
    assert out["got"] == [1, 2], run.Report()
    assert out["codes"] == ["UE_00259"], run.Report()
    assert out["joined"] is True and out["fw"] is True, run.Report()
