"""Counting, bounded and binary semaphores."""

import _thread
import threading
import time

import pytest

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _BoundedSemaphore, _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock
from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault

from lockhelpers import Worker, make_timeout

# Seconds: the bound of the waits that another thread ends (reached only by a fault).
WAIT = 30

pytestmark = pytest.mark.timeout(60)


def text(key, *args):
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


@pytest.mark.parametrize("make,counter,nowait,binary", [
    (lambda: _BinarySemaphore(), 0, False, True),
    (lambda: _BinarySemaphore(take_=False), 1, True, True),
    (lambda: _BinarySemaphore(take_=0), 1, True, True),
    (lambda: _Semaphore(), 1, True, False),
    (lambda: _Semaphore(0), 0, False, False),
    (lambda: _BoundedSemaphore(3), 3, True, False),
])
def test_creation(make, counter, nowait, binary):
    s = make()
    assert s._isValid and s.counter == counter
    assert s.isBinarySemaphore is binary
    assert s.TakeNowait() is nowait


@pytest.mark.parametrize("make", [lambda: _BoundedSemaphore(0), lambda: _Semaphore("1"), lambda: _BoundedSemaphore(None)])
def test_refused_creation_leaves_an_invalid_semaphore(make):
    s = make()
    assert (s._isValid, s.counter, s.initialCount, s._initialCount) == (False, None, None, None)
    assert (s.Take(), s.TakeNowait(), s.Give(), s._TryRelease(2)) == (False, False, False, 0)
    assert s._ToString() is None and str(s) == ""


def test_bounds_and_kinds():
    b, c = _BinarySemaphore(), _Semaphore(2)
    assert (b.maxCount, b.initialCount, b.isBoundedSemaphore, b.isSemaphore) == (1, 1, True, False)
    assert (c.initialCount, c.isBoundedSemaphore, c.isSemaphore) == (2, False, True)


@pytest.mark.parametrize("gate", ["open", "shutdown", "no task manager"])
def test_give_above_the_bound_is_refused_and_reported_while_the_gate_is_open(gate, reports, request):
    if gate != "no task manager":
        request.getfixturevalue("tmgr").shutdown = gate == "shutdown"
    s = _BinarySemaphore()
    assert s.Give() is True and s.counter == 1
    reports.clear()
    assert s.Give() is False and s.counter == 1
    assert s.TakeNowait() is True and s.TakeNowait() is False
    assert reports.codes("twinjournalface") == (["FE_00200"] if gate == "open" else [])


def test_counting_semaphore_takes_gives_without_bound():
    s = _Semaphore()
    assert s.Give() and s.Give() and s.counter == 3


@pytest.mark.parametrize("make,takes,ask,given,after", [
    (lambda: _BoundedSemaphore(3), 2, 5, 2, 3),
    (lambda: _Semaphore(3), 2, 5, 5, 6),
    (lambda: _BinarySemaphore(), 0, 1, 1, 1),
    (lambda: _BinarySemaphore(take_=False), 0, 1, 0, 1),
])
def test_try_release(make, takes, ask, given, after):
    s = make()
    for _ in range(takes):
        assert s.TakeNowait()
    assert s._TryRelease(maxTryNum_=ask) == given
    assert s.counter == after


def test_the_count_of_a_counting_semaphore_never_wraps():
    top = 2**63 - 1
    s = _Semaphore(0)
    assert s._TryRelease(2**62) == 2**62 and s._TryRelease(2**62) == top - 2**62
    assert s.counter == top and s.Give() is False and s.counter == top
    assert s.TakeNowait() and s.counter == top - 1
    prim = _Semaphore(0)._resLock
    prim.release(2**62)
    with pytest.raises(OverflowError):
        prim.release(2**62)
    assert prim._value == 2**62 and prim.acquire(blocking=False)


def test_try_release_of_nothing_is_reported(tmgr, reports):
    s = _Semaphore()
    assert s._TryRelease(0) == 0
    assert reports.codes("twinjournalface") == ["FE_00634"]


def test_take_wait():
    s = _BinarySemaphore()
    assert s.TakeWait(None) is False and s.TakeWait("1s") is False
    t0 = time.monotonic()
    assert s.TakeWait(make_timeout(0.2)) is False
    assert time.monotonic() - t0 >= 0.18
    assert s.counter == 0
    s.Give()
    assert s.TakeWait(make_timeout(0)) is True  # the infinite time-out waits like Take
    assert s.counter == 0


def test_text_form():
    s = _BoundedSemaphore(2)
    assert str(s) == s.ToString() == s._ToString() == text(
        "eSemaphoreBase_ToString_03", "_BoundedSemaphore", text("eSemaphoreBase_ToString_01"), 2, 2)
    s.TakeNowait()
    assert str(s) == text("eSemaphoreBase_ToString_03", "_BoundedSemaphore", text("eSemaphoreBase_ToString_01"), 2, 1)
    assert str(_BinarySemaphore()) == text("eSemaphoreBase_ToString_03", "_BinarySemaphore",
                                           text("eSemaphoreBase_ToString_01"), 1, 0)
    assert str(_Semaphore(4)) == text("eSemaphoreBase_ToString_03", "_Semaphore",
                                      text("eSemaphoreBase_ToString_02"), 4, 4)


def test_a_give_after_a_take_is_never_refused():
    # Takers and givers of one bounded semaphore: every thread gives only what it took,
    # so no give may be refused, whatever the interleaving.
    s = _BoundedSemaphore(2)
    refused = []

    def loop():
        for _ in range(3000):
            s.Take()
            if not s.Give():
                refused.append(1)

    workers = [Worker(loop) for _ in range(6)]
    for w in workers:
        w.join(30)
    assert not refused
    assert s.counter == 2


def test_no_wake_up_is_lost():
    # Consumers block in Take; every single give must wake one of them.
    s = _Semaphore(0)
    per = 500
    done = []

    def consume():
        for _ in range(per):
            assert s.Take()
        done.append(1)

    consumers = [Worker(consume) for _ in range(4)]
    for _ in range(4 * per):
        assert s.Give()
    for w in consumers:
        w.join(30)
    assert len(done) == 4 and s.counter == 0


def test_hand_off_ping_pong():
    ping, pong = _BinarySemaphore(), _BinarySemaphore()
    n = 2000

    def partner():
        for _ in range(n):
            ping.Take()
            assert pong.Give()

    w = Worker(partner)
    for _ in range(n):
        assert ping.Give()
        assert pong.Take()
    w.join()


def held_lock(kind):
    """A lock that no take gets until `free()`: an empty binary semaphore, or a mutex that
    another thread holds until then."""
    if kind == "semaphore":
        lock = _BinarySemaphore()
        return lock, lock.Give
    lock, release = _Mutex(), threading.Event()

    def hold():
        lock.Take()
        release.wait(WAIT)
        return lock.Give()

    holder = Worker(hold)
    while lock.counter != 1:
        time.sleep(0.001)
    return lock, lambda: (release.set(), holder.join())[1]


def spin(n=10_000):
    count = 0
    while count < n:
        count += 1


@pytest.mark.parametrize("kind", ["semaphore", "mutex"])
def test_the_gil_is_released_while_a_take_waits(kind, parked):
    # A waiter on another thread leaves this thread free to run Python: it does, while the
    # waiter still waits (a wait that held the GIL would hold this thread up to its end) ...
    lock, free = held_lock(kind)
    waiter = Worker(lambda: lock.TakeWait(make_timeout(WAIT)))
    parked(lock)
    spin()
    assert waiter.alive
    assert free() is True and waiter.join() is True
    # ... and this thread's own wait leaves another thread free to run Python: that thread
    # sees the wait in place, runs Python and frees the lock, which ends the wait.
    lock, free = held_lock(kind)
    freer = Worker(lambda: (parked(lock), spin(), free())[2])
    assert lock.TakeWait(make_timeout(WAIT)) is True
    assert freer.join() is True
    assert kind == "semaphore" or lock.Give()


def test_clean_up_wakes_waiters_with_a_failed_take(parked):
    s = _BinarySemaphore()
    waiters = [Worker(s.Take) for _ in range(3)] + [Worker(lambda: s.TakeWait(make_timeout(30)))]
    parked(s, 4)
    assert all(w.alive for w in waiters)
    s.CleanUp()
    assert [w.join(10) for w in waiters] == [False] * 4
    assert (s.Take(), s.Give(), s.counter, s._ToString(), s.maxCount) == (False, False, None, None, None)


def test_clean_up_racing_takes_and_gives():
    # Clean-up while other threads are inside take and give: no crash, every call ends.
    for _ in range(20):
        s = _BoundedSemaphore(2)

        def churn():
            for _ in range(200):
                if s.TakeNowait():
                    s.Give()
                s.TakeWait(make_timeout(0.001))

        ws = [Worker(churn) for _ in range(4)]
        s.CleanUp()
        for w in ws:
            w.join(30)
        assert s.counter is None


def test_resource_lock_outlives_the_semaphore():
    s = _BoundedSemaphore(2)
    prim = s._resLock
    # The API lock is a recursive lock of its own, free while the resource is taken.
    assert prim._value == 2 and isinstance(s._apiLock, _PyRLock) and s._apiLock is not prim
    assert prim.acquire(False) and s.counter == 1  # one state
    del s
    prim.release()
    assert prim._value == 2


def test_ctrl_c_ends_a_blocked_take_on_the_main_thread(parked):
    s = _BinarySemaphore()
    interrupter = threading.Thread(target=lambda: (parked(s), _thread.interrupt_main()), daemon=True)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            s.Take()
    finally:
        interrupter.join(20)
    assert s.counter == 0 and s.Give() and s.TakeNowait()
