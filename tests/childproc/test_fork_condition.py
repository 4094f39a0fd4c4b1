"""The child-process state: the five states and their predicates, and the record that keeps
one child's state under its own or a lent mutex (any order of states, type checks with their
report, clean-up, the host process's detach)."""

import multiprocessing
import threading
from multiprocessing.process import BaseProcess

import pytest

from threadkit import Worker
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwmp.forkcondition import _EPState as S, _ForkCondition as FC

pytestmark = pytest.mark.timeout(60)


@pytest.mark.parametrize("pred, true_for", [
    ("isPStarted", [31, 32, 33, 34]), ("isPRunning", [31]), ("isPDone", [32]), ("isPFailed", [33]),
    ("isPTerminated", [32, 33, 34]), ("isPTerminatedByCmd", [34]),
])
def test_the_predicates(pred, true_for):
    assert [int(s) for s in S if getattr(s, pred)] == true_for
    assert [s.compactName for s in S] == ["PInitialized", "PRunning", "PDone", "PFailed", "PTermByCmd"]


@pytest.mark.parametrize("steps", [
    [S.ePRunning, S.ePDone, S.ePInitialized],       # any order
    [S.ePTermByCmd, S.ePTermByCmd, S.ePRunning],    # the same state again
    [S.ePFailed],
])
@pytest.mark.parametrize("start", [None, S.ePRunning])
def test_states_are_stored_in_any_order(steps, start):
    rec = FC(start)
    assert rec.isValid and rec.GetPStateID() is (start or S.ePInitialized)
    for s in steps:
        assert rec.SetGetPStateID(s) is s and rec.GetPStateID() is s


def test_a_plain_number_is_refused_with_the_type_check_s_report(reports):
    rec = FC(S.ePDone)
    assert rec.SetGetPStateID(31) is None and rec.GetPStateID() is S.ePDone
    assert reports.codes() == ["FE_00103"]


@pytest.mark.parametrize("kwargs", [dict(xpState_=31), dict(hostProc_=object()), dict(mtx_=threading.RLock())],
                         ids=lambda kw: list(kw)[0])
def test_a_wrong_argument_gives_an_invalid_record(reports, kwargs):
    rec = FC(**kwargs)
    assert (rec.isValid, rec.GetPStateID(), rec.SetGetPStateID(S.ePRunning)) == (False, None, None)
    assert reports.codes() == ["FE_00103"] and rec._ForkCondition__isInvalid


@pytest.mark.parametrize("lent", [True, False])
def test_clean_up_ends_the_record_and_its_own_mutex_only(lent):
    mtx = _Mutex() if lent else None
    rec = FC(mtx_=mtx)
    own = rec._ForkCondition__ma
    assert rec._ForkCondition__bA is (not lent) and (own is mtx) is lent
    rec.CleanUp()
    rec.CleanUp()
    assert (rec.isValid, rec.GetPStateID(), rec.SetGetPStateID(S.ePDone)) == (False, None, None)
    assert [getattr(rec, "_ForkCondition" + f) for f in ("__st", "__ma", "__h", "__bM", "__bA")] == [None] * 5
    assert own.Take() is lent
    if lent:
        own.Give()


def test_an_owner_holding_the_lent_mutex_is_not_blocked():
    mtx = _Mutex()
    rec = FC(mtx_=mtx)
    assert mtx.Take()
    try:
        assert rec.SetGetPStateID(S.ePRunning) is S.ePRunning and rec.GetPStateID() is S.ePRunning
    finally:
        mtx.Give()


def test_the_liveness_latch_and_a_closed_process_after_its_detach():
    proc = multiprocessing.get_context("fork").Process(target=int)
    rec = FC(hostProc_=proc)
    assert rec.GetPStateID() is S.ePInitialized and rec._ForkCondition__bM is False
    assert rec.SetGetPStateID(S.ePRunning) is S.ePRunning and rec._ForkCondition__bM is True  # not started
    proc.start()
    proc.join(30)
    assert rec.SetGetPStateID(S.ePDone) is S.ePDone and rec._ForkCondition__bM is False
    rec._UnsetHostProcess()
    proc.close()
    assert rec.GetPStateID() is S.ePDone and rec._ForkCondition__h is None


class SlowProcess(BaseProcess):
    """A host process object whose liveness query waits until it is let go."""

    def __init__(self):
        super().__init__()
        self.asked, self.go, self.events = threading.Event(), threading.Event(), []

    def is_alive(self):
        self.asked.set()
        self.go.wait(30)
        self.events.append("answered")
        return False


def test_a_detach_waits_for_a_reader_that_holds_the_process(parked):
    proc = SlowProcess()
    rec = FC(hostProc_=proc)
    reader = Worker(rec.GetPStateID)
    assert proc.asked.wait(30)
    detach = Worker(lambda: (rec._UnsetHostProcess(), proc.events.append("detached")))
    parked(rec._ForkCondition__ma)
    proc.go.set()
    assert reader.join(30) is S.ePInitialized
    detach.join(30)
    assert proc.events == ["answered", "detached"]
