"""The task manager's reaction to a lifecycle failure: the failing task marked failed, the
running application tasks asked to stop, ended ones cleaned up at once, and the wait for
the others, logged each second and given up after about five seconds, without holding the
table mutex."""

import threading
import _thread

from rosterkit import ST, WAIT, App, PyTask, text, timeout_ms, until, xtask

from _raz.fwssys.fwcore.ipc.tsk import jobkit
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType


def started(jr, apps):
    conns = []
    for app in apps:
        conn = xtask(app, period=20)
        assert jr._StartRUzar(conn) is True
        conns.append(conn)
    return conns


def test_cooperative_tasks_end_and_are_cleaned_up_at_once(jr, reports):
    conns = started(jr, [App(), App(), App()])
    tasks = [c.task for c in conns]
    ids = [t.dtaskUID for t in tasks]
    hosts = [t.dHThrd for t in tasks]
    # The failing task still runs on its thread, as a task that reports its own failure does.
    release = threading.Event()
    own = threading.Thread(target=release.wait, args=(WAIT,), name="Failing")
    own.start()
    failing = PyTask(9001, state=ST.eRunning, host=own)
    assert jr._AddTaskEntry(failing)
    assert jr._HMDivCB(frcTask_=failing) is None
    assert failing.isFailed and failing.isValid
    assert not any(t.isValid for t in tasks)
    assert all(jr._GetTask(i, bDoWarn_=False) is None for i in ids)
    assert len(jr._JobRosterCore__tt) == 2  # the start-up thread and the failing task
    assert not [r for r in reports.all() if r[:2] == ("journalface", "_LogWarning")]
    release.set()
    for h in hosts + [own]:
        h.join(WAIT)
        assert not h.is_alive()
    # Its thread has ended: the failed task leaves the table, left to its owner.
    assert jr._GetTask(9001, bDoWarn_=False) is None and failing.isValid
    failing.CleanUp()


def test_without_a_failing_task_nothing_is_marked_failed(jr):
    other = PyTask(9002, state=ST.eRunning)
    assert jr._AddTaskEntry(other)
    jr._HMDivCB()
    assert other.isRunning  # no application task: not asked to stop


def test_deaf_tasks_are_waited_for_about_five_seconds_and_others_log_meanwhile(jr, reports):
    gate = threading.Event()
    try:
        conns = started(jr, [App(), App(gate=gate), App(gate=gate)])
        until(lambda: all(c.task.isRunning for c in conns), "the tasks to run")
        deaf = sorted(c.task.dtaskUID for c in conns[1:])
        info, logged = [], []
        done = threading.Event()

        def handle():
            jr._HMDivCB()
            done.set()

        handler = threading.Thread(target=handle, name="LcFailure")
        handler.start()
        # While the handler waits, other threads find the tables and detach their tasks.
        until(lambda: any(r[:2] == ("journalface", "_LogWarning") for r in reports.all()), "the first pending-ids line")

        def logger():
            info.append(jr._GetProxyInfoReplacementData())
            logged.append(jr._GetXTasks(bRunningOnly_=False, bJoinableOnly_=False))

        lt = threading.Thread(target=logger, name="Logger")
        lt.start()
        lt.join(WAIT)
        assert info == [("Logger", False)] and not done.is_set()
        handler.join(WAIT)
        assert done.is_set()
        lines = [r[3] for r in reports.all() if r[:2] == ("journalface", "_LogWarning")]
        ids = " ".join(str(i) for i in sorted(deaf, reverse=True))
        pending = [m for m in lines if m == text("eLogMsg_JobRoster_TID_020", ids)]
        # A line about each second of the five (fewer when the machine stalls).
        assert 2 <= len(pending) <= 6, lines
        assert lines[-1] == text("eLogMsg_JobRoster_TID_023", ids)
        assert not conns[0].task.isValid  # the cooperative one was cleaned up
        assert all(jr._GetTask(i, bDoWarn_=False) is not None for i in deaf)  # the deaf ones keep their rows
    finally:
        gate.set()
    for c in conns[1:]:
        assert jr._JoinRUzar(c, timeout_ms(WAIT * 1000)) is True


def test_a_keyboard_interrupt_in_the_wait_is_booked(jr, monkeypatch):
    """Ctrl+C once the main thread waits (its first pause between two looks at the tasks)."""
    from _raz.fwssys.assys.corecommons import _CoreCommons
    gate, pausing = threading.Event(), threading.Event()
    real = jobkit._PySleep

    def sleep(secs):
        if threading.current_thread() is threading.main_thread():
            pausing.set()
        real(secs)

    try:
        conns = started(jr, [App(gate=gate)])
        until(lambda: conns[0].task.isRunning, "the task")
        before = _CoreCommons._CoreCommons__numKBI
        monkeypatch.setattr(jobkit, "_PySleep", sleep)
        interrupter = threading.Thread(target=lambda: pausing.wait(WAIT) and _thread.interrupt_main(), daemon=True)
        interrupter.start()
        jr._HMDivCB()
        interrupter.join(WAIT)
        monkeypatch.undo()
        assert pausing.is_set() and _CoreCommons._CoreCommons__numKBI == before + 1
    finally:
        gate.set()
    assert jr._JoinRUzar(conns[0], timeout_ms(WAIT * 1000)) is True


def test_after_clean_up_nothing_happens(jr):
    t = PyTask(9003, taskType=_ETaskType.eXTaskThread, state=ST.eRunning)
    assert jr._AddTaskEntry(t)
    jr.CleanUp()
    assert jr._HMDivCB(t) is None and not t.isFailed
    t.CleanUp()
