"""A framework task's record in the runtime's own lifecycle monitor, as Python reads it: made
for the running task with its run number, phase and state; the monitor's copies of the
task's badge and card, which stay as they were made when the task's own change or end; an
update replaced on the record class; the coordinated shutdown at the record's making."""

import pytest

import qyrbelrte  # noqa: F401
from corejob_support import S, Task

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType, _ETaskXPhaseID
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.runvitality import _RunVitalityHistory
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcDynamicTLB

PASS = 51
P = _ETaskXPhaseID


@pytest.fixture
def monitor():
    """The runtime's monitor, linked to the record classes while the test runs."""
    mon = _LcMonitorImpl(PASS, _HCLZ(), _RunVitalityHistory(PASS))
    yield mon
    mon.CleanUpByOwnerRequest(PASS)


def running_task(taskID=1001):
    """A running task with a counted run, a phase and a timing card of the runtime."""
    task = Task(taskType=_ETaskType.eCoreJob, taskID=taskID, name="t%d" % taskID)
    task.card = _JobTimeSheet(runPhaseFreqMS_=40)
    task._IncEuRNumber()
    task._SetTaskXPhase(P.eFwHandling)
    task.run(S.eRunning)
    return task


def answers(dtlb):
    return (dtlb.xrNumber, dtlb.taskXPhase, dtlb.jobCondition)


def test_the_record_of_a_running_task_and_after_its_end(monitor):
    task = running_task()
    dtlb = task.CreateLcTLB()
    assert answers(dtlb) == (0, P.eFwHandling, S.eRunning)
    assert dtlb.isValid and dtlb.isRunning and not dtlb.isCleanedUp
    assert task.CreateLcTLB() is dtlb and task.lcDynamicTLB is dtlb
    stat = dtlb.lcStaticTLB
    badge, card = stat.jobEmblem, stat.xCard
    assert badge is not task.jobEmblem and card is not task.card
    assert (badge.dtaskUID, badge.dtaskName, badge.isCoreJob, badge.isDrivingXTask) == (1001, "t1001", True, False)
    assert card.runPhaseFreqMS == 40
    # The task's badge changed after the record was made: the record's copy stays as made.
    task.jobEmblem._UpdateRuntimeIDs(threadUID_=77, threadNID_=78)
    assert (task.jobEmblem.threadUID, task.jobEmblem.threadNID) == (77, 78)
    assert (stat.jobEmblem.threadUID, stat.jobEmblem.threadNID) == (None, None)
    # The task's later updates reach the record; its end and clean-up leave the copies.
    task._IncEuRNumber()
    task._SetTaskXPhase(P.eNA)
    task.run(S.ePendingStopRequest)
    assert answers(dtlb) == (1, P.eNA, S.ePendingStopRequest)
    task.run(S.eDone)
    task.CleanUp()
    assert task.jobEmblem is None or task.jobEmblem.dtaskUID is None
    assert answers(dtlb)[2] == S.eDone and dtlb.isTerminated
    assert (stat.jobEmblem.dtaskUID, stat.jobEmblem.dtaskName, stat.xCard.runPhaseFreqMS) == (1001, "t1001", 40)


def test_the_first_update_reaches_a_replaced_update_on_the_record_class(monitor, monkeypatch):
    seen = []
    own = _LcDynamicTLB._UpdateDynTLB

    def replaced(self, euRNumber_=None, xphaseID_=None, tskState_=None, bCleanedUp_=None):
        seen.append((euRNumber_, xphaseID_, tskState_))
        own(self, euRNumber_=euRNumber_, xphaseID_=xphaseID_, tskState_=tskState_, bCleanedUp_=bCleanedUp_)

    monkeypatch.setattr(_LcDynamicTLB, "_UpdateDynTLB", replaced)
    task = running_task()
    dtlb = task.CreateLcTLB()
    assert seen == [(0, P.eFwHandling, S.eRunning)]
    assert answers(dtlb) == (0, P.eFwHandling, S.eRunning)


def test_a_record_made_in_the_coordinated_shutdown_takes_no_first_update(monitor):
    monitor._EnableCoordinatedShutdown()
    task = running_task()
    dtlb = task.CreateLcTLB()
    assert dtlb.isValid and dtlb._isCsdsEnabled
    assert answers(dtlb) == (None, None, None)
    assert dtlb.lcStaticTLB.jobEmblem.dtaskUID == 1001


def test_a_second_task_record_under_a_filed_task_id_takes_its_update(monitor):
    # The monitor answers the record already filed under the task id: the new task's values
    # reach it as the task's update.
    first = running_task()
    dtlb = first.CreateLcTLB()
    second = running_task()
    second._IncEuRNumber()
    second._SetTaskXPhase(P.eNA)
    again = second.CreateLcTLB()
    assert again is dtlb and answers(dtlb) == (1, P.eNA, S.eRunning)
