"""The resource base, the task-id and task-manager access it relies on."""

import enum
import threading

import pytest

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _BoundedSemaphore, _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _LockKitBase, _PyBoundedSemaphore, _PyRLock, _PySemaphore
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager, _TJobRoster
from _raz.fwssys.fwcore.types import _pyxprobe as probe
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC

from lockhelpers import Worker, make_timeout

pytestmark = pytest.mark.timeout(60)

K = _LockKitBase._ELockKitType


def test_kind_enumeration():
    assert [(m.name, m.value) for m in K] == [("eMutex", 0), ("eSemaphore", 1), ("eBoundedSemaphore", 2)]
    assert isinstance(K.eMutex, enum.Enum) and not isinstance(K.eMutex, int)
    assert K.__qualname__ == "_LockKitBase._ELockKitType"


@pytest.mark.parametrize("kind,count,valid,counter", [
    (K.eMutex, 0, True, 0),
    (K.eMutex, 1, True, 1),  # a plain count: the resource lock stays free
    (K.eMutex, 2, False, None),
    (K.eMutex, -1, False, None),
    (K.eSemaphore, 0, True, 0),
    (K.eSemaphore, 5, True, 5),
    (K.eBoundedSemaphore, 1, True, 1),
    (K.eBoundedSemaphore, 0, False, None),
    (K.eSemaphore, "1", False, None),
    (K.eSemaphore, 1.0, False, None),
    (1, 1, False, None),  # a kind that is no member
])
def test_construction_checks(kind, count, valid, counter):
    r = _LockKitBase(kind, count)
    assert r._isValid is valid
    assert r.counter == counter
    assert r.initialCount == (0 if valid else None)
    if not valid:
        assert (r.Take(), r.TakeNowait(), r.Give(), r.isMutex) == (False, False, False, False)


def test_base_hooks_take_and_give_nothing():
    # The base's hooks are abstract and answer none: so do its takes; a give answers false.
    r = _LockKitBase(K.eSemaphore, 1)
    t = make_timeout(1)
    assert (r.Take(), r.TakeWait(t), r.TakeNowait(), r.Give()) == (None, None, None, False)
    assert (r._Take(), r._TakeWait(t), r._TakeNowait(), r._Give(), r._TryRelease(maxTryNum_=3)) == (None,) * 4 + (0,)
    assert r._ToString() is None and r.counter == 1
    assert _Mutex()._TryRelease(5) == 0


def test_counting_semaphore_refuses_a_negative_count_like_the_host():
    with pytest.raises(ValueError):
        _LockKitBase(K.eSemaphore, -1)


@pytest.mark.parametrize("make,binary", [
    (lambda: _BoundedSemaphore(1), True),
    (lambda: _BoundedSemaphore(2), False),
    (lambda: _Semaphore(1), False),
    (lambda: _Mutex(), False),
])
def test_is_binary_semaphore(make, binary):
    assert make().isBinarySemaphore is binary


def test_equality_is_identity():
    a, b = _Semaphore(2), _Semaphore(2)
    assert a == a and a != b
    assert [b, a].index(a) == 1


def test_clean_up_ends_the_object_once():
    s = _BoundedSemaphore(2)
    s.CleanUp()
    s.CleanUp()
    assert (s._isValid, s.counter, s.initialCount, s.isBoundedSemaphore, s._resLock) == (False, None, None, False, None)
    assert (s.Take(), s.TakeNowait(), s.Give()) == (False, False, False)


def test_report_gate(tmgr):
    assert _LockKitBase._HelperA() is True
    tmgr.shutdown = True
    assert _LockKitBase._HelperA() is False


def test_report_gate_is_closed_without_a_task_manager():
    assert _TJobRoster() is None
    assert _LockKitBase._HelperA() is False


def test_task_manager_slot():
    sentinel = object()
    _TaskManager._theTMgrImpl = sentinel
    try:
        assert _TJobRoster() is sentinel and _TaskManager._theTMgrImpl is sentinel
    finally:
        _TaskManager._theTMgrImpl = None
    assert _TJobRoster() is None


def test_runtime_thread_id_is_the_native_id():
    assert _JobKit.IsNativeThreadIdSupported() is True
    assert _JobKit.GetCurPyThreadRuntimeID() == threading.get_native_id()
    w = Worker(lambda: (_JobKit.GetCurPyThreadRuntimeID(), threading.get_native_id()))
    ours, native = w.join()
    assert ours == native != threading.get_native_id()
    assert _JobKit.GetInvalidTaskID() == -2**63


# ---- the resource lock, the API lock and the counter of a base object -------------------

@pytest.mark.parametrize("kind,count,res_cls", [
    (K.eMutex, 1, _PyRLock),
    (K.eSemaphore, 3, _PySemaphore),
    (K.eBoundedSemaphore, 2, _PyBoundedSemaphore),
])
def test_locks_of_a_base_object(kind, count, res_cls):
    r = _LockKitBase(kind, count)
    res, api = r._resLock, r._apiLock
    assert type(res) is res_cls and type(api) is _PyRLock and api is not res
    assert r._resLock is res and r._apiLock is api  # the object's own, not new ones each time
    assert (r.initialCount, r.counter, r._counter) == (0, count, count)
    if kind is K.eMutex:
        # The count is the base's own: the resource lock is free, also for another thread.
        assert Worker(lambda: res.acquire(False) and (res.release() or True)).join() is True
    else:
        assert res._value == count  # a semaphore kind's holds the count


@pytest.mark.parametrize("make", [
    lambda: _LockKitBase(K.eSemaphore, 2),
    lambda: _LockKitBase(K.eMutex, 1),
    lambda: _Semaphore(2),
    lambda: _Mutex(take_=True),
], ids=["base semaphore", "base mutex", "semaphore", "mutex"])
def test_counter_primitives(make):
    r = make()
    start = r.counter
    r._IncCounter()
    r._IncCounter()
    r._DecCounter()
    assert (r.counter, r._counter) == (start + 1, start + 1)
    r._counter = -4
    assert r.counter == -4
    r._counter = None
    r._IncCounter()
    r._DecCounter()
    assert (r._counter, r.counter, r._isValid) == (None, None, True)
    r._counter = 2**63 - 1
    with pytest.raises(OverflowError):
        r._IncCounter()
    assert r._counter == 2**63 - 1
    for bad, error in [("1", TypeError), (1.5, TypeError), (2**64, OverflowError)]:
        with pytest.raises(error):
            r._counter = bad
    r.CleanUp()
    assert (r._counter, r.counter) == (None, None)
    r._counter = 5  # stored unchecked, while `counter` answers none for an invalid object
    assert (r._counter, r.counter) == (5, None)


def test_a_counter_set_on_a_runtime_semaphore_follows_its_takes_and_gives():
    s = _Semaphore(2)
    s._counter = 10
    assert s.TakeNowait() and s.counter == 9
    assert s.Give() and s.counter == 10
    assert s._resLock._value == 2  # the primitive itself is untouched


def test_lock_setters_store_what_they_are_given():
    r = _LockKitBase(K.eSemaphore, 1)
    mine = _PySemaphore(0)
    r._resLock, r._apiLock = mine, None
    assert (r._resLock, r._apiLock) == (mine, None)
    r.CleanUp()
    assert (r._resLock, r._apiLock) == (None, None)
    # The runtime's own semaphores keep taking on their primitive whatever is stored.
    s = _Semaphore(1)
    s._resLock = mine
    assert s._resLock is mine and s.TakeNowait() and mine._value == 0


# ---- Python subclasses supply the hooks --------------------------------------------------

class Recorded(_LockKitBase):
    """Hooks that record their calls and answer `self.answer`."""

    def __init__(self, kind=K.eSemaphore, count=1):
        super().__init__(kind, count)
        self.calls = []
        self.answer = True

    def _Take(self):
        self.calls.append(("_Take",))
        return self.answer

    def _TakeWait(self, timeout_):
        self.calls.append(("_TakeWait", timeout_))
        return self.answer

    def _TakeNowait(self):
        self.calls.append(("_TakeNowait",))
        return self.answer

    def _Give(self):
        self.calls.append(("_Give",))
        return self.answer

    def _TryRelease(self, maxTryNum_=1):
        self.calls.append(("_TryRelease", maxTryNum_))
        return maxTryNum_

    def _CleanUp(self):
        self.calls.append(("_CleanUp",))
        super()._CleanUp()


@pytest.mark.parametrize("answer", [True, False, None, 0, 7, "yes", ""])
def test_public_operations_answer_what_the_subclass_hooks_answer(answer):
    r = Recorded()
    r.answer = answer
    t = object()  # whatever TakeWait gets reaches the hook unchanged
    got = (r.Take(), r.TakeWait(t), r.TakeNowait(), r.Give())
    give = answer if answer else False  # a give that answers no value or a false one is false
    assert all(a is b for a, b in zip(got, (answer, answer, answer, give)))
    assert r.calls == [("_Take",), ("_TakeWait", t), ("_TakeNowait",), ("_Give",)] and r.calls[1][1] is t


def test_the_guard_hears_of_the_subclass_takes_and_gives(guard, tmgr):
    tmgr.bind(5)
    r = Recorded()
    r.answer = "taken"
    assert (r.Take(), r.TakeWait(make_timeout(1)), r.TakeNowait()) == ("taken",) * 3
    r.answer = 0
    assert (r.Take(), r.Give()) == (0, False)  # neither is told
    r.answer = None
    assert r.Give() is False  # no value: told as a give
    # The give-back at task end calls the subclass's hook from C++, by keyword.
    guard.ReleaseAcquiredLockKits(5)
    assert r.calls[-1] == ("_TryRelease", 2) and guard.numResources == 0
    # Takes and gives of a mutex kind never reach the guard; an invalid object calls no hook.
    m, bad = Recorded(K.eMutex, 0), Recorded(K.eMutex, 5)
    assert (m.Take(), m.Give(), bad.Take(), bad.TakeWait(1), bad.TakeNowait(), bad.Give()) == (True, True) + (False,) * 4
    assert guard.numResources == 0 and bad.calls == []


def test_notification_on_its_own(guard, tmgr, reports):
    tmgr.bind(6)
    s, peer = Recorded(), Recorded()
    guard.GuardLockKit(peer, 1)  # a peer with an entry books the same task's take
    s._LockKitBase__NotifyLockKitGuard(syncPeer_=peer)
    s._LockKitBase__NotifyLockKitGuard()
    assert guard.numResources == 2
    reports.clear()
    s._LockKitBase__NotifyLockKitGuard(True, object())  # no resource: reported, not told
    assert reports.codes() == [EC.VFE_00173.name]
    s._LockKitBase__NotifyLockKitGuard(bAdding_=False)
    guard.ReleaseAcquiredLockKits(6)
    assert (s.calls, peer.calls) == ([("_TryRelease", 1)], [("_TryRelease", 1)])
    s.CleanUp()
    s._LockKitBase__NotifyLockKitGuard()  # an invalid object tells nothing
    assert guard.numResources == 1 and reports.codes() == [EC.VFE_00173.name]


class Unclear:
    def __bool__(self):
        raise ValueError("no truth")


@pytest.mark.parametrize("nogil", [False, True], ids=["with the GIL", "without the GIL"])
def test_cpp_callers_reach_the_subclass_hooks(nogil):
    r = Recorded()
    r.answer = "yes"
    ops = ("Take", "TakeWait", "TakeNowait", "Give")
    assert [probe.CxxLockKit(r, op, 0.25, nogil=nogil) for op in ops] == [True] * 4
    assert r.calls[1][1].toNSec == 250_000_000  # a C++ span reaches Python as a time-out
    assert probe.CxxLockKit(r, "TakeWait", nogil=nogil) is True and r.calls[-1][1].isInfiniteTimeout
    r.answer = ""
    assert probe.CxxLockKit(r, "Take", nogil=nogil) is False
    r.answer = Unclear()  # a truth test that raises: its error reaches the caller
    with pytest.raises(ValueError):
        probe.CxxLockKit(r, "TakeNowait", nogil=nogil)
    with pytest.raises(ValueError):
        r.TakeNowait()


def test_clean_up_runs_the_subclass_hook_and_ends_the_hooks():
    r = Recorded()
    r.CleanUp()
    assert r.calls == [("_CleanUp",)] and not r._isValid
    assert (r.Take(), r.TakeNowait(), r.Give()) == (False, False, False) and r.calls == [("_CleanUp",)]


def test_a_subclass_answers_its_own_initial_count():
    class Binary(Recorded):
        _initialCount = property(lambda self: 1)

    assert (Binary(K.eBoundedSemaphore, 1).isBinarySemaphore, Binary(K.eBoundedSemaphore, 1).initialCount) == (True, 1)
    assert _LockKitBase(K.eBoundedSemaphore, 1).isBinarySemaphore is False  # the base's is 0


def test_a_subclass_of_a_runtime_semaphore_overrides_one_hook():
    class Counted(_Semaphore):
        takes = 0

        def _Take(self):
            self.takes += 1
            return super()._Take()

    s = Counted(2)
    assert s.Take() is True and (s.takes, s.counter) == (1, 1)
    assert s.TakeNowait() is True and (s.takes, s.counter) == (1, 0)  # the runtime's own hook


class PortedSemaphore(_LockKitBase):
    """A counting semaphore written on the base as its hooks are meant to be written."""

    def __init__(self, count):
        super().__init__(K.eSemaphore, count)

    def _took(self, ok):
        if ok:
            with self._apiLock:
                self._DecCounter()
        return ok

    def _Take(self):
        return self._took(self._resLock.acquire())

    def _TakeWait(self, timeout_):
        return self._took(self._resLock.acquire(timeout=timeout_.toNSec / 1e9))

    def _TakeNowait(self):
        return self._took(self._resLock.acquire(blocking=False))

    def _Give(self):
        with self._apiLock:
            self._resLock.release()
            self._IncCounter()
        return True


def test_a_semaphore_written_on_the_base_works_across_threads(parked):
    s = PortedSemaphore(1)
    assert s.Take() is True and s.counter == 0
    assert s.TakeNowait() is False and s.TakeWait(make_timeout(0.01)) is False
    waiter = Worker(lambda: s.TakeWait(make_timeout(20)))
    parked(s)  # its resource lock is the runtime's primitive
    assert s.Give() is True
    assert waiter.join() is True and s.counter == 0
    assert s.Give() is True and s.counter == 1


# ---- a time-out's members the locks read in C++, replaced in Python ---------------------------

# members replaced on the time-out class, then whether a free mutex is taken with a time-out
# of 1 ms: as built it is; a time-out whose span reads as none (cleaned up) is refused unless
# it answers that it is infinite.
@pytest.mark.parametrize("replaced,taken", [
    ({}, True),
    ({"toNSec": property(lambda s: None)}, False),
    ({"toNSec": property(lambda s: None), "isInfiniteTimeout": property(lambda s: True)}, True),
])
def test_a_timeout_member_replaced_in_python_is_what_the_lock_reads(monkeypatch, replaced, taken):
    from _raz.fwssys.fwcore.base.gracespan import _Timeout
    timeout = _Timeout.CreateTimeoutNS(1_000_000)
    for name, member in replaced.items():
        monkeypatch.setattr(_Timeout, name, member)
    m = _Mutex()
    try:
        assert m.TakeWait(timeout) is taken
        if taken:
            m.Give()
    finally:
        m.CleanUp()


class _MyMutex(_Mutex):
    pass


# The view of a runtime lock's primitive (`_resLock`): the lock's own primitive, one view
# while it lives; a view kept after the lock object is gone still works, and once both are
# gone everything the lock kept is freed (its API lock); none once cleaned up; a value set
# in its place is kept.
@pytest.mark.parametrize("make,res_cls,taken", [
    (lambda: _Mutex(), _PyRLock, 1),
    (lambda: _MyMutex(), _PyRLock, 1),
    (lambda: _BinarySemaphore(take_=False), _PyBoundedSemaphore, 0),
])
def test_the_view_of_a_runtime_lock(make, res_cls, taken):
    import gc
    import weakref

    r = make()
    res = r._resLock
    assert type(res) is res_cls and r._resLock is res and r._apiLock is not res
    assert res.acquire(False) and r.counter == taken and Worker(r.TakeNowait).join() is False
    res.release()
    assert r.TakeNowait() and not Worker(lambda: res.acquire(False)).join() and r.Give()
    del res
    gc.collect()
    assert type(r._resLock) is res_cls

    api = weakref.ref(r._apiLock)
    kept = r._resLock
    del r
    gc.collect()
    assert kept.acquire(False) and Worker(lambda: kept.acquire(False)).join() is False
    kept.release()
    del kept
    gc.collect()
    assert api() is None

    r = make()
    mine = object()
    r._resLock = mine
    assert r._resLock is mine and r.TakeNowait() and r.Give()
    r = make()
    r.CleanUp()
    assert r._resLock is None
