"""The framework-task interface's neutral answers, and the badge's kinds as tasks read them."""

import pytest

import qyrbelrte  # noqa: F401

from _raz.fwssys.assys.ifs.corejobface import _ICoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag, _ETaskType

T = _ETaskType


@pytest.mark.parametrize("name,expected", [
    ("isAborting", False), ("dtaskName", None), ("dJobConditionID", None), ("taskError", None),
    ("sendOperator", None), ("_isInvalid", True), ("_isCoreWorker", False), ("_isAlive", False),
    ("_isAutoStartEnclHThrdEnabled", False), ("_hpKA", False), ("_daprofile", None), ("_xcard", None),
    ("_dxUnit", None), ("_tdMtx", None), ("_tstMtx", None), ("_utConn", None), ("_xrNumber", -1),
    ("_logPrefixCtr", None),
])
def test_the_interface_answers_neutral_values(name, expected):
    assert getattr(_ICoreJob(), name) == expected and type(getattr(_ICoreJob(), name)) is type(expected)


@pytest.mark.parametrize("call", [
    lambda j: j._IncEuRNumber(), lambda j: j._GetTaskXPhase(), lambda j: j._GetTaskApiContext(),
    lambda j: j._SelfCheckTask(), lambda j: j._SetGetJobCondition(1), lambda j: j._CheckSetJobCondition(1),
    lambda j: j._CheckNotifyLcFailure(), lambda j: j._HandleXcp(ValueError()), lambda j: j._StartTask(1, 2, 3),
    lambda j: j._StopTask(False, 1, 2, 3), lambda j: j._JoinTask(1, 2, 3), lambda j: j._GetLcCompID(),
    lambda j: j._PropagateVitalBroker(), lambda j: j._ToString(),
])
def test_the_interface_operations_answer_none(call):
    assert call(_ICoreJob()) is None


def test_the_text_form_answers_the_text_hook():
    class Job(_ICoreJob):
        def _ToString(self):
            return "job text"

    job = _ICoreJob()
    # The bare interface's text hook answers none, and so does its text form.
    assert job._dTask is job and job.__str__() is None
    assert str(Job()) == "job text"


@pytest.mark.parametrize("taskType,kinds", [
    (None, set()),
    (T.eCCoreWorker, {"isCCoreWorker"}),
    (T.eCoreWorker, {"isCoreWorker"}),
    (T.eCoreHeadThread, {"isCoreWorker", "isCoreHead"}),
    (T.eXTaskThread, {"isCoreWorker", "isDrivingXTask"}),
    (T.eMainXTaskThread, {"isCoreWorker", "isDrivingXTask"}),
    (T.eCoreJob, set()),
    (T.eCoreHeadTask, {"isCoreHead"}),
    (T.eXTaskTask, {"isDrivingXTask"}),
])
def test_the_badge_kinds_follow_the_task_kind(taskType, kinds):
    badge = _JobEmblem(taskName_="t", taskID_=5, taskType_=taskType)
    names = {"isCCoreWorker", "isCoreWorker", "isCoreHead", "isDrivingXTask"}
    assert {n for n in names if getattr(badge, n)} == kinds


def test_the_badge_flags_and_text_form():
    badge = _JobEmblem(taskName_="w", taskID_=5, taskType_=T.eCoreWorker, trMask_=_ETaskRightFlag.eDieXcpTarget,
                       bEnclSThrd_=True, bAutoEncl_=True, threadUID_=3, threadNID_=4)
    assert badge.isEnclosingStartupThread and badge.isAutoEnclosed and badge.hasForeignErrorListnerTaskRight
    assert not _JobEmblem().isAutoEnclosed and not _JobEmblem().isEnclosingStartupThread
    assert badge.ToString(False, False) == "w#5" == str(badge)
    assert badge.ToString(True, True) == "w#5 CoreWorker (3, 4)"


class EnclosingBadge(_JobEmblem):
    """A badge class that answers one of its kinds itself."""

    @property
    def isEnclosingPyThread(self):
        return True

    @property
    def isCCoreWorker(self):
        return True


def test_a_task_asks_a_badge_class_that_answers_its_kinds_itself(monkeypatch):
    from corejob_support import Task

    # The runtime's own badge answers in C++, a subclass's override and a member replaced
    # on the class itself through Python, as their attributes read.
    task = Task()
    assert task.isEnclosingPyThread is False and task.isAutoEnclosed is False
    assert task.isErrorHandlingAvailable is True
    task._tskBadge = EnclosingBadge(taskName_="t1", taskID_=1001, taskType_=T.eCoreWorker)
    assert task.isEnclosingPyThread is True and task.dtaskUID == 1001
    assert task.isErrorHandlingAvailable is False
    monkeypatch.setattr(_JobEmblem, "isAutoEnclosed", property(lambda self: True))
    assert task.isAutoEnclosed is True
    monkeypatch.setattr(_JobEmblem, "dtaskUID", property(lambda self: 7))
    assert task.dtaskUID == 7
