"""The framework task's lifecycle records, its text form and its clean-up, with a stand-in
lifecycle monitor."""

import pytest

import qyrbelrte  # noqa: F401
from corejob_support import S, Task, monitor  # noqa: F401  (fixture)

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskApiContextID, _ETaskType, _ETaskXPhaseID
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState, _LcDynamicTLB
from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault


def test_no_record_before_the_task_runs(monitor):
    task = Task()
    assert task.CreateLcTLB() is None and monitor.created == []
    task.run(S.ePendingRun)
    assert task.CreateLcTLB() is None and monitor.created == []


def test_the_running_task_gets_its_record_once_and_keeps_it_current(monitor):
    task = Task()
    task._IncEuRNumber()
    task._SetTaskXPhase(_ETaskXPhaseID.eFwHandling)
    task.run(S.eRunning)
    dtlb = task.CreateLcTLB()
    assert monitor.created == [(task, task.jobEmblem, task.card, False)]
    assert (dtlb.xrNumber, dtlb.taskXPhase, dtlb.jobCondition) == (0, _ETaskXPhaseID.eFwHandling, S.eRunning)
    assert task.CreateLcTLB() is dtlb and task.lcDynamicTLB is dtlb and len(monitor.created) == 1
    assert task._IncEuRNumber() == 1 and dtlb.xrNumber == 1
    task._SetTaskXPhase(_ETaskXPhaseID.eNA)
    assert dtlb.taskXPhase is _ETaskXPhaseID.eNA
    task._SetTaskApiContext(_ETaskApiContextID.eRun)        # the context is not reported
    task.run(S.ePendingStopRequest)
    assert dtlb.jobCondition is S.ePendingStopRequest


# The record's run number follows its last writer: the task's counter (with or without a
# phase) or a value given through `_UpdateDynTLB`, whatever kind of number that is.
@pytest.mark.parametrize("steps,expected", [
    (["count", "count"], 1),
    (["count", "phase"], 0),
    (["count", ("put", 7)], 7),
    ([("put", 7), "count"], 0),
    (["count", ("put", 2 ** 70)], 2 ** 70),
    (["count", ("put", "seven")], "seven"),
    ([("put", "seven"), "count", ("phase", None)], 0),
    (["count", ("put", 7), "phase"], 7),
    (["count", "clean"], None),
])
@pytest.mark.parametrize("own", [True, False], ids=["runtime-record", "python-update"])
def test_the_records_run_number_follows_its_last_writer(monitor, steps, expected, own):
    from corejob_support import StaticRecord
    task = Task()
    task.run(S.eRunning)
    if own:
        task._lcDynTLB = _LcDynamicTLB(StaticRecord(task.jobEmblem))
    dtlb = task.CreateLcTLB()
    assert (type(dtlb) is _LcDynamicTLB) is own
    for step in steps:
        if step == "count":
            task._IncEuRNumber()
        elif step == "phase":
            task._SetTaskXPhase(_ETaskXPhaseID.eFwHandling)
        elif step == ("phase", None):
            task._SetTaskXPhase(_ETaskXPhaseID.eNA)
        elif step == "clean":
            dtlb.CleanUp()
        else:
            dtlb._UpdateDynTLB(euRNumber_=step[1])
    assert dtlb.xrNumber == expected
    if expected is not None and "phase" in steps:
        assert dtlb.taskXPhase is _ETaskXPhaseID.eFwHandling


def test_without_monitor_no_record_is_made():
    task = Task()
    task.run(S.eRunning)
    assert task.CreateLcTLB() is None and task.CreateLcCeaseTLB(_Mutex(), False) is None


def test_a_frozen_record_keeps_the_last_values_while_the_task_counts_on(monitor):
    task = Task()
    task.run(S.eRunning)
    dtlb = task.CreateLcTLB()
    monitor._isCsdsEnabled = True
    assert [task._IncEuRNumber() for _ in range(3)] == [0, 1, 2]
    assert dtlb.xrNumber == -1


@pytest.mark.parametrize("kind", [dict(autoEncl=True), dict(taskType=_ETaskType.eCCoreWorker)],
                         ids=["auto-enclosed", "ccoreworker"])
def test_the_shared_dummy_record_and_no_cease_record(kind, monitor):
    task = Task(**kind)
    dummy = _LcDynamicTLB._GetDummyTLB()
    assert task.CreateLcTLB() is dummy and dummy._isDummyTLB
    assert [task._IncEuRNumber() for _ in range(3)] == [0, 1, 2]
    task.run(S.eRunning)
    assert dummy.xrNumber is None and dummy.jobCondition is None      # the dummy is never written
    assert task.CreateLcCeaseTLB(_Mutex(), True) is None and not task.isInLcCeaseMode
    assert monitor.created == [] and monitor.ceaseCreated == []
    assert task.isErrorHandlingAvailable is (not task.isCCoreWorker)


class AutoEnclosedBadge(_JobEmblem):
    @property
    def isAutoEnclosed(self):
        return True


@pytest.mark.parametrize("change", [
    lambda task, mp: setattr(task, "_tskBadge", _JobEmblem(taskName_="t1", taskID_=1002, bAutoEncl_=True)),
    lambda task, mp: setattr(task, "_tskBadge", AutoEnclosedBadge(taskName_="t1", taskID_=1002)),
    lambda task, mp: mp.setattr(_JobEmblem, "isAutoEnclosed", property(lambda self: True)),
], ids=["another badge", "a badge subclass", "member replaced on the class"])
def test_the_badge_kind_is_read_anew_once_badge_or_class_changed(change, monitor, monkeypatch):
    task = Task()
    task._tskBadge = _JobEmblem(taskName_="t1", taskID_=1001, taskType_=_ETaskType.eCoreWorker)
    assert task.CreateLcTLB() is None and task.CreateLcTLB() is None   # not auto-enclosed, not running
    kept = task._tskBadge  # noqa: F841  (the badge replaced stays alive)
    change(task, monkeypatch)
    assert task.CreateLcTLB() is _LcDynamicTLB._GetDummyTLB() and monitor.created == []


def test_one_cease_record_per_task(monitor):
    task = Task()
    md = _Mutex()
    assert task.CreateLcCeaseTLB(md, False) is None                    # no dynamic record yet
    task.run(S.eRunning)
    task.CreateLcTLB()
    ctlb = task.CreateLcCeaseTLB(md, False)
    assert ctlb.ceaseState is _ELcCeaseTLBState.eRFTPrepareCeasing
    assert task.ceaseTLBState is _ELcCeaseTLBState.eRFTPrepareCeasing and task.isInLcCeaseMode
    assert task.CreateLcCeaseTLB(_Mutex(), True) is ctlb
    assert monitor.ceaseCreated == [(1001, md, False)]
    # The monitor unlinked, the record is invalid: its state is none, so no cease mode.
    type(ctlb)._SetLcMonitorImpl(None)
    assert task.ceaseTLBState is _ELcCeaseTLBState.eNone and not task.isInLcCeaseMode


def test_the_text_form_shows_class_badge_running_flag_and_state():
    task = Task()
    task.run(S.eRunning)
    fmt = _CoreWordingVault.GetText(_ECoreWordingKey.eLogMsg_AbsTask_TID_001)
    expected = fmt.format("Task", task.jobEmblem.ToString(False, False), "True", task._tskState.ToString())
    assert str(task) == task.ToString() == task._ToString() == expected
    assert "t1#1001" in expected and "True" in expected


def test_the_clean_up_marks_the_record_then_ends_what_the_task_owns(monitor):
    task = Task()
    task.run(S.eRunning)
    dtlb = task.CreateLcTLB()
    task.CreateLcCeaseTLB(_Mutex(), False)
    task._SetTaskApiContext(_ETaskApiContextID.eRun)
    mutex = task._tstMtx
    task.CleanUp()
    assert task.log == ["marked", "state", "error", "badge", "mutex"]
    assert dtlb.isCleanedUp and task._isForeignErrorListener is None
    assert not mutex.Take()
    for name in ("_tskState", "_tskError", "_tskBadge", "_tstMtx", "_dHThrd", "_utConn", "_xrNum", "_fwapiBM",
                 "_lcDynTLB", "_lcCeaseTLB", "_tskApiCtx", "_tskXPhase", "jobEmblem", "taskError", "dHThrd",
                 "lcDynamicTLB", "lcCeaseTLB", "xrNumber"):
        assert getattr(task, name) is None, name
    assert not task.isAlive and not task.isInLcCeaseMode and str(task) == "Task"


def test_without_state_the_clean_up_leaves_record_and_handler_alone(monitor):
    task = Task()
    task.run(S.eRunning)
    dtlb = task.CreateLcTLB()
    task._tskState = None
    task.CleanUp()
    assert task.log == ["error", "badge", "mutex"]
    assert not dtlb.isCleanedUp and task._tskBadge is None


def test_with_the_dummy_record_the_clean_up_still_ends_everything(monitor):
    task = Task(autoEncl=True)
    dummy = task.CreateLcTLB()
    stamp = dummy.updateTime
    task.CleanUp()
    assert task.log == ["state", "error", "badge", "mutex"]
    assert dummy.updateTime is stamp and not dummy.isValid and task._lcDynTLB is None
