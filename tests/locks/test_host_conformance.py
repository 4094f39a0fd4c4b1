"""The host's own lock tests, run against the runtime's locks.

The primitives published as `_PyRLock`, `_PySemaphore` and `_PyBoundedSemaphore` keep the
host's interface, so the host's test cases run on them as they are. The runtime's mutex
and semaphores answer true or false instead of raising; thin adapters give them the
host's interface so that the same cases (recursion, release by a thread that does not
hold the lock, timed acquire, many threads contending, wake-ups) check them too.
"""

import re
import signal
import threading
import time

import pytest
from test import lock_tests

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BoundedSemaphore, _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyBoundedSemaphore, _PyRLock, _PySemaphore

from lockhelpers import make_timeout

pytestmark = pytest.mark.timeout(120)


# ---- the primitives, unchanged cases -------------------------------------------------

class TestPyRLock(lock_tests.RLockTests):
    locktype = _PyRLock


class TestPySemaphore(lock_tests.SemaphoreTests):
    semtype = _PySemaphore

    def test_repr(self):
        sem = self.semtype(3)
        assert re.match(r"<[\w.]+\._PySemaphore at .*: value=3>", repr(sem))


class TestPyBoundedSemaphore(lock_tests.BoundedSemaphoreTests):
    semtype = _PyBoundedSemaphore

    def test_repr(self):
        sem = self.semtype(3)
        sem.acquire()
        assert re.match(r"<[\w.]+\._PyBoundedSemaphore at .*: value=2/3>", repr(sem))


def test_rlock_serves_the_hosts_condition_variable():
    cond = threading.Condition(_PyRLock())
    box = []

    def consumer():
        with cond:
            assert cond.wait_for(lambda: box, timeout=10)

    t = threading.Thread(target=consumer)
    t.start()
    with cond:
        box.append(1)
        cond.notify()
    t.join(10)
    assert not t.is_alive()


def test_condition_wait_takes_its_lock_back_before_a_signal_handler_raises(parked):
    # As with the host's lock, the take that ends a condition wait cannot be interrupted:
    # the handler's exception comes once the lock is held again, and the scope gives it back.
    class Interrupted(Exception):
        pass

    def handler(*_):
        raise Interrupted

    lock = _PyRLock()
    cond = threading.Condition(lock)
    held = threading.Event()
    main = threading.get_ident()

    def holder():
        with lock:
            held.set()
            parked(lock)  # the main thread waits to take the lock back
            signal.pthread_kill(main, signal.SIGUSR1)
            time.sleep(0.2)

    old = signal.signal(signal.SIGUSR1, handler)
    t = threading.Thread(target=holder)
    try:
        with pytest.raises(Interrupted) as caught:
            with cond:
                t.start()
                while not held.is_set():
                    cond.wait(0.01)
                cond.wait(0.01)
        assert caught.value.__context__ is None
    finally:
        t.join(10)
        signal.signal(signal.SIGUSR1, old)
    assert not t.is_alive()
    assert lock.acquire(blocking=False)
    lock.release()


# ---- the runtime's locks through adapters --------------------------------------------

def _timeout_of(sec):
    # Beyond a day nobody can tell a wait from an endless one.
    return make_timeout(0 if sec > 86400 else sec)


class MutexAsRLock:
    """The host's recursive-lock interface on `_Mutex`."""

    def __init__(self):
        self.m = _Mutex()

    def acquire(self, blocking=True, timeout=-1):
        if not blocking:
            if timeout != -1:
                raise ValueError("can't specify a timeout for a non-blocking call")
            return self.m.TakeNowait()
        if timeout == -1:
            return self.m.Take()
        if timeout < 0:
            raise ValueError("timeout value must be positive")
        if timeout > threading.TIMEOUT_MAX:
            raise OverflowError("timeout value is too large")
        return self.m.TakeWait(_timeout_of(timeout))

    def release(self):
        if not self.m.Give():
            raise RuntimeError("cannot release un-acquired lock")

    __enter__ = acquire

    def __exit__(self, *exc):
        self.release()


class SemaphoreAdapter:
    """The host's semaphore interface on `_Semaphore` / `_BoundedSemaphore`."""

    kind = None

    def __init__(self, value=1):
        self.s = self.kind(value)
        if not self.s._isValid:
            raise ValueError("semaphore initial value refused")

    def acquire(self, blocking=True, timeout=None):
        if not blocking:
            if timeout is not None:
                raise ValueError("can't specify timeout for non-blocking acquire")
            return self.s.TakeNowait()
        if timeout is None:
            return self.s.Take()
        if timeout <= 0:
            return self.s.TakeNowait()
        return self.s.TakeWait(_timeout_of(timeout))

    def release(self, n=1):
        for _ in range(n):
            if not self.s.Give():
                raise ValueError("Semaphore released too many times")

    __enter__ = acquire

    def __exit__(self, *exc):
        self.release()


class CountingAdapter(SemaphoreAdapter):
    kind = _Semaphore


class BoundedAdapter(SemaphoreAdapter):
    kind = _BoundedSemaphore


_NOT_OF_THIS_INTERFACE = "checks a part of the host's interface that the runtime's locks do not have"


class TestMutexAsRLock(lock_tests.RLockTests):
    locktype = MutexAsRLock

    @pytest.mark.skip(reason=_NOT_OF_THIS_INTERFACE)
    def test_repr(self):
        pass

    @pytest.mark.skip(reason=_NOT_OF_THIS_INTERFACE)
    def test_locked_repr(self):
        pass

    @pytest.mark.skip(reason=_NOT_OF_THIS_INTERFACE)
    def test_release_save_unacquired(self):
        pass

    @pytest.mark.skip(reason=_NOT_OF_THIS_INTERFACE)
    def test__is_owned(self):
        pass


class TestSemaphoreAdapted(lock_tests.SemaphoreTests):
    semtype = CountingAdapter

    @pytest.mark.skip(reason=_NOT_OF_THIS_INTERFACE)
    def test_repr(self):
        pass


class TestBoundedSemaphoreAdapted(lock_tests.BoundedSemaphoreTests):
    semtype = BoundedAdapter

    @pytest.mark.skip(reason=_NOT_OF_THIS_INTERFACE)
    def test_repr(self):
        pass
