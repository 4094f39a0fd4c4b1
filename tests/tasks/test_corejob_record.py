"""The framework task's record, its accessors and the neutral answers of an invalid task."""

import threading

import pytest

import qyrbelrte  # noqa: F401
from corejob_support import S, SCR, Task
from threadkit import held_elsewhere

from _raz.fwssys.assys.ifs.corejobface import _ICoreJob
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwApiBookmarkID, _ETaskApiContextID, _ETaskXPhaseID
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID
from _raz.fwssys.fwerrh.faultcatcher import _FaultCatcher

C = _ETaskApiContextID


def test_the_task_is_an_error_handler_and_a_framework_task():
    mro = _AbsCoreJob.__mro__
    assert mro.index(_FaultCatcher) < mro.index(_ICoreJob)
    assert issubclass(_AbsCoreJob, _FaultCatcher) and issubclass(_AbsCoreJob, _ICoreJob)


def test_a_fresh_record():
    job = _AbsCoreJob()
    for name in ("_tskState", "_tskBadge", "_tskError", "_dHThrd", "_utConn", "_tstMtx", "_lcDynTLB",
                 "_lcCeaseTLB"):
        assert getattr(job, name) is None, name
    assert job._xrNum == -1
    assert job._selfCheckResult is SCR.eScrNA
    assert job._fwapiBM is _EFwApiBookmarkID.eNA
    assert job._tskXPhase is _ETaskXPhaseID.eNA
    assert job._tskApiCtx is C.eDontCare
    assert job.ceaseTLBState is _ELcCeaseTLBState.eNone
    # Nothing of the error handler is bound yet; the interface's answer makes the task invalid.
    assert job._isForeignErrorListener is None and job._isInvalid and not job.isValid


@pytest.mark.parametrize("steps,expected", [
    ([C.eSetup], C.eSetup),
    ([C.eSetup, C.eDontCare], C.eSetup),                 # the context left stays visible
    ([C.eSetup, C.eDontCare, C.eDontCare], C.eDontCare),  # until a second don't-care
    ([C.eSetup, C.eRun], C.eRun),
    ([C.eSetup, C.eRun, C.eDontCare], C.eRun),
])
def test_the_api_context_remembers_the_context_left(steps, expected):
    job = _AbsCoreJob()
    for ctx in steps:
        job._tskApiCtx = ctx
    assert job._tskApiCtx is expected


def test_the_setters_store_any_value_unchecked():
    task = Task()
    for name in ("_tskState", "_tskBadge", "_tskError", "_dHThrd", "_xrNum", "_fwapiBM", "_lcDynTLB",
                 "_lcCeaseTLB", "_selfCheckResult", "_tskXPhase", "_utConn", "_tstMtx"):
        setattr(task, name, "anything")
        assert getattr(task, name) == "anything", name
        setattr(task, name, None)
        assert getattr(task, name) is None, name


# private slot -> the accessor that writes it
SLOTS = {"mst": "_tstMtx", "tst": "_tskState", "tb": "_tskBadge", "te": "_tskError", "dht": "_dHThrd",
         "uc": "_utConn", "sr": "_selfCheckResult", "xrn": "_xrNum", "abm": "_fwapiBM", "dtlb": "_lcDynTLB",
         "ctlb": "_lcCeaseTLB", "tphid": "_tskXPhase"}


def test_the_private_slots_are_readable_and_read_only():
    job = _AbsCoreJob()
    for slot, accessor in SLOTS.items():
        marker = object()
        setattr(job, accessor, marker)
        assert getattr(job, f"_AbsCoreJob__{slot}") is marker, slot
        with pytest.raises(AttributeError):
            setattr(job, f"_AbsCoreJob__{slot}", None)
    # The two context slots as held: the current one and the one before it.
    assert (job._AbsCoreJob__tcid, job._AbsCoreJob__ptcid) == (C.eDontCare, C.eDontCare)
    job._tskApiCtx = C.eRun
    job._tskApiCtx = C.eDontCare
    assert (job._AbsCoreJob__tcid, job._AbsCoreJob__ptcid, job._tskApiCtx) == (C.eDontCare, C.eRun, C.eRun)


class Untouchable:
    """A badge, state or error record that fails the test when anything is read of it."""

    def __getattr__(self, name):
        raise AssertionError(f"{name} read of an invalid task's member")


class InvalidTask(_AbsCoreJob):
    """An invalid task whose members and hooks must not be reached."""

    def __init__(self):
        super().__init__()
        self._tskBadge = Untouchable()
        self._tskState = Untouchable()
        self._tskError = Untouchable()
        self._dHThrd = threading.current_thread()

    _isInvalid = True

    def _StartTask(self, *a):
        raise AssertionError("hook called")

    _StopTask = _JoinTask = _PcSelfCheck = _daprofile = _StartTask


FALSE_PREDICATES = ["isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed", "isTerminating",
                    "isTerminated", "isStopping", "isCanceling", "isPendingStopRequest", "isPendingCancelRequest",
                    "isAborting", "isCoreHead", "isCCoreWorker", "_isCoreWorker", "isEnclosingPyThread",
                    "isEnclosingStartupThread", "isAutoEnclosed", "isAutoStartEnclHThrdEnabled", "isErrorFree",
                    "isErrorHandlingAvailable", "isCurrentTask", "isValid"]
NONE_VALUES = ["dtaskUID", "dtaskName", "threadUID", "threadNID", "daprofile", "dJobConditionID", "sendOperator"]


@pytest.mark.parametrize("name,expected",
                         [(n, False) for n in FALSE_PREDICATES] + [(n, None) for n in NONE_VALUES] +
                         [("taskXPhase", _ETaskXPhaseID.eNA), ("taskApiContext", C.eDontCare)])
def test_an_invalid_task_answers_its_neutral_values(name, expected):
    assert getattr(InvalidTask(), name) is expected


@pytest.mark.parametrize("call,expected", [
    (lambda t: t.StartTask(), False),
    (lambda t: t.StopTask(), False),
    (lambda t: t.JoinTask(), False),
    (lambda t: t.SelfCheckTask(), False),
    (lambda t: t._SelfCheckTask(), SCR.eScrStop),
    (lambda t: t._SetGetJobCondition(S.eRunning), S.eInitialized),
    (lambda t: t._CheckSetJobCondition(S.eRunning), None),
    (lambda t: t._CheckNotifyLcFailure(), False),
    (lambda t: t._HandleXcp(ValueError("x")), _EExecutionCmdID.eAbortOrFailed),
    (lambda t: t._IncEuRNumber(), -1),
    (lambda t: t._GetTaskXPhase(), _ETaskXPhaseID.eNA),
    (lambda t: t._GetTaskApiContext(), C.eDontCare),
])
def test_an_invalid_task_refuses_every_request(call, expected):
    task = InvalidTask()
    assert call(task) == expected
    # Nothing was recorded: the self-check result and the run number stay.
    assert task._selfCheckResult is SCR.eScrNA and task._xrNum == -1


def test_an_invalid_task_writes_nothing():
    task = InvalidTask()
    task._SetTaskXPhase(_ETaskXPhaseID.eFwHandling)
    task._SetTaskApiContext(C.eRun)
    task._SetFwApiBookmark(_EFwApiBookmarkID.eNA)
    assert task._tskXPhase is _ETaskXPhaseID.eNA and task._tskApiCtx is C.eDontCare


# who holds the task's data mutex while the phase is set
@pytest.mark.parametrize("holder", ["nobody", "the setting thread", "another thread until it gives"])
def test_the_phase_is_stored_whoever_holds_the_data_mutex(holder):
    task = Task()
    phases = [_ETaskXPhaseID.eFwHandling, _ETaskXPhaseID.eRblProcExtMsg]
    for ph in phases:
        if holder == "nobody":
            task._SetTaskXPhase(ph)
        elif holder == "the setting thread":
            assert task.dm.Take()
            try:
                task._SetTaskXPhase(ph)
                assert task._GetTaskXPhase() is ph  # a nested take: the holder reads its own store
            finally:
                task.dm.Give()
        else:
            release = threading.Event()
            holder_thread = held_elsewhere(task.dm, release)
            try:
                setter = threading.Thread(target=task._SetTaskXPhase, args=(ph,))
                setter.start()
            finally:
                release.set()
                holder_thread.join(10.0)
            setter.join(10.0)
            assert not setter.is_alive() and not holder_thread.is_alive()
        assert task._GetTaskXPhase() is ph and task._tskXPhase is ph
    # The mutex is free again, for anyone.
    assert task.dm.Take()
    task.dm.Give()


def test_an_invalid_task_shows_its_class_name_only():
    task = InvalidTask()
    assert task._ToString() == "InvalidTask" == str(task) == task.ToString()


class Answering:
    """A badge, state or error record whose every attribute answers `answer`."""

    def __init__(self, answer):
        self.answer = answer

    def __getattr__(self, name):
        return self.answer


MARK = "yes"  # true, but no boolean


class StandInTask(_AbsCoreJob):
    _isInvalid = False
    _isAutoStartEnclHThrdEnabled = MARK


PASSED_ON = ["isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed", "isTerminating",
             "isTerminated", "isStopping", "isCanceling", "isPendingStopRequest", "isPendingCancelRequest",
             "isAborting", "isCoreHead", "isCCoreWorker", "_isCoreWorker", "isEnclosingPyThread",
             "isEnclosingStartupThread", "isAutoEnclosed", "isErrorFree", "isAutoStartEnclHThrdEnabled"]


def test_predicates_pass_on_what_badge_state_and_error_record_answer():
    mark = MARK
    task = StandInTask()
    task._tskBadge = task._tskState = task._tskError = Answering(mark)
    assert [getattr(task, n) for n in PASSED_ON] == [mark] * len(PASSED_ON)
    assert all(getattr(task, n) is mark for n in PASSED_ON)
    assert (task.isValid, task.isErrorHandlingAvailable) == (True, False)  # these answer booleans


def test_validity_follows_the_hook():
    task = Task()
    assert task.isValid and not task._isInvalid
    task.dm = None
    assert not task.isValid and task._isInvalid
    assert not task.isRunning and task.dtaskName is None


def test_the_values_of_a_valid_task_come_from_badge_state_and_hooks():
    task = Task(hostThread=threading.current_thread())
    assert (task.dtaskUID, task.dtaskName) == (1001, "t1")
    assert task.jobEmblem is task._tskBadge and task.taskError is task._tskError
    assert task._isCoreWorker and not task.isCCoreWorker and task.isErrorHandlingAvailable
    assert task.dJobConditionID is S.eInitialized and not task.isStarted
    assert task.sendOperator is task and task._dTask is task
    assert task.xCard is task.card and task.dxUnit is None and task.daprofile is None
    assert task.xrNumber == task._xrNumber == -1 and task.fwApiBookmarkID is _EFwApiBookmarkID.eNA
    task.run(S.ePendingRun)
    assert task.isStarted and task.isPendingRun and task.dJobConditionID is S.ePendingRun


class _Big(int):
    pass


# run number stored -> what the next run's increment answers, what is stored then
@pytest.mark.parametrize("stored,answer,after", [
    (5, 6, 6),
    (2**63 - 1, 2**63, 2**63),  # past 64 bits the count goes on as the host's integer
    (2**70, 2**70 + 1, 2**70 + 1),
    (-2**63, -2**63 + 1, -2**63 + 1),
    (True, 2, 2),  # not a plain integer: the value's own addition
    (_Big(3), 4, 4),
    (None, -1, None),  # no run number: nothing counted
])
def test_the_run_number_counts_from_what_was_stored(stored, answer, after):
    task = Task()
    task._xrNum = stored
    assert task._xrNum == stored and type(task._xrNum) is type(stored)
    assert task._IncEuRNumber() == answer
    assert task._xrNum == after and task._AbsCoreJob__xrn == after
