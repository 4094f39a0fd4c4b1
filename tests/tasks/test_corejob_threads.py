"""The framework task under several threads: identity of the host thread, liveness, and
readers that run while the task changes its context, counts its runs or is cleaned up."""

import sys
import threading

import pytest

import qyrbelrte  # noqa: F401
from corejob_support import SCR, S, HostThread, Task, join_all
from jobkit_support import JOIN_TIMEOUT, run_together
from standins import FakeConn

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskApiContextID, _ETaskXPhaseID

C = _ETaskApiContextID
pytestmark = pytest.mark.timeout(60, method="thread")


@pytest.fixture(autouse=True)
def often_switching():
    # Threads take turns far more often than by default, so that readers do meet writers
    # and the clean-up half done.
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)


def test_the_current_task_is_the_one_on_its_own_host_thread():
    host = HostThread()
    try:
        task = Task(hostThread=host.thread)
        assert host.call(lambda: task.isCurrentTask) and not task.isCurrentTask
        main = Task(hostThread=threading.current_thread())
        assert main.isCurrentTask and not host.call(lambda: main.isCurrentTask)
        # Only the very thread object counts, not a thread that merely looks the same.
        alike = Task(hostThread=threading.Thread(name=threading.current_thread().name))
        assert not alike.isCurrentTask and not Task().isCurrentTask
    finally:
        host.end()


def test_a_task_whose_host_thread_ended_is_not_alive_and_its_state_caught_up():
    host = HostThread()
    task = Task(hostThread=host.thread, enclosing=True)
    task.run(S.eRunning)
    assert task.isAlive and task._isAlive
    host.end()
    assert not task.isAlive
    assert task.dJobConditionID is S.eDone


def test_no_reader_sees_a_context_change_half_done():
    task = Task()
    task._SetTaskApiContext(C.eSetup)
    stop = threading.Event()
    seen = set()

    def write():
        while not stop.is_set():
            for ctx in (C.eRun, C.eDontCare, C.eSetup, C.eDontCare):
                task._SetTaskApiContext(ctx)

    def read():
        for _ in range(20000):
            seen.add(task.taskApiContext)
        stop.set()

    threads = [threading.Thread(target=write, daemon=True), threading.Thread(target=read, daemon=True)]
    for t in threads:
        t.start()
    join_all(threads)
    # A single don't-care keeps the context left visible, so a reader never sees it.
    assert C.eDontCare not in seen and seen <= {C.eRun, C.eSetup}


def test_runs_counted_on_several_threads_are_none_lost():
    task = Task()
    answers = run_together(lambda i: [task._IncEuRNumber() for _ in range(300)], 4)
    flat = sorted(n for part in answers for n in part)
    assert flat == list(range(1200)) and task.xrNumber == 1199


def test_readers_during_the_clean_up_get_valid_or_neutral_answers():
    tasks = [Task(name=f"t{i}", taskID=2000 + i) for i in range(40)]
    for task in tasks:
        task.run(S.eRunning)
        task._SetTaskApiContext(C.eRun)
        task._SetTaskXPhase(_ETaskXPhaseID.eFwHandling)
    current = [tasks[0]]
    done = threading.Event()
    errors, answers = [], []

    def read():
        try:
            while not done.is_set():
                t = current[0]
                answers.append((t.taskApiContext, t.taskXPhase, t.isRunning, t.dtaskName, t.dJobConditionID,
                                t.xrNumber, t.isInLcCeaseMode, t.isAlive, t._SelfCheckTask(), str(t)))
        except BaseException as xcp:  # handed to the test
            errors.append(xcp)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    for task in tasks:
        current[0] = task
        task.CleanUp()
    done.set()
    join_all([reader], JOIN_TIMEOUT)
    assert not errors, errors
    for ctx, phase, running, name, state, xrn, cease, alive, scr, text in answers:
        assert ctx in (C.eRun, C.eDontCare) and phase in (_ETaskXPhaseID.eFwHandling, _ETaskXPhaseID.eNA)
        assert state in (S.eRunning, None) and xrn in (-1, None) and not cease and not alive
        assert isinstance(text, str) and (name is None or name.startswith("t"))


def test_the_failure_check_of_a_state_change_never_waits_under_the_state_mutex(parked):
    # Error processing holds the data mutex while it changes the state; a state change to
    # eFailedByXCmdReturn on another thread reads the error record under that mutex.
    task = Task()
    task._utConn = FakeConn()
    task.run(S.eProcessingAborted)
    assert task.dm.Take()
    other = threading.Thread(target=lambda: task._CheckSetJobCondition(S.eFailedByXCmdReturn), daemon=True)
    other.start()
    try:
        parked(task.dm)
        assert task._CheckSetJobCondition(S.eFailed) is S.eFailed
    finally:
        task.dm.Give()
    join_all([other])
    assert task.dJobConditionID is S.eFailedByXCmdReturn


@pytest.mark.parametrize("write,slot,before,after", [
    (lambda t: t._SetTaskApiContext(C.eRun), "_tskApiCtx", C.eSetup, C.eRun),
    (lambda t: t._SetTaskXPhase(_ETaskXPhaseID.eFwHandling), "_tskXPhase", _ETaskXPhaseID.eNA,
     _ETaskXPhaseID.eFwHandling),
    (lambda t: t._IncEuRNumber(), "_xrNum", -1, 0),
    (lambda t: t._SelfCheckTask(), "_selfCheckResult", SCR.eScrNA, SCR.eScrStop),
])
def test_the_task_writes_its_run_values_under_its_data_mutex(write, slot, before, after, parked):
    task = Task()
    task._SetTaskApiContext(C.eSetup)
    assert task.dm.Take()
    writer = threading.Thread(target=write, args=(task,), daemon=True)
    writer.start()
    try:
        parked(task.dm)
        assert getattr(task, slot) == before
    finally:
        task.dm.Give()
    join_all([writer])
    assert getattr(task, slot) == after
