"""Messages accepted into the dispatcher's back log are delivered or counted whatever ends
their run: the framework's stop, the receiver's stop, its own STOP, a callback that raises.
A receiver holds its first message while a sender fills its queue and the back log; each
end's warnings must account for every accepted message that was not delivered, the back
log's 200 in a line that names the receiving task. Each in a fresh interpreter; no figure of
time is asserted."""

import re

import pytest

from e2erun import run_body

WARNINGS = ["--disable-log-highlighting", "--fw-log-level", "warning"]
# The receiver's own queue, and the back log (its receiver ended, or the dispatcher did).
QUEUE = re.compile(r"Task (\S+) \(id (\d+)\) ended with (\d+) accepted messages? still in its queue")
BACK_LOG = re.compile(r"(?:Task (\S+) \(id (\d+)\) ended with (\d+) accepted messages? still in the dispatcher's back log"
                      r"|The dispatcher ended with (\d+) accepted messages? for task (\S+) \(id (\d+)\) still in its back log)")

# What ends the run, after the receiver is let go (it then takes one message at most).
ENDS = {
    "the framework stops": ("request(K.eStopQyrFW); hold.set()", "return CONTINUE"),
    "the receiver is stopped": ("rcv.Stop(); hold.set(); rcv.Join(30.0)", "return CONTINUE"),
    "the receiver answers STOP": ("hold.set(); rcv.Join(30.0)", "return STOP"),
    "the receiver raises": ("hold.set(); rcv.Join(30.0)", "raise RuntimeError('the receiver gives up')"),
}


@pytest.mark.parametrize("end,answer", ENDS.values(), ids=ENDS.keys())
def test_every_accepted_message_is_delivered_or_counted(end, answer):
    run = run_body("""
        hold, first, got = threading.Event(), threading.Event(), []
        def on(t, m):
            got.append(1)
            first.set()
            hold.wait(60.0)
            ANSWER
        rcv = Task("rcv", onMessage=on); rcv.Start()
        ids = {"name": rcv.agent._RcTaskName(), "uid": rcv.taskUID}
        accepted = []
        def send(t):
            # The first message is held in the receiver's callback; then sends go until one
            # is refused: the receiver's queue and the back log are full then.
            if t.Send(rcv.taskUID, 5):
                accepted.append(1)
            first.wait(30.0)
            while t.Send(rcv.taskUID, 5):
                accepted.append(1)
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        END
        request(K.eStopQyrFW); request(K.eJoinQyrFW)
        report(accepted=len(accepted), got=len(got), **ids)
    """.replace("ANSWER", answer).replace("END", end), start=WARNINGS, timeoutS_=120)
    out = run.out
    queue = [m for m in QUEUE.findall(run.stdout) if m[1] == str(out["uid"])]
    # The back log held its 200 for this receiver, told in lines that name it: one, or two
    # when the dispatcher's stop cuts short the cycle that found the receiver ended.
    back = [(m[0], int(m[1]), int(m[2])) if m[2] else (m[4], int(m[5]), int(m[3])) for m in BACK_LOG.findall(run.stdout)]
    assert 1 <= len(back) <= 2 and {b[:2] for b in back} == {(out["name"], out["uid"])}, run.Report()
    assert sum(b[2] for b in back) == 200, run.Report()
    counted = sum(int(m[2]) for m in queue) + 200
    assert out["accepted"] == 401 and out["accepted"] == out["got"] + counted, run.Report()
