"""Start, thread body, stop and join of a framework thread that runs a plain target on a
host thread of its own, and the synchronous start of an enclosed thread."""

import threading

import pytest
from threadkit import Worker
from workerkit import ST, WAIT, codes, finish, start, stop_refused_during_hand_off, timeout_ms

from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobacts import _JobActsPreCheck
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID as Phase
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet


class Gate:
    """A thread target that records its arguments and the state it runs in, then waits
    until the test lets it go; what it does next the test chooses."""

    def __init__(self, then=None):
        self.entered, self.go = threading.Event(), threading.Event()
        self.then, self.seen = then, None

    def __call__(self, *args, **kwargs):
        self.seen = (args, kwargs, threading.current_thread().name)
        self.entered.set()
        assert self.go.wait(WAIT)
        if self.then is not None:
            self.then()


def plain(proxy, target, args=None, kwargs=None):
    w = _CoreWorker._CreateThread(thrdTgtCIF_=_CoreInvocable(target), args_=args, kwargs_=kwargs)
    w._PcSetVitalBroker(proxy)
    return w


def test_starter_resumes_with_the_thread_running(proxy):
    gate = Gate()
    w = plain(proxy, gate, [1, "a"], {"k": 2})
    assert w.dJobConditionID is ST.eInitialized
    start(w)
    # The hand-off is given once the thread runs; the target has not been let go yet.
    assert w.isRunning and w._CoreWorker__startStopSem is None
    assert w.threadNID == w.dHThrd.native_id and w.threadUID == id(w.dHThrd)
    assert gate.entered.wait(WAIT)
    assert gate.seen == ((1, "a"), {"k": 2}, w.dtaskName)
    assert w.taskXPhase is Phase.eRunningNonDrivingXTaskASyncThread
    gate.go.set()
    assert w.JoinTask() and w.isDone
    finish(w)


@pytest.mark.parametrize("request_, end", [
    (lambda w: None, ST.eDone),
    (lambda w: w.StopTask(), ST.eDone),
    (lambda w: w.StopTask(bCancel_=True), ST.eCanceled),
    (lambda w: w._CheckSetJobCondition(ST.eProcessingAborted), ST.eFailed),
    (lambda w: w._CheckSetJobCondition(ST.eDone), ST.eDone),
], ids=["none", "stop", "cancel", "abort", "already done"])
def test_end_state_of_a_plain_target(proxy, request_, end):
    gate = Gate()
    w = plain(proxy, gate)
    start(w)
    assert gate.entered.wait(WAIT)
    request_(w)
    gate.go.set()
    assert w.JoinTask(timeout_ms(WAIT * 1000))
    assert w.dJobConditionID is end
    finish(w)


def test_raising_target_ends_failed_and_releases_its_locks(proxy, guard, tmgr):
    held = _BinarySemaphore(take_=False)

    def boom():
        assert held.Take()  # booked with the guard for the thread's task
        raise ZeroDivisionError("target")

    reported = []
    old, threading.excepthook = threading.excepthook, lambda a: reported.append(a.exc_type)
    try:
        w = plain(proxy, boom)
        tmgr.tasks.append(w)
        start(w)
        # The join has no time-out: it returns only because the thread ended failed.
        assert w.JoinTask() and w.isFailed
        w.dHThrd.join(WAIT)
    finally:
        threading.excepthook = old
    assert reported == [ZeroDivisionError]  # the host reports the exception as uncaught
    assert held.TakeNowait(), "the task's semaphore was not given back"
    held.Give()
    finish(w)


class _OtherHandOff(_BinarySemaphore):
    pass


def test_the_hand_off_class_is_the_one_the_lock_kit_module_holds(proxy, reports, monkeypatch):
    from _raz.fwssys.fwcore.ipc.ipcp import lockkit
    finish(start(plain(proxy, lambda: None)))  # a start with the module as shipped first
    monkeypatch.setattr(lockkit, "_BinarySemaphore", _OtherHandOff)
    w = plain(proxy, lambda: None)
    assert not w.StartTask(_BinarySemaphore()) and codes(reports) == ["VFE_00214"]
    sem = _OtherHandOff()
    assert w.StartTask(sem) and sem.TakeWait(timeout_ms(WAIT * 1000))
    finish(w)
    monkeypatch.undo()
    finish(start(plain(proxy, lambda: None)))
    assert codes(reports) == ["VFE_00214"]


def test_start_refusals(proxy, reports):
    w = plain(proxy, lambda: None)
    assert not w.StartTask(None) and codes(reports) == ["VFE_00214"]
    assert w._CoreWorker__s is None and w.dJobConditionID is ST.eInitialized
    nobroker = _CoreWorker._CreateThread(thrdTgtCIF_=_CoreInvocable(lambda: None))
    assert not nobroker.StartTask(_BinarySemaphore())  # no lifecycle proxy: not operable
    proxy.operable = False
    assert not w.StartTask(_BinarySemaphore())
    for t in (w, nobroker):
        t.CleanUp()
    assert not w.StartTask(_BinarySemaphore())  # an invalid thread never reaches the hook


def test_ignorable_start_gives_the_semaphore(proxy):
    w = plain(proxy, lambda: None)
    start(w)
    assert w.JoinTask(timeout_ms(WAIT * 1000)) and w.isDone
    sem = _BinarySemaphore()
    answer = w.StartTask(sem)
    if answer:  # a start that needs nothing gives the hand-off at once
        assert sem.TakeWait(timeout_ms(WAIT * 1000))
    finish(w)


def test_host_thread_that_does_not_start(proxy, reports):
    w = plain(proxy, lambda: None)
    # The host thread is started behind the start operation's back: its body refuses to
    # run (VFE_00222) and the later start cannot start it again.
    w.dHThrd.start()
    w.dHThrd.join(WAIT)
    assert "VFE_00222" in codes(reports) and w.dJobConditionID is ST.eInitialized
    sem = _BinarySemaphore()
    assert not w.StartTask(sem)
    # The hand-off was taken back and the thread ended failed: nobody waits for it.
    assert w._CoreWorker__s is None and w.isFailed
    assert w.JoinTask(timeout_ms(WAIT * 1000)) is False or w.isFailed
    finish(w)


@pytest.mark.lock_order_crossed("the test holds the task-state mutex to keep the new thread from the hand-off")
def test_stop_during_the_start_hand_off(proxy, reports):
    gate = Gate()
    w = plain(proxy, gate)
    # Holding the task-state mutex keeps the new thread from taking the hand-off over.
    stop_refused_during_hand_off(w, w._tstMtx, reports, gate.go)
    finish(w)


@pytest.mark.lock_order_crossed("the test holds the task-state mutex to keep the new thread from the hand-off")
def test_clean_up_during_the_start_hand_off_releases_the_starter(proxy, reports):
    w = plain(proxy, lambda: None)
    tst = w._tstMtx
    sem = _BinarySemaphore()
    host = w.dHThrd
    assert tst.Take()
    try:
        assert w.StartTask(sem) and w._CoreWorker__startStopSem is sem
        w.CleanUp()
    finally:
        tst.Give()
    # The pending hand-off went to the starter; the thread's body finds nothing to take.
    assert sem.TakeWait(timeout_ms(WAIT * 1000))
    host.join(WAIT)
    assert not host.is_alive()


def test_stop_and_cancel_record_the_request(proxy):
    gate = Gate()
    w = plain(proxy, gate)
    sem_stop = _BinarySemaphore()
    start(w)
    assert w.StopTask(bCancel_=True, semStop_=sem_stop)
    assert w.isPendingCancelRequest
    assert not sem_stop.TakeNowait()  # the caller's semaphore is neither given nor taken
    gate.go.set()
    assert w.JoinTask(timeout_ms(WAIT * 1000)) and w.dJobConditionID is ST.eCanceled
    # A stop of an ended task is ignorable.
    assert w.StopTask()
    finish(w)


@pytest.mark.parametrize("op, release_first", [
    (lambda w: w.StopTask(), False),
    (lambda w: w.JoinTask(timeout_ms(WAIT * 1000)), True),
], ids=["stop", "join"])
def test_stop_and_join_hold_the_api_mutex_python_reads(proxy, monkeypatch, op, release_first):
    # The thread's API mutex is the object Python reads as `__ma`: a request's pre-check runs
    # with it held, its clean-up follows the class, and it is gone with the thread.
    gate = Gate()
    w = plain(proxy, gate)
    start(w)
    ma = w._CoreWorker__ma
    assert isinstance(ma, _Mutex) and w._CoreWorker__ma is ma
    held = []
    member = _JobActsPreCheck.__dict__["isNotApplicable"]

    def asked(pc):
        free = Worker(lambda: ma.TakeNowait() and (ma.Give() or True)).join()
        held.append(not free)
        return member.fget(pc)

    monkeypatch.setattr(_JobActsPreCheck, "isNotApplicable", property(asked))
    if release_first:
        gate.go.set()
    assert op(w) is True
    assert held and all(held)
    monkeypatch.undo()
    gate.go.set()
    assert w.JoinTask(timeout_ms(WAIT * 1000))
    assert Worker(lambda: ma.TakeNowait() and (ma.Give() or True)).join()  # given back
    calls = []
    own = _Mutex.CleanUp
    monkeypatch.setattr(_Mutex, "CleanUp", lambda self: (calls.append(self is ma), own(self))[1])
    finish(w)
    assert True in calls and w._CoreWorker__ma is None


def test_join_time_out_that_elapses(proxy, reports):
    assert _JobTimeSheet._GetLcMonitorCyclicRunPauseTimespanMS() is None  # slices of 100 ms
    gate = Gate()
    w = plain(proxy, gate)
    start(w)
    assert not w.JoinTask(_Timeout.CreateTimeoutMS(250))
    # Told with words: which join ran out, and after how long.
    assert [(r[2], "timed out after 250 ms" in r[3]) for r in reports.all()] == [("VUE_00022", True)] and w.isRunning
    gate.go.set()
    assert w.JoinTask(timeout_ms(WAIT * 1000))
    finish(w)


def test_join_answers_a_thread_that_ended_in_the_last_slice(proxy, reports, long_slices):
    gate = Gate()
    w = plain(proxy, gate)
    start(w)
    gate.go.set()
    # One slice as long as the time-out: the thread ends within it, long before it is over.
    assert w.JoinTask(_Timeout.CreateTimeoutMS(5000)) is True
    assert codes(reports) == [] and w.isDone
    finish(w)


def test_join_without_time_out_interrupted_by_ctrl_c(proxy, reports, ctrl_c_join):
    gate = Gate()
    w = plain(proxy, gate)
    start(w)
    assert ctrl_c_join(w) == (False, 1)
    assert codes(reports)[-1] == "VUE_00023" and w.isRunning
    gate.go.set()
    # The host thread still runs: a later join waits for it and answers once it has ended.
    assert w.JoinTask(timeout_ms(WAIT * 1000))
    finish(w)


def test_join_refusals(proxy, reports):
    w = plain(proxy, lambda: None)
    assert not w.JoinTask("soon") and "FE_00083" in [r[2] for r in reports.all()]
    w.CleanUp()
    reports.clear()
    assert not w.JoinTask() and reports.all() == []


def test_synchronous_start_of_an_enclosed_plain_thread(proxy, reports):
    w = _CoreWorker._CreateThread(enclHThrd_=threading.current_thread(), bASEnclHThrd_=False)
    w._PcSetVitalBroker(proxy)
    assert not w.StartTask(_BinarySemaphore()) and codes(reports) == ["VFE_00213"]
    assert w.StartTask()
    assert w.isRunning and w.taskXPhase is Phase.eRunningNonDrivingXTaskSyncThread
    w.CleanUp()


def test_one_thread_started_from_two_threads_at_once(proxy, reports):
    # Each starter takes the thread's mutexes under its own id: one start wins, the other is
    # refused, and every hold is given back by the thread that took it.
    gate = Gate()
    w = plain(proxy, gate)
    tst = w._tstMtx
    barrier = threading.Barrier(2)
    sems = [_BinarySemaphore(), _BinarySemaphore()]
    answers = [None, None]

    def starter(i):
        barrier.wait(WAIT)
        answers[i] = w.StartTask(sems[i])

    starters = [threading.Thread(target=starter, args=(i,)) for i in range(2)]
    for t in starters:
        t.start()
    for t in starters:
        t.join(WAIT)
    assert not any(t.is_alive() for t in starters)
    assert sorted(answers) == [False, True]
    winner = answers.index(True)
    assert sems[winner].TakeWait(timeout_ms(WAIT * 1000))
    assert gate.entered.wait(WAIT) and w.isRunning
    assert w.threadNID == w.dHThrd.native_id and w.threadUID == id(w.dHThrd)
    assert tst.TakeNowait(), "a starter's hold was not given back"
    tst.Give()
    gate.go.set()
    # The join holds the API mutex: it returns only where the starters gave it back.
    assert w.JoinTask(timeout_ms(WAIT * 1000)) and w.isDone
    finish(w)
