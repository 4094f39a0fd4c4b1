"""Two faults that no answer of the runtime shows, each caught here, one fresh interpreter per
run: a receiver's operating answer kept past the dispatch that read it (the thread keeps a
reference to the receiver), and a waiting send that registers its wait after the room it
waits for was made (it sleeps through that room). Each test also runs its scenario with the
fault put in on purpose (a test-only mutant switch, read where the test-only module
`_pyxprobe` is loaded) and shows the check fails then."""

import pytest

from e2erun import launch, run_body

START = ["--disable-log-highlighting", "--fw-log-level", "error"]


def run_with(body, mutant, timeoutS_=90):
    import os
    saved = os.environ.get("QYR_MEMO_MUTANT")
    os.environ["QYR_MEMO_MUTANT"] = mutant or ""
    try:
        return launch(body, (), START).Wait(timeoutS_)
    finally:
        if saved is None:
            os.environ.pop("QYR_MEMO_MUTANT", None)
        else:
            os.environ["QYR_MEMO_MUTANT"] = saved


SCOPE = """
from _raz.fwssys.fwcore.types import _pyxprobe  # noqa: F401  (reads the mutant switch)
from _raz.fwssys.fwmt.api import _routeprobe as probe
rx = Task("rx", onMessage=lambda t, m: CONTINUE); rx.Start()
rbl = rx.agent._XTask__a._AppJobEnvoy__ut._AppJob__utConn._AppJobLink__xd._msgOperator
kept = probe.OperatingKeptAfterDispatch(rbl)
rx.Stop(); rx.Join(10.0)
request(K.eStopQyrFW)
report(kept=kept, fw=request(K.eJoinQyrFW))
"""


@pytest.mark.parametrize("mutant, kept", [(None, 0), ("operating-past-dispatch", 1)],
                         ids=["as built", "the answer kept past its dispatch"])
def test_a_receivers_operating_answer_ends_with_its_dispatch(framework, mutant, kept):
    run = run_with(SCOPE, mutant)
    assert run.rc == 0 and not run.leftover, run.Report()
    assert run.out["kept"] == kept and run.out["fw"] is True, run.Report()


# The receiver takes its first message and holds it until `release` is set; the sender fills
# its queue behind it, then sends with a time-out far beyond the test's bound. The room is
# made (the receiver takes the queue) just before that send's wait registers: the send must
# go at once, not at its time-out.
WAKE = """
from _raz.fwssys.fwcore.types import _pyxprobe  # noqa: F401  (reads the mutant switch)
from _raz.fwssys.fwmt.api import _routeprobe as probe
got, release, held = [], threading.Event(), threading.Event()
def take(t, m):
    got.append(m.msgHeader.msgLabel)
    if len(got) == 1:
        held.set()
        release.wait(60)
    return CONTINUE
rx = Task("rx", onMessage=take); rx.Start()
uid = rx.taskUID
def room_made():
    release.set()
    end = time.monotonic() + 30
    while len(got) < 2 and time.monotonic() < end:
        time.sleep(0.001)
answers = {}
def body(t):
    answers["first"] = bool(t.Send(uid, 1))
    held.wait(30)
    answers["fill"] = sum(bool(t.Send(uid, 2)) for _ in range(200))
    probe.BeforeNextAwait(room_made)
    answers["waited"] = bool(t.agent._RcSendMsg(uid, 3, ANY, None, maxWTime_=600.0))
    return STOP
tx = Task("tx", run=body, periodMS=10); tx.Start()
sent = True
try:
    until(lambda: "waited" in answers, "the waiting send went when room was made", 20)
except AssertionError:
    sent = False
report(sent=sent, answers=answers)
os._exit(0)
"""


@pytest.mark.parametrize("mutant, sent", [(None, True), ("await-second-look", False)],
                         ids=["as built", "the wait's second look left out"])
def test_a_waiting_send_does_not_sleep_through_room_made_before_its_wait(framework, mutant, sent):
    run = run_with(WAKE, mutant)
    assert run.rc == 0, run.Report()
    out = run.out
    assert out["sent"] is sent, run.Report()
    if sent:
        assert out["answers"] == {"first": True, "fill": 200, "waited": True}, run.Report()
