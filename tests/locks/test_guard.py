"""The lock ownership guard: bookings per task, give-back at task end, registration."""

import threading
import types

import pytest

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _BoundedSemaphore, _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _LockKitBase
from _raz.fwssys.fwcore.ipc.ipcp.lockkitwatch import _LockKitGuard

from lockhelpers import DEINJECT, INJECT, Worker, make_timeout

pytestmark = pytest.mark.timeout(60)

TaskEntry, SResEntry = _LockKitGuard._TaskEntry, _LockKitGuard._SResEntry


def taken(sem, n):
    for _ in range(n):
        assert sem.TakeNowait()
    return sem


# ---- records ---------------------------------------------------------------------------

def test_task_entry():
    t = TaskEntry(7, False)
    assert (t.dtaskUID, t.numLocks, t.DecNumLocks()) == (7, 0, -1)
    assert TaskEntry(7, True).numLocks == 1 and TaskEntry(7, True) == TaskEntry(7, False) != TaskEntry(8, True)
    t.CleanUp()
    assert (t.dtaskUID, t.numLocks) == (None, None)


def test_resource_entry_booking():
    s = _Semaphore()
    e = SResEntry(s)
    assert e.sres is s and (e.numLocks, e.numTasks) == (0, 0)
    assert e.UpdateTask(1, False) is None and e.numTasks == 0  # a give on nothing
    t1 = e.UpdateTask(1, True)
    assert t1.numLocks == 1 and e.UpdateTask(1, True).numLocks == 2 and e.numLocks == 2
    t2 = e.UpdateTask(2, True)
    assert [t.dtaskUID for t in e.tasks] == [1, 2] and t2.numLocks == 1
    # A give by a task that holds nothing is booked on the longest-standing holder.
    assert e.UpdateTask(3, False) is t1 and t1.numLocks == 1 and e.numLocks == 2
    assert e.UpdateTask(1, False) is None and [t.dtaskUID for t in e.tasks] == [2]
    e.DecNumLocks(5)
    assert e.numLocks == 2
    e.DecNumLocks(2)
    assert e.numLocks == 0
    e.CleanUp()
    assert (e.sres, e.numTasks, e.numLocks) == (None, 0, None)


def _cleaned(entry):
    entry.CleanUp()
    return entry


@pytest.mark.parametrize("make", [
    lambda: SResEntry(None),
    lambda: _cleaned(SResEntry(_Semaphore())),
    lambda: SResEntry(_Semaphore()),  # the resource is gone at once: entries hold it weakly
], ids=["made for none", "cleaned up", "resource gone"])
def test_resource_entry_without_a_resource_books_nothing(make):
    e = make()
    assert (e.UpdateTask(1, True), e.UpdateTask(1, True), e.UpdateTask(1, False)) == (None, None, None)
    assert (e.sres, e.numTasks) == (None, 0)


# ---- bookings through the guard, with explicit task ids ---------------------------------

@pytest.mark.parametrize("take, give", [
    (lambda g, s: g.GuardLockKit(s, 1), lambda g, s: g.DisregardLockKit(s, 1)),
    (lambda g, s: g._LockKitGuard__UpdateLockKit(s, 1, True), lambda g, s: g._LockKitGuard__UpdateLockKit(
        sres_=s, taskID_=1, bAdding_=False)),
], ids=["public", "update"])
def test_take_twice_give_twice(guard, take, give):
    s = _Semaphore(2)
    take(guard, s)
    take(guard, s)
    give(guard, s)
    assert guard.numResources == 1
    give(guard, s)
    assert guard.numResources == 0


def test_hand_off_give_by_another_task(guard):
    s = _BinarySemaphore(take_=False)
    guard.GuardLockKit(s, 1)
    guard.DisregardLockKit(s, 2)
    assert guard.numResources == 0


@pytest.mark.parametrize("holders,ending,counter_after,left", [
    ({1: 2}, 1, 3, 0),         # T holds two takes and ends: both given back
    ({1: 1, 2: 1}, 1, 2, 1),   # T1 ends, T2 still holds its take
    ({1: 1}, 9, 2, 1),         # a task that holds nothing ends: nothing given back
])
def test_release_of_an_ending_task(guard, holders, ending, counter_after, left):
    s = _BoundedSemaphore(3)
    for tid, n in holders.items():
        taken(s, n)
        for _ in range(n):
            guard.GuardLockKit(s, tid)
    guard.ReleaseAcquiredLockKits(ending)
    assert s.counter == counter_after and guard.numResources == left


@pytest.mark.parametrize("steps,ending,counter_after,left", [
    ([(1, True), (1, True), (2, False)], 1, 3, 0),   # a hand-off booked on the holder, which ends holding one
    ([(1, True), (1, True), (1, False)], 1, 3, 0),   # the holder gives one of its own back, ends holding one
    ([(1, True), (2, True), (3, False)], 1, 2, 1),   # the hand-off ends the first holder's booking
    ([(1, True), (2, True), (3, False)], 2, 3, 0),   # ... and the second holder's take goes back at its end
])
def test_release_after_gives(guard, steps, ending, counter_after, left):
    s = _BoundedSemaphore(3)
    for tid, adding in steps:
        if adding:
            taken(s, 1)
            guard.GuardLockKit(s, tid)
        else:
            assert s.Give()
            guard.DisregardLockKit(s, tid)
    guard.ReleaseAcquiredLockKits(ending)
    assert s.counter == counter_after and guard.numResources == left


def test_unseen_and_invalid_resources(guard):
    s, gone = _Semaphore(), _Semaphore()
    guard.DisregardLockKit(s, 1)
    gone.CleanUp()
    guard.GuardLockKit(gone, 1)
    guard.GuardLockKit(None, 1)
    assert guard.numResources == 0


def test_peer(guard):
    s, p = _BoundedSemaphore(2), taken(_BoundedSemaphore(2), 2)
    guard.GuardLockKit(s, 1, syncPeer_=p)  # a peer without an entry: S only
    assert guard.numResources == 1
    guard.GuardLockKit(p, 1)
    guard.GuardLockKit(s, 1, syncPeer_=p)  # now the peer gets a take of the same task
    taken(s, 2)
    guard.ReleaseAcquiredLockKits(1)
    assert (s.counter, p.counter, guard.numResources) == (2, 2, 0)


class Ordered(_LockKitBase):
    """A semaphore kind that writes its give-backs to a shared log."""

    def __init__(self, name, log):
        super().__init__(_LockKitBase._ELockKitType.eSemaphore, 1)
        self.name, self.log = name, log

    def _TryRelease(self, maxTryNum_=1):
        self.log.append((self.name, maxTryNum_))
        return 0


def test_a_resource_whose_takes_all_went_back_is_booked_anew(guard):
    log = []
    a, b, p = (Ordered(n, log) for n in "abp")
    for r in (a, p):
        guard.GuardLockKit(r, 1)
        guard.DisregardLockKit(r, 1)
    assert guard.numResources == 0
    guard.DisregardLockKit(a, 1)  # a give of nothing books nothing
    guard.GuardLockKit(b, 1, syncPeer_=p)  # a peer without takes gets none
    guard.GuardLockKit(a, 1)
    assert guard.numResources == 2
    # Given back in the order of the first takes that are still held.
    guard.ReleaseAcquiredLockKits(1)
    assert log == [("b", 1), ("a", 1)] and guard.numResources == 0


def test_clean_up_of_a_booked_resource_drops_its_bookings(guard):
    s, other = _Semaphore(), _Semaphore()
    guard.GuardLockKit(s, 1)
    guard.GuardLockKit(other, 1)
    s.CleanUp()
    assert guard.numResources == 1


def test_a_resource_that_is_gone_is_forgotten(guard):
    s = _Semaphore()
    guard.GuardLockKit(s, 1)
    del s
    guard.ReleaseAcquiredLockKits(2)
    assert guard.numResources == 0


# ---- registration ----------------------------------------------------------------------

def test_second_injection_keeps_the_live_guard_and_its_bookings(guard):
    s = _Semaphore()
    guard.GuardLockKit(s, 1)
    assert _LockKitGuard._ClsDepInjection(INJECT) and _LockKitGuard._CreateInstance() is guard
    assert _LockKitGuard._GetInstance() is guard and guard.numResources == 1


def test_a_second_guard_is_refused(guard, reports):
    g2 = _LockKitGuard()
    assert reports.codes("plainjournalface") == ["VFE_00175"]
    assert _LockKitGuard._GetInstance() is guard
    g2.GuardLockKit(_Semaphore(), 1)
    assert g2.numResources == 0


def test_injection_commands():
    _LockKitGuard._ClsDepInjection(DEINJECT)
    assert _LockKitGuard._GetInstance() is None
    assert _LockKitGuard._ClsDepInjection(DEINJECT) is True  # nothing registered: nothing to do
    assert _LockKitGuard._DepInjection(INJECT) is True
    g = _LockKitGuard._GetInstance()
    assert g is not None
    _LockKitGuard._ClsDepInjection(DEINJECT)
    assert _LockKitGuard._GetInstance() is None
    g.GuardLockKit(_Semaphore(), 1)
    g.ReleaseAcquiredLockKits(1)
    assert g.numResources == 0


class _Unanswerable:
    def __bool__(self):
        raise LookupError("no answer")


def test_injection_arguments_that_fail_raise_their_own_error():
    try:
        assert _LockKitGuard._ClsDepInjection(2**70) is True  # an integer, not the de-inject command
        assert _LockKitGuard._GetInstance() is not None
    finally:
        _LockKitGuard._ClsDepInjection(DEINJECT)
    with pytest.raises(LookupError):
        _LockKitGuard._ClsDepInjection(types.SimpleNamespace(isDeInject=_Unanswerable()))
    with pytest.raises(LookupError):
        _LockKitBase._DepInjection(None, _Unanswerable())
    assert _LockKitBase._IsLockKitGuardEnabled()


# ---- bookings told by the resources ------------------------------------------------------

def test_takes_of_a_task_thread_are_booked(guard, tmgr):
    tmgr.bind(11)
    s = _Semaphore(3)
    assert s.Take() and s.TakeNowait() and s.TakeWait(make_timeout(1))
    assert guard.numResources == 1
    assert s.Give()
    guard.ReleaseAcquiredLockKits(11)
    assert s.counter == 3 and guard.numResources == 0


def test_creation_of_a_taken_binary_semaphore_is_a_take(guard, tmgr):
    tmgr.bind(12)
    b = _BinarySemaphore()
    assert guard.numResources == 1
    guard.ReleaseAcquiredLockKits(12)
    assert b.counter == 1


@pytest.mark.parametrize("case", ["guard switched off", "thread of no task", "no task manager", "mutex",
                                  "failed take"])
def test_what_is_not_booked(guard, request, case):
    if case != "no task manager":
        tm = request.getfixturevalue("tmgr")
        if case != "thread of no task":
            tm.bind(13)
    if case == "guard switched off":
        _LockKitBase._DepInjection(None, False)
    try:
        if case == "mutex":
            m = _Mutex()
            assert m.Take() and m.Give()
        elif case == "failed take":
            b = _BinarySemaphore(take_=False)
            assert b._Take()  # the hook alone: taken, and told to nobody
            assert b.TakeNowait() is False and b.TakeWait(make_timeout(0.01)) is False
        else:
            assert _Semaphore().Take()
        assert guard.numResources == 0
    finally:
        _LockKitBase._DepInjection(None, True)


def test_a_peer_that_is_no_resource_is_reported(guard, tmgr, reports):
    tmgr.bind(14)
    s = _Semaphore()
    assert s.Take(syncPeer_=object()) is True
    assert reports.codes("plainjournalface") == ["VFE_00173"] and guard.numResources == 0


def test_an_ending_task_releases_a_waiting_peer(guard, tmgr, parked):
    hand = _BinarySemaphore(take_=False)

    def task_body():
        tmgr.bind(21)
        assert hand.Take()  # and ends without giving it back

    Worker(task_body).join()
    waiter = Worker(lambda: hand.TakeWait(make_timeout(20)))
    parked(hand)
    assert waiter.alive
    guard.ReleaseAcquiredLockKits(21)  # what the ending task's thread does last
    assert waiter.join() is True


def test_failures_of_the_task_manager_never_leave_the_lock_code(guard, tmgr, reports):
    def boom(*a, **k):
        raise SystemExit(3)

    tmgr._GetCurTask = boom
    tmgr._HMDivCH = boom
    b = _BinarySemaphore()
    assert b.Give() is True and b.Give() is False  # a refused give asks the gate: answered closed
    assert _LockKitBase._HelperA() is False and reports.codes() == []


def test_clean_ups_and_give_backs_from_many_threads(guard):
    # Resource clean-up and the guard's give-back run at once on many threads; every
    # thread must finish (no lock order between the guard and the resources).
    def round_(tid):
        for _ in range(100):
            sems = [taken(_BoundedSemaphore(2), 1) for _ in range(5)]
            for s in sems:
                guard.GuardLockKit(s, tid)
            stopper = threading.Thread(target=lambda: [s.CleanUp() for s in sems])
            stopper.start()
            guard.ReleaseAcquiredLockKits(tid)
            stopper.join(10)
            assert not stopper.is_alive()

    ws = [Worker(round_, tid) for tid in range(30, 34)]
    for w in ws:
        w.join(60)
    assert guard.numResources == 0


# ---- notices kept while a resource is quiet ----------------------------------------------

def hand_off(tmgr, sem, give):
    """A hand-off's steps: made taken by task 1, given by task 2, taken back by task 1."""
    tmgr.bind(1)
    assert sem.Take()
    tmgr.bind(2)
    assert give(sem)
    tmgr.bind(1)
    assert sem.TakeNowait()


@pytest.mark.parametrize("give", ["its own", "unbooked"])
@pytest.mark.parametrize("quiet, tell, booked", [
    (False, None, 1),   # told as they come
    (True, True, 1),    # told at the end, in their order: the same bookings
    (True, False, 0),   # dropped at the end: nothing booked
])
def test_the_notices_of_a_quiet_resource(guard, tmgr, quiet, tell, booked, give):
    from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as probe

    sem = _BinarySemaphore(take_=False)
    if quiet:
        probe.BeginQuiet(sem)
    hand_off(tmgr, sem, _BinarySemaphore.Give if give == "its own" else probe.GiveUnbooked)
    if quiet:
        assert guard.numResources == 0
        probe.EndQuiet(sem, tell)
    assert guard.numResources == booked
    guard.ReleaseAcquiredLockKits(1)
    assert guard.numResources == 0 and sem.counter == booked
    if not booked:
        assert sem.Give()
    # Once ended, the notices are told as they come.
    assert sem.TakeNowait() and guard.numResources == 1
    probe.EndQuiet(sem, True)
    assert guard.numResources == 1
