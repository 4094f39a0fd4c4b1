"""A runnable's state predicates asked outside its own run (a sender's push, a query from
another task): the reading kept on the runnable answers as the task does after every kind
of change, asked over and over."""

import pytest

from relaykit import ES, running_dispatcher
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID as XP
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState as CS

PREDICATES = ("isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed", "isTerminated",
              "isStopping", "isCanceling", "isAborting", "isPendingStopRequest", "isPendingCancelRequest")


class Job(_CoreJob):
    """The dispatcher's task, of a class a test may give predicates of its own."""


@pytest.fixture
def bound(roster, reports):
    with running_dispatcher(Job, PREDICATES + ("ceaseTLBState", "_SetTaskXPhase", "taskError")) as both:
        yield both


def answers(disp):
    return {n: getattr(disp, "_" + n) for n in PREDICATES}


def truth(task):
    return {n: bool(getattr(task, n)) for n in PREDICATES}


def state_changed(task):
    assert task._tskState._SetGetStateID(ES.ePendingStopRequest) is ES.ePendingStopRequest


def python_predicates(task):
    Job.isRunning = property(lambda self: False)
    Job.isAborting = property(lambda self: True)


def another_holder(task):
    task._tskState = _JobCondition(task, _Mutex(), ES.eProcessingAborted)


def python_holder(task):
    class Holder:
        def __getattr__(self, name):
            if name in PREDICATES:
                return name in ("isStarted", "isCanceling")
            raise AttributeError(name)

        def CleanUp(self):
            pass
    task._tskState = Holder()


def holder_cleaned_up(task):
    task._tskState.CleanUp()


def no_holder(task):
    task._tskState = None


def task_cleaned_up(task):
    task.CleanUp()


CHANGES = {"state changed": state_changed, "Python predicates on the task's class": python_predicates,
           "another state holder": another_holder, "a Python state holder": python_holder,
           "the state holder cleaned up": holder_cleaned_up, "no state holder": no_holder,
           "the task cleaned up": task_cleaned_up}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_the_kept_reading_follows_each_change(bound, change):
    disp, task = bound
    before = truth(task)
    assert before["isRunning"] and [answers(disp) for _ in range(3)] == [before] * 3
    change(task)
    after = truth(task) if task._tskState is not None else {n: False for n in PREDICATES}
    assert after != before
    assert [answers(disp) for _ in range(3)] == [after] * 3


def test_a_holder_put_back_is_read_again(bound):
    disp, task = bound
    old = task._tskState
    assert disp._isRunning
    task._tskState = _JobCondition(task, _Mutex(), ES.ePendingStopRequest)
    assert not disp._isRunning and disp._isPendingStopRequest
    task._tskState = old
    assert disp._isRunning and not disp._isPendingStopRequest


def test_another_task_bound_is_read(bound):
    disp, task = bound
    assert disp._isRunning
    disp._RblSetTask(None)
    assert not disp._isRunning
    other = Job(fwtPrf_=_CoreRelay._CoreRelay__tskPrf)  # not started
    try:
        assert disp._dTask is other
        assert answers(disp) == truth(other) and not disp._isRunning
    finally:
        other.CleanUp()



class Record:
    """A cease record of the task, in the state given."""

    def __init__(self, state):
        self.ceaseState = state

    def CleanUp(self):
        pass


def record_put(task):
    task._lcCeaseTLB = Record(CS.eRFTPrepareCeasing)


def python_cease_state(task):
    Job.ceaseTLBState = property(lambda self: CS.eRFTPrepareCeasing)


def record_in_state_none(task):
    task._lcCeaseTLB = Record(CS.eNone)


CEASES = {"a record put through the setter": (record_put, True),
          "a Python ceaseTLBState on the task's class": (python_cease_state, True),
          "a record whose state is none": (record_in_state_none, False)}


@pytest.mark.parametrize("change,ceasing", CEASES.values(), ids=CEASES.keys())
def test_the_cease_mode_follows_the_task(bound, change, ceasing):
    disp, task = bound
    assert [disp._isInLcCeaseMode for _ in range(3)] == [False] * 3
    change(task)
    assert [disp._isInLcCeaseMode for _ in range(3)] == [ceasing] * 3
    task._lcCeaseTLB = None
    Job.__dict__.get("ceaseTLBState") and delattr(Job, "ceaseTLBState")
    assert [disp._isInLcCeaseMode for _ in range(3)] == [False] * 3


def test_the_cease_mode_of_another_task_bound_is_read(bound):
    disp, task = bound
    assert not disp._isInLcCeaseMode
    disp._RblSetTask(None)
    other = Job(fwtPrf_=_CoreRelay._CoreRelay__tskPrf)
    try:
        other._lcCeaseTLB = Record(CS.eRFTPrepareCeasing)
        assert disp._dTask is other and disp._isInLcCeaseMode
        other._lcCeaseTLB = None
    finally:
        other.CleanUp()


def phase_set_in_python(calls):
    def _SetTaskXPhase(self, xphaseID_):
        calls.append(xphaseID_)
    Job._SetTaskXPhase = _SetTaskXPhase


def task_error_in_python(calls):
    Job.taskError = property(lambda self: calls.append("taskError") or "error record")


MEMBERS = {"the phase set": ("_SetTaskXPhase", phase_set_in_python),
           "the error record": ("taskError", task_error_in_python)}


def use(disp, name, phase):
    if name == "_SetTaskXPhase":
        disp._RblSetTaskXPhase(phase)
        return disp._dTask.taskXPhase
    return disp.taskError


@pytest.mark.parametrize("name,override", MEMBERS.values(), ids=MEMBERS.keys())
def test_a_python_member_put_on_the_task_class_after_a_first_use_is_called(bound, name, override):
    disp, task = bound
    own = [use(disp, name, XP.eFwHandling) for _ in range(2)]
    calls = []
    override(calls)
    try:
        assert use(disp, name, XP.eRunningNonDrivingXTaskASyncThread) in (XP.eFwHandling, "error record")
        assert calls == ([XP.eRunningNonDrivingXTaskASyncThread] if name == "_SetTaskXPhase" else ["taskError"])
    finally:
        delattr(Job, name)
    calls.clear()
    assert [use(disp, name, XP.eFwHandling) for _ in range(2)] == own and calls == []
