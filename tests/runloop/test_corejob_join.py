"""The join of a runnable-driven framework task: time-outs, the end seen within the last
slice, a coordinated shutdown, Ctrl+C, the operation pre-check, and the polling join of a
task on an enclosed thread."""

import threading

from loopkit import ES, RUN, WAIT, Caller, Rbl, make_task, run, start, text, timeout_ms, wait_until

from _raz.fwssys.fwcore.ipc.tsk.jobacts import _EJobActsID, _JobActsPreCheck


def running_task(**kw):
    task = make_task(Rbl(RUN)(periodMS=20), **kw)
    assert start(task)
    return task


def stop_and_join(task):
    assert task.StopTask() is True
    assert task.JoinTask(timeout_ms(WAIT * 1000)) is True and task.isDone


def test_a_finite_time_out_that_elapses(reports):
    task = running_task()
    reports.clear()
    assert task.JoinTask(timeout_ms(30)) is False
    assert reports.codes() == ["VUE_00018"] and task.isRunning
    stop_and_join(task)


def test_a_task_that_ends_within_the_last_slice_has_ended(long_slices, reports):
    task = running_task()
    assert task.StopTask() is True
    reports.clear()
    # One slice as long as the time-out: the thread ends within it, long before it is over.
    assert task.JoinTask(timeout_ms(5000)) is True and task.isDone
    assert reports.codes() == []


def test_ctrl_c_while_joining_without_time_out_is_booked(reports, capfd, ctrl_c_join):
    task = running_task()
    reports.clear()
    # An infinite time-out waits as none does.
    assert ctrl_c_join(task) == (False, 1)
    message = text("eMisc_Shared_KeyboardInterrupt", task._CoreJob__logPrefix,
                   text("eLogMsg_CoreJob_TID_002", task.dtaskName))
    assert message in capfd.readouterr().out
    assert reports.codes() == ["VUE_00019"] and task.isRunning
    stop_and_join(task)


def test_a_coordinated_shutdown_ends_the_wait_without_a_report(monitor, reports):
    task = running_task()
    joining = Caller(task.JoinTask)
    wait_until(lambda: task.lcDynamicTLB is not None, "the task's record")
    reports.clear()
    monitor._isCsdsRunning = True
    assert joining.join() is False and reports.codes() == []
    # Already running at entry: refused at once.
    assert task.JoinTask() is False and reports.codes() == []
    monitor._isCsdsRunning = False
    stop_and_join(task)


def test_joins_that_do_not_wait(reports):
    task = make_task(Rbl(RUN)())
    # Never started: nothing to wait for.
    assert task.JoinTask() is True and reports.codes() == []
    assert task.JoinTask(5) is False and reports.codes() == ["FE_00083"]
    assert run(task) == ES.eDone
    assert task.JoinTask() is True
    task.CleanUp()
    reports.clear()
    assert task.JoinTask() is False and reports.codes() == []


def test_a_pre_check_given_by_the_caller_is_updated_and_kept():
    task = running_task()
    pc = _JobActsPreCheck(_EJobActsID.eStop, task._tskState, task._dHThrd, False)
    assert pc.isSynchronous
    assert task.StopTask(False, None, pc) is True
    assert task.JoinTask(timeout_ms(WAIT * 1000), pc) is True
    # Updated for the join, and still answering: not cleaned up by the join.
    assert str(pc).startswith("eJoin") and pc.isSynchronous


def test_the_join_of_a_task_on_an_enclosed_thread(reports):
    made = {}
    ready = threading.Event()

    def body():
        task = make_task(Rbl(RUN)(periodMS=20), enclHThrd_=threading.current_thread())
        made["task"] = task
        ready.set()
        return task.StartTask()

    runner = Caller(body)
    assert ready.wait(WAIT)
    task = made["task"]
    wait_until(lambda: task.isRunning, "the synchronous run")
    reports.clear()
    assert task.JoinTask(timeout_ms(30)) is False and reports.codes() == ["VUE_00018"]
    assert task.StopTask() is True
    assert task.JoinTask(timeout_ms(WAIT * 1000)) is True and task.isDone
    assert runner.join() is True
