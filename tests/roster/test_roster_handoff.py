"""The start hand-off of an asynchronous task: the starter waits for the task's thread with
no lock of the task manager held, so other threads' requests go on meanwhile, a second
start of the same task is refused instead of run, and Ctrl+C on the main thread ends the
wait."""

import signal
import threading
import time

import pytest

from rosterkit import ST, WAIT, PyTask, target, timeout_ms
from threadkit import Worker


class SlowStart(PyTask):
    """A task whose thread gives the start hand-off only once `gate` is open (`reached`
    tells that it is there), then runs until `done`."""

    def __init__(self, taskID):
        super().__init__(taskID, host=threading.Thread(target=lambda: self._Body(), name=f"slow{taskID}", daemon=True))
        self.reached, self.gate, self.done = threading.Event(), threading.Event(), threading.Event()
        self.sem = None

    def _StartTask(self, semStart_, tskOpPCheck_, curTask_):
        self.calls.append("_StartTask")
        self.sem = semStart_
        self._SetGetJobCondition(ST.eRunning)
        self.dHThrd.start()
        return True

    def _Body(self):
        self.reached.set()
        self.gate.wait(WAIT)
        self.sem.Give()
        self.done.wait(WAIT)


@pytest.fixture
def slow_tasks(jr):
    """Makes tasks with a slow start hand-off, filed in the task manager; lets them all
    through and ends them afterwards."""
    made = []

    def make(taskID):
        task = SlowStart(taskID)
        assert jr._AddTaskEntry(task)
        made.append(task)
        return task

    yield make
    for task in made:
        task.gate.set()
        task.done.set()
        if task.dHThrd.ident is not None:
            task.dHThrd.join(WAIT)
        task.CleanUp()


@pytest.fixture
def slow(slow_tasks):
    return slow_tasks(7601)


def test_a_slow_hand_off_stalls_no_other_request(jr, slow, parked):
    starter = Worker(jr._StartTask, 7601)
    assert slow.reached.wait(WAIT)
    parked(slow.sem)

    def others():
        tid = jr._CreateThread(thrdTgtCIF_=target(lambda: None), bStart_=True)
        return (tid is not None and jr._JoinTask(tid, timeout_ms(WAIT * 1000)), jr._StartTask(7601),
                jr._GetTask(7601) is slow)

    # Answered while the hand-off is still pending; the second start of the task is refused.
    assert Worker(others).join() == (True, False, True)
    assert starter.alive and slow.calls.count("_StartTask") == 1
    slow.gate.set()
    assert starter.join() is True


def test_ctrl_c_on_the_main_thread_is_not_held_up_by_another_threads_hand_off(jr, proxy, slow_tasks, parked):
    from _raz.fwssys.fwcore.types._pyxprobe import Waiters

    main = threading.main_thread()
    assert threading.current_thread() is main
    other, mine = slow_tasks(7602), slow_tasks(7603)
    starter = Worker(jr._StartTask, 7602)
    assert other.reached.wait(WAIT)
    parked(other.sem)
    returned, opened = threading.Event(), []

    def interrupt():
        # Once the main thread waits in its own start (for the manager, or for its hand-off).
        deadline = time.monotonic() + WAIT
        while not (Waiters(jr._JobRosterCore__ma) or (mine.sem is not None and Waiters(mine.sem))):
            assert time.monotonic() < deadline, "the main thread's start does not wait"
            time.sleep(0.001)
        signal.pthread_kill(main.ident, signal.SIGINT)
        # Only a start that did not end lets the hand-offs through here.
        if not returned.wait(WAIT):
            opened.append(True)
            other.gate.set()
            mine.gate.set()

    helper = Worker(interrupt)
    try:
        answer = jr._StartTask(7603)
    except KeyboardInterrupt:
        answer = KeyboardInterrupt
    returned.set()
    helper.join()
    # The start ended before any hand-off came, and Ctrl+C was booked as a failure of the
    # task manager's request.
    assert not opened and answer is False and proxy.failures
    assert starter.alive
    other.gate.set()
    assert starter.join() is True


@pytest.fixture
def guard():
    from _raz.fwssys.fwcore.ipc.ipcp.lockkitwatch import _LockKitGuard
    from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

    _LockKitGuard._ClsDepInjection(_EDepInjCmd.eDeInject)
    assert _LockKitGuard._ClsDepInjection(_EDepInjCmd.eInject)
    yield _LockKitGuard._GetInstance()
    _LockKitGuard._ClsDepInjection(_EDepInjCmd.eDeInject)


@pytest.mark.parametrize("lookup", ["the manager's own", "an override"])
def test_the_taken_hand_off_is_booked_for_the_starting_task(jr, slow_tasks, guard, monkeypatch, lookup):
    # The hand-off is made taken for the starter, given by the new thread and taken back by
    # the starter: the task's thread keeps it, and the starter's task holds the take.
    starter = jr._GetCurTask()
    uid = starter.dtaskUID
    if lookup == "an override":
        import types

        own, main, uid = type(jr)._GetCurTask, threading.get_ident(), 4242
        stand_in = types.SimpleNamespace(dtaskUID=uid)
        monkeypatch.setattr(type(jr), "_GetCurTask",
                            lambda self, bAutoEncl_=False: stand_in if threading.get_ident() == main else own(self, bAutoEncl_))
    task = slow_tasks(7604)
    task.gate.set()
    assert jr._StartTask(7604) is True
    assert guard.numResources == 1
    guard.ReleaseAcquiredLockKits(uid)
    assert guard.numResources == 0 and task.sem.TakeNowait() is True


@pytest.mark.parametrize("lookup", ["the manager's own", "an override"])
def test_the_new_threads_give_is_booked_for_what_its_look_up_answers(jr, guard, monkeypatch, lookup):
    # The give on the started task's own thread books against the task the look-up finds
    # for that thread; a replaced look-up is still asked there.
    own, asked, main = type(jr)._GetCurTask, [], threading.get_ident()
    if lookup == "an override":
        def asking(self, bAutoEncl_=False):
            asked.append(threading.get_ident())
            return own(self, bAutoEncl_)

        monkeypatch.setattr(type(jr), "_GetCurTask", asking)
    ran = threading.Event()
    tid = jr._CreateThread(thrdTgtCIF_=target(ran.set), bStart_=True)
    assert tid is not None and jr._JoinTask(tid, timeout_ms(WAIT * 1000)) and ran.is_set()
    assert (lookup == "an override") == any(a != main for a in asked)
    # The hand-off has gone with the start: no booking is left behind.
    assert guard.numResources == 0


def test_the_new_thread_gives_the_hand_off_through_a_replaced_give(jr, guard, monkeypatch):
    from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore

    own, gives, main = _BinarySemaphore.Give, [], threading.get_ident()

    def giving(self):
        gives.append(threading.get_ident())
        return own(self)

    monkeypatch.setattr(_BinarySemaphore, "Give", giving)
    tid = jr._CreateThread(thrdTgtCIF_=target(lambda: None), bStart_=True)
    assert tid is not None and jr._JoinTask(tid, timeout_ms(WAIT * 1000))
    assert len(gives) == 1 and gives[0] != main
    assert guard.numResources == 0


def start_reading_hand_off(jr):
    """Starts and joins a thread whose hand-off Python reads on the new thread before its body
    runs; answers [the hand-off read]."""
    tid = jr._CreateThread(thrdTgtCIF_=target(lambda: None), bStart_=False)
    task, held = jr._GetTask(tid), []

    def trace(frame, event, arg):
        if not held:
            held.append(task._CoreWorker__startStopSem)
        return None

    threading.settrace(trace)
    try:
        assert jr._StartTask(tid) is True
    finally:
        threading.settrace(None)
    assert jr._JoinTask(tid, timeout_ms(WAIT * 1000))
    return held


def test_a_hand_off_read_before_the_new_thread_takes_it_is_booked_as_ever(jr, guard):
    # Read from Python on the new thread before its body runs, the hand-off is held there
    # after the start: booked for the starting task, which gives it back at its end.
    uid = jr._GetCurTask().dtaskUID
    held = start_reading_hand_off(jr)
    assert held and held[0] is not None
    assert guard.numResources == 1
    guard.ReleaseAcquiredLockKits(uid)
    assert guard.numResources == 0 and held[0].counter == 1


@pytest.mark.parametrize("first", ["plain", "held from Python"])
def test_starts_one_after_another_each_hand_their_own_off(jr, guard, first):
    # A hand-off that nobody else holds at its start's end serves the next start as a new
    # one would; one that Python still holds is left as it is by the starts after it.
    uid = jr._GetCurTask().dtaskUID
    held = []
    if first == "held from Python":
        held = start_reading_hand_off(jr)
        guard.ReleaseAcquiredLockKits(uid)
        assert held and held[0].counter == 1
    for _ in range(4):
        ran = threading.Event()
        tid = jr._CreateThread(thrdTgtCIF_=target(ran.set), bStart_=True)
        assert tid is not None and jr._JoinTask(tid, timeout_ms(WAIT * 1000)) and ran.is_set()
        assert guard.numResources == 0
        if held:
            assert held[0].counter == 1
