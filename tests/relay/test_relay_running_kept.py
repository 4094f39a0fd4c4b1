"""The dispatcher's running test, kept from one dispatch to the next for a service task of the
runtime: a counted state change and a Python predicate on the task's class are seen at the
next dispatch."""

import pytest

from relaykit import ES, RCV, Receivers, fatal_codes, message, queued, running_dispatcher
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition


class Job(_CoreJob):
    """The service task, of a class a test may give an `isRunning` of its own."""


@pytest.fixture
def served(roster, reports):
    """The dispatcher bound to a running task of the runtime (its state in the runtime's holder)."""
    with running_dispatcher(Job, ("isRunning",)) as (disp, task):
        assert disp.isRunning
        yield Receivers(disp, roster), task


def stop(task):
    assert task._tskState._SetGetStateID(ES.ePendingStopRequest) is ES.ePendingStopRequest
    return lambda: task._tskState._SetGetStateID(ES.eRunning)


def python_predicate(task):
    Job.isRunning = property(lambda self: False)
    return lambda: delattr(Job, "isRunning")


def new_holder(task):
    old = task._tskState
    task._tskState = _JobCondition(task, _Mutex(), ES.ePendingStopRequest)

    def back():
        task._tskState = old
    return back


def holder_cleaned_up(task):
    task._tskState.CleanUp()

    def back():
        task._tskState = _JobCondition(task, _Mutex(), ES.eRunning)
    return back


# how the service task stops answering running, and how it is put back
CHANGES = {"state changed": stop, "a Python isRunning on the task's class": python_predicate,
           "another state holder": new_holder, "the state holder cleaned up": holder_cleaned_up}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_the_kept_running_answer_follows_the_task(served, reports, change):
    rcv, task = served
    r1 = rcv.add(RCV)
    dispatched = []
    for step in ("kept", "changed", "back", "again"):
        if step == "changed":
            undo = change(task)
        elif step == "back":
            undo()
        reports.clear()
        dispatched.append((rcv.disp._DispatchMessage(message(RCV)), fatal_codes(reports)))
    assert dispatched == [(True, []), (False, ["VFE_00063"]), (True, []), (True, [])]
    assert len(queued(r1)) == 3


def test_a_new_task_of_the_dispatcher_is_read(served, reports):
    rcv, task = served
    r1 = rcv.add(RCV)
    assert rcv.disp._DispatchMessage(message(RCV)) is True
    rcv.disp._RblSetTask(None)
    other = Job(fwtPrf_=_CoreRelay._CoreRelay__tskPrf)  # not started: not running
    try:
        assert rcv.disp._dTask is other
        reports.clear()
        assert rcv.disp._DispatchMessage(message(RCV)) is False and fatal_codes(reports) == ["VFE_00063"]
    finally:
        other.CleanUp()
    assert len(queued(r1)) == 1


def test_a_task_cleaned_up_is_read(served, reports):
    rcv, task = served
    rcv.add(RCV)
    assert rcv.disp._DispatchMessage(message(RCV)) is True
    task.CleanUp()
    reports.clear()
    assert rcv.disp._DispatchMessage(message(RCV)) is False and fatal_codes(reports) == ["VFE_00063"]
