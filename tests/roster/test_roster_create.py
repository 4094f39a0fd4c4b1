"""Creation of runnable-driven framework tasks through the task manager: the refused
profiles and enclosed threads, which profile is cleaned up, and the created task's row,
start and host thread."""

import threading

import pytest

from rosterkit import WAIT, target, timeout_ms

from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile
from _raz.fwssys.fwcore.ipc.tsk.coreworkerplan import _CoreWorkerProfile
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblType
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet


class Rbl(_AbsRunnable):
    """A framework runnable that runs once (after `gate`, when given) and stops."""

    def __init__(self, gate=None):
        self.gate = gate
        self.threads = []
        super().__init__(_ERblType.eFwRbl, txCard_=_JobTimeSheet(runPhaseFreqMS_=0))

    def _RunExecutable(self):
        self.threads.append(threading.current_thread())
        if self.gate is not None:
            assert self.gate.wait(WAIT)
        return False


def dead_thread():
    t = threading.Thread(target=lambda: None)
    t.start()
    t.join(WAIT)
    return t


@pytest.fixture
def idle_thread():
    """A live host thread that the task manager does not know."""
    stop = threading.Event()
    t = threading.Thread(target=lambda: stop.wait(WAIT), name="Idle")
    t.start()
    yield t
    stop.set()
    t.join(WAIT)


@pytest.mark.parametrize("kwargs, code", [
    (lambda idle: {}, "VFE_00305"),
    (lambda idle: {"rbl_": Rbl(), "enclHThrd_": dead_thread()}, "VFE_00306"),
    (lambda idle: {"rbl_": Rbl(), "enclHThrd_": threading.current_thread()}, "VFE_00307"),
    (lambda idle: {"rbl_": Rbl(), "enclHThrd_": idle}, "VFE_00308"),
    (lambda idle: {"rbl_": Rbl(), "tpAttrs_": {_CoreJobProfile._ATTR_KEY_ENCLOSED_PYTHREAD: idle}}, "VFE_00308"),
], ids=["no runnable", "enclosed thread ended", "enclosed thread has a row", "enclosed thread is another",
        "enclosed thread named by the attributes"])
def test_refused_requests_create_nothing(jr, reports, idle_thread, kwargs, code):
    rows = len(jr._JobRosterCore__tt)
    args = kwargs(idle_thread)
    reports.clear()
    assert jr._CreateTask(**args) is None
    assert code in reports.codes("plainjournalface")
    assert len(jr._JobRosterCore__tt) == rows
    if "rbl_" in args:
        # The profile built for the request was cleaned up: the runnable is free again.
        assert _CoreJobProfile(args["rbl_"]).isValid


def test_a_callers_profile_of_the_wrong_kind_is_left_to_the_caller(jr, reports):
    prof = _CoreWorkerProfile(thrdTgtCIF_=target(lambda: None))
    assert prof.isValid
    reports.clear()
    assert jr._CreateTask(fwtPrf_=prof) is None
    assert reports.codes("plainjournalface") == ["VFE_00304"]
    assert prof.isValid


def test_unavailable_manager_creates_nothing_silently(jr, proxy, reports):
    proxy.normal = False
    assert jr._CreateTask(rbl_=Rbl()) is None and reports.all() == []


def test_created_task_is_filed_and_started_only_when_asked(jr):
    idle = Rbl()
    tid = jr._CreateTask(rbl_=idle)
    assert isinstance(tid, int)
    task = jr._GetTask(tid)
    assert isinstance(task, _CoreJob) and task.dxUnit is idle and not task.isStarted

    gate = threading.Event()
    try:
        rbl = Rbl(gate)
        tid = jr._CreateTask(rbl_=rbl, bStart_=True)
        task = jr._GetTask(tid)
        assert task.isRunning and task.dHThrd.is_alive() and task.dHThrd is not threading.current_thread()
    finally:
        gate.set()
    assert jr._JoinTask(tid, timeout_ms(WAIT * 1000)) is True
    assert rbl.threads == [task.dHThrd]


def test_a_task_enclosing_the_calling_thread_is_created_there(jr):
    out = {}

    def create():
        tid = jr._CreateTask(rbl_=Rbl(), enclHThrd_=threading.current_thread())
        out["task"] = jr._GetTask(tid, bDoWarn_=False) if tid is not None else None

    t = threading.Thread(target=create, name="Encloser")
    t.start()
    t.join(WAIT)
    task = out["task"]
    assert isinstance(task, _CoreJob) and task.dHThrd is t and task.isEnclosingPyThread
