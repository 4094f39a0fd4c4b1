"""Start and stop of a runnable-driven framework task: the start hand-off (never lost), the
refused requests, the synchronous start on an enclosed thread, the bookmark of the
requesting task, and what a task thread gives back when it ends."""

import threading

import pytest

from loopkit import (ES, K, RUN, SETUP, WAIT, AppConfig, Bookmarks, Caller, Proxy, Rbl, app_conn, make_task, names,
                     run, start, timeout_ms, wait_until)

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitwatch import _LockKitGuard
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwApiBookmarkID as BM
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd


def test_refused_starts_change_nothing(reports):
    task = make_task(Rbl(RUN)())
    for bad in (None, _Semaphore(1), object()):
        reports.clear()
        assert task.StartTask(bad) is False and reports.codes() == ["VFE_00197"]
    assert task.dJobConditionID == ES.eInitialized and not task.dHThrd.is_alive()
    # Without an operable lifecycle nothing is started or reported.
    reports.clear()
    closed = Proxy()
    closed.operable = False
    for other in (_CoreJob(rbl_=Rbl(RUN)()), make_task(Rbl(RUN)(), proxy=closed)):
        assert other.StartTask(_BinarySemaphore()) is False and not other.dHThrd.is_alive()
    assert reports.all() == []
    task.CleanUp()
    assert task.StartTask(_BinarySemaphore()) is False  # invalid


def test_a_start_of_an_ended_task_does_not_apply_and_keeps_the_semaphore(reports):
    task = make_task(Rbl(RUN)())
    assert run(task) == ES.eDone
    sem = _BinarySemaphore()
    reports.clear()
    assert task.StartTask(sem) is False and "VUE_00012" in reports.codes()
    assert sem.TakeNowait() is False  # not given


def test_a_stop_while_the_start_hand_off_is_pending(reports):
    task = make_task(Rbl(RUN)(periodMS=50))
    data = task._tdMtx
    holder = threading.Event()
    done = threading.Event()

    def hold():
        # The data mutex held: the start cannot complete and the thread cannot take over.
        data.Take()
        holder.set()
        done.wait(WAIT)
        data.Give()

    h = Caller(hold)
    assert holder.wait(WAIT)
    sem = _BinarySemaphore()
    starting = Caller(task.StartTask, sem)
    wait_until(lambda: task.dJobConditionID == ES.ePendingRun, "the armed start")
    assert task._CoreJob__s is sem
    assert task.StopTask() is False and reports.codes() == ["VFE_00201"]
    done.set()
    h.join()
    assert starting.join() is True
    assert sem.TakeWait(timeout_ms(WAIT * 1000))
    assert task._CoreJob__s is None and task.isRunning
    assert task.StopTask() is True
    assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone


def test_stop_requests_and_the_ignorable_stop(reports):
    task = make_task(Rbl(RUN)())
    # Not started: nothing to stop, answered true without a change.
    assert task.StopTask() is True and task.dJobConditionID == ES.eInitialized
    assert run(task) == ES.eDone
    assert task.StopTask(bCancel_=True) is True and task.isDone


def test_a_host_thread_that_does_not_start(reports):
    task = make_task(Rbl(RUN)())
    ended = threading.Thread(target=lambda: None)
    ended.start()
    ended.join()
    task._dHThrd = ended  # the host refuses a second start of this thread
    sem = _BinarySemaphore()
    assert task.StartTask(sem) is False
    assert "VFE_00203" in reports.codes()
    # The hand-off is taken back and the task failed: nobody is left waiting for it.
    assert task._CoreJob__s is None and task.isFailed and sem.TakeNowait() is False


def test_a_thread_that_fails_before_the_run_releases_its_starter(monitor):
    def refuse(*args):
        raise RuntimeError("no record")

    monitor._CreateTLB = refuse
    caught = []
    previous = threading.excepthook
    threading.excepthook = lambda args: caught.append(args.exc_type)
    try:
        rbl = Rbl(RUN)()
        task = make_task(rbl)
        assert start(task) is True  # the starter's wait returns
        task.dHThrd.join(WAIT)
    finally:
        threading.excepthook = previous
    assert caught == [RuntimeError] and task.isFailed and names(rbl) == []


def test_the_thread_body_guards(reports):
    task = make_task(Rbl(RUN)())
    task._CoreJob__HelperA()  # not started
    assert reports.codes() == ["VFE_00203"] and task.dJobConditionID == ES.eInitialized
    encl = _CoreJob(rbl_=Rbl(RUN)(), enclHThrd_=threading.current_thread())
    encl._CheckSetJobCondition(ES.eRunning)
    reports.clear()
    encl._CoreJob__HelperA()
    assert reports.codes() == ["VFE_00204"]


# ---- synchronous start ----------------------------------------------------------------------

def test_a_synchronous_start_runs_the_task_on_the_calling_thread():
    threads = []
    rbl = Rbl(SETUP, RUN)()
    rbl.answers[RUN] = lambda r: threads.append(threading.current_thread()) or True
    task = make_task(rbl, enclHThrd_=threading.current_thread())
    assert task.isEnclosingPyThread and task.dHThrd is threading.current_thread()
    assert task.StartTask(None) is True
    assert task.isDone and threads == [threading.current_thread()]


def test_synchronous_start_refusals(reports):
    task = make_task(Rbl(RUN)(), enclHThrd_=threading.current_thread())
    reports.clear()
    assert task.StartTask(_BinarySemaphore()) is False and reports.codes() == ["VFE_00196"]
    reports.clear()
    # From another thread nothing runs, and the start says so.
    assert Caller(task.StartTask).join() is False
    assert reports.codes() == ["VUE_00021"] and task.dJobConditionID == ES.eInitialized


def test_an_automatic_start_runs_within_the_construction():
    rbl = Rbl(RUN)()
    rbl._PcSetVitalBroker(Proxy())  # the task cannot be given one before it has run
    task = _CoreJob(rbl_=rbl, enclHThrd_=threading.current_thread(), bASEnclHThrd_=True)
    assert task.isValid and task.isDone and names(rbl) == [RUN]


# ---- bookmarks and the main application task ------------------------------------------------

def test_the_requesting_task_bookmark_during_start_and_stop():
    conn = app_conn(AppConfig(501240))
    rbl = Rbl(RUN)(kind=K.eXTaskRbl, ruzarConn_=conn, periodMS=50)
    task = make_task(rbl)
    cur = Bookmarks(BM.eNA)
    sem = _BinarySemaphore()
    assert task.StartTask(sem, None, cur) is True and sem.TakeWait(timeout_ms(WAIT * 1000))
    assert cur.changes == [BM.eXTaskApiBeginActionStart, BM.eNA]
    assert task.StopTask(False, None, None, cur) is True
    assert cur.changes[2:] == [BM.eXTaskApiBeginActionStop, BM.eNA]
    assert task.JoinTask(timeout_ms(WAIT * 1000), None, cur)
    assert cur.changes[4:] == [BM.eXTaskApiBeginActionJoin, BM.eNA]
    # A framework task leaves the requesting task's bookmark alone.
    other = Bookmarks(BM.eNA)
    fw = make_task(Rbl(RUN)())
    sem2 = _BinarySemaphore()
    assert fw.StartTask(sem2, None, other) and sem2.TakeWait(timeout_ms(WAIT * 1000))
    assert fw.JoinTask(timeout_ms(WAIT * 1000), None, other) and other.changes == []


@pytest.mark.parametrize("failure", [False, True])
def test_the_main_application_task_reports_its_component_started(failure):
    proxy = Proxy()
    proxy.failure = failure
    rbl = Rbl(RUN)(kind=K.eMainXTaskRbl, ruzarConn_=app_conn(AppConfig(501241)), periodMS=50)
    task = make_task(rbl, proxy=proxy)
    assert start(task)
    assert proxy.states == ([] if failure else [(_ELcCompID.eMainXTask, True, task)])
    assert task.StopTask() and task.JoinTask(timeout_ms(WAIT * 1000))


# ---- what an ending task gives back -----------------------------------------------------------

@pytest.fixture
def guarded():
    """A lock ownership guard and a task manager that knows the tasks' threads."""

    # Of no runtime class on purpose: the lock code reaches a task manager by name alike.
    class TaskManager:
        def __init__(self):
            self.byThread = {}

        def _GetCurTask(self, bAutoEncl_=False):
            return self.byThread.get(threading.get_ident())

    _LockKitGuard._ClsDepInjection(_EDepInjCmd.eDeInject)
    assert _LockKitGuard._ClsDepInjection(_EDepInjCmd.eInject)
    tm = TaskManager()
    _TaskManager._theTMgrImpl = tm
    yield tm
    _TaskManager._theTMgrImpl = None
    _LockKitGuard._ClsDepInjection(_EDepInjCmd.eDeInject)


@pytest.mark.parametrize("cleanedUp", [False, True], ids=["ended", "cleaned up during its run"])
def test_the_takes_a_task_still_holds_are_given_back_when_its_thread_ends(guarded, reports, cleanedUp):
    res = _Semaphore(1)

    def cycle(rbl):
        guarded.byThread[threading.get_ident()] = rbl._dTask
        assert res.Take()  # never given back by the task itself
        if cleanedUp:
            rbl._dTask.CleanUp()
        return False

    rbl = Rbl(RUN)()
    rbl.answers[RUN] = cycle
    task = make_task(rbl)
    host = task.dHThrd
    assert start(task)
    host.join(WAIT)
    assert not host.is_alive()
    assert ("VFE_00205" in reports.codes()) == cleanedUp
    assert res.TakeNowait() is True  # given back by the ending thread


def test_an_enclosed_task_gives_back_at_its_clean_up(guarded):
    res = _Semaphore(1)
    rbl = Rbl(RUN)()
    rbl.answers[RUN] = lambda r: res.Take() and False
    task = make_task(rbl, enclHThrd_=threading.current_thread())
    guarded.byThread[threading.get_ident()] = task
    assert task.StartTask() is True and task.isDone
    assert res.TakeNowait() is False  # the enclosed thread lives on, holding it
    task.CleanUp()
    assert res.TakeNowait() is True


@pytest.mark.parametrize("answers", ["its own", "an override"])
def test_a_take_is_booked_under_the_id_the_task_answers(guarded, answers):
    # The guard reads the runtime task's id in C++; a subclass that answers its own is asked.
    cls = _CoreJob if answers == "its own" else type("OwnID", (_CoreJob,), {"dtaskUID": property(lambda s: 4242)})
    task = cls(rbl_=Rbl(RUN)())
    try:
        uid = task.dtaskUID
        assert uid is not None and (uid == 4242) == (answers == "an override")
        guarded.byThread[threading.get_ident()] = task
        res = _Semaphore(1)
        assert res.Take()
        _LockKitGuard._GetInstance().ReleaseAcquiredLockKits(uid)
        assert res.TakeNowait() is True
    finally:
        guarded.byThread.clear()
        task.CleanUp()


def test_a_task_cleaned_up_during_its_synchronous_run(reports):
    rbl = Rbl(RUN)()
    rbl.answers[RUN] = lambda r: r._dTask.CleanUp() or False
    task = make_task(rbl, enclHThrd_=threading.current_thread())
    reports.clear()
    # The run is over: the start says so, with the report that no end state was set.
    assert task.StartTask() is True
    assert "VFE_00206" in reports.codes() and not task.isValid
