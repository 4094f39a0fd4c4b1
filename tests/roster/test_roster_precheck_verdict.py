"""A request's own pre-check decided in C++ answers and reports as the pre-check object does:
each case runs once on the C++ decision and once with a query of the class wrapped (which
makes the request build the object and ask it)."""

import threading

import pytest
from rosterkit import WAIT, on_thread, target, timeout_ms
from standins import By

from _raz.fwssys.fwcore.ipc.tsk.jobacts import _JobActsPreCheck
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition


def worker(jr, gate):
    tid = jr._CreateThread(thrdTgtCIF_=target(lambda: gate.wait(WAIT)))
    assert isinstance(tid, int)
    return tid, jr._GetTask(tid)


def started(jr, gate):
    tid, task = worker(jr, gate)
    assert jr._StartTask(tid) is True
    return tid, task


def second_start(jr, gate):
    tid, task = started(jr, gate)
    return tid, [jr._StartTask(tid)]


def stop_before_start(jr, gate):
    tid, task = worker(jr, gate)
    return tid, [jr._StopTask(tid, bRemoveTask_=False), task.isStarted]


def join_before_start(jr, gate):
    tid, task = worker(jr, gate)
    return tid, [jr._JoinTask(tid, timeout_ms(100)), task.isStarted]


def start_stop_join(jr, gate):
    tid, task = started(jr, gate)
    res = [jr._StopTask(tid, bRemoveTask_=False)]
    gate.set()
    res.append(jr._JoinTask(tid, timeout_ms(WAIT * 1000)))
    res.append(task.isDone)
    return tid, res


def join_of_the_main_threads_task_elsewhere(jr, gate):
    # Refused: the main thread's task is joined by no other thread.
    task = jr._GetCurTask()
    tid = task.dtaskUID
    res = [on_thread(lambda: task.JoinTask(timeout_ms(100))), on_thread(lambda: jr._JoinTask(tid, timeout_ms(100)))]
    assert res == [False, False]
    return None, res + [task.isRunning]


def start_of_a_task_failed_meanwhile(jr, gate):
    # The task fails between the manager's decision and the task's own (the proxy's operable
    # query runs between them): the task's own decision sees the failed state.
    tid, task = worker(jr, gate)
    proxy, seen = task._PcGetVitalBroker(), []

    def operable(px):
        if not seen:
            seen.append(task.dJobConditionID)
            task._CheckSetJobCondition(_JobCondition._EState.eFailed, False)
        return True

    proxy.operable = By(operable)
    try:
        res = [jr._StartTask(tid)]
    finally:
        proxy.operable = True
    return tid, res + seen + [task.dJobConditionID, task.dHThrd.is_alive()]


CASES = [second_start, stop_before_start, join_before_start, start_stop_join, join_of_the_main_threads_task_elsewhere,
         start_of_a_task_failed_meanwhile]


def run(jr, reports, case, wrapped, monkeypatch):
    gate = threading.Event()
    asked = []
    if wrapped:
        prop = _JobActsPreCheck.__dict__["isIgnorable"]
        monkeypatch.setattr(_JobActsPreCheck, "isIgnorable",
                            property(lambda pc: (asked.append(1), prop.fget(pc))[1]))
    reports.clear()
    try:
        tid, answers = case(jr, gate)
        codes = reports.codes()
    finally:
        gate.set()
        monkeypatch.undo()
    task = jr._GetTask(tid)
    if task is not None and task.isStarted:
        assert jr._JoinTask(tid, timeout_ms(WAIT * 1000)) is True
    return answers, codes, bool(asked)


@pytest.mark.parametrize("case", CASES, ids=[c.__name__ for c in CASES])
def test_the_decision_in_cpp_answers_and_reports_as_the_object(jr, reports, monkeypatch, case):
    kept = run(jr, reports, case, False, monkeypatch)
    made = run(jr, reports, case, True, monkeypatch)
    assert kept[2] is False and made[2] is True  # each way taken
    assert kept[:2] == made[:2]
