"""The task-state hook on a task whose class keeps the runtime's members: a member put on
the task itself is the one called, also after the hook has served the task's class in C++,
and the C++ way is taken again once it is gone."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.lc.vitalbrokeruser import _VitalBrokerUser

S = _JobCondition._EState
U = _VitalBrokerUser


class OwnTask(_AbsCoreJob):
    _isInvalid = False


def own_task(state=S.eRunning):
    task = OwnTask()
    task._tskBadge = _JobEmblem()
    mtx = _Mutex()
    task._tstMtx = mtx
    task._tskState = _JobCondition(task, mtx, state)
    return task


def test_the_own_class_sets_the_state_in_cxx():
    task = own_task()
    task.unrelated = 1  # a dictionary of its own that replaces nothing
    assert U._HMPKUSTZ(task, S.ePendingStopRequest) is S.ePendingStopRequest
    assert task.dJobConditionID is S.ePendingStopRequest


# the member put on the task, what it answers, the state requested, the hook's answer
CASES = {
    "set": ("_SetGetJobCondition", lambda task, calls: lambda s: calls.append(s) or s,
            S.ePendingStopRequest, S.ePendingStopRequest),
    "set-refused": ("_SetGetJobCondition", lambda task, calls: lambda s: calls.append(s) or S.eRunning,
                    S.ePendingStopRequest, S.eRunning),
    "component": ("_GetLcCompID", lambda task, calls: lambda: calls.append("comp") or OwnTask._GetLcCompID(task),
                  S.ePendingStopRequest, S.ePendingStopRequest),
}


@pytest.mark.parametrize("name,make,want,answer", CASES.values(), ids=CASES.keys())
def test_a_member_on_the_task_is_called_after_the_class_was_served(reports, name, make, want, answer):
    task = own_task()
    other = own_task()
    # The class served in C++ first (its answer kept), by another task and by this one.
    assert U._HMPKUSTZ(other, S.ePendingStopRequest) is S.ePendingStopRequest
    assert U._HMPKUSTZ(task, S.eRunning) is S.eRunning
    calls = []
    setattr(task, name, make(task, calls))
    assert U._HMPKUSTZ(task, want) is answer
    assert calls
    # Gone from the task: the class's own member again.
    delattr(task, name)
    calls.clear()
    assert U._HMPKUSTZ(task, S.eProcessingStopped) is S.eProcessingStopped
    assert calls == [] and task.dJobConditionID is S.eProcessingStopped
