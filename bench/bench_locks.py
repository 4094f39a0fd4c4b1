"""Take/give of the runtime's locks against the host's, uncontended and contended.

Prints nanoseconds per take-and-give pair; asserts nothing about speed.
"""

import threading
import time

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock, _PySemaphore

from benchkit import Row, best, timed_threads

N_UNCONTENDED = 200_000
N_PER_THREAD = 20_000
THREADS = 4
N_HANDOFF = 2_000


def pairs(make):
    """The take and give operations of a new lock."""
    lock = make()
    if hasattr(lock, "Take"):
        return lock.Take, lock.Give
    return lock.acquire, lock.release


CASES = [
    ("recursive lock", [
        ("threading.RLock", threading.RLock),
        ("_PyRLock", _PyRLock),
        ("_Mutex", _Mutex),
    ]),
    ("semaphore", [
        ("threading.Semaphore", threading.Semaphore),
        ("_PySemaphore", _PySemaphore),
        ("_Semaphore", _Semaphore),
        ("_BinarySemaphore(take_=False)", lambda: _BinarySemaphore(take_=False)),
    ]),
]


def uncontended(make):
    take, give = pairs(make)
    t0 = time.perf_counter()
    for _ in range(N_UNCONTENDED):
        take()
        give()
    return (time.perf_counter() - t0) / N_UNCONTENDED * 1e9


def contended(make, n=N_PER_THREAD, inside=None, threads=THREADS):
    take, give = pairs(make)

    def work():
        for _ in range(n):
            take()
            if inside:
                inside()
            give()

    return timed_threads(threads, work) / (n * threads) * 1e9


def handed_off(make):
    # The holder lets go of the GIL inside, so the others find the lock taken and wait:
    # every pair is a real hand-off between threads.
    return contended(make, N_HANDOFF, lambda: time.sleep(0))


def ping_pong(make, n=N_HANDOFF * 5):
    """Microseconds per round trip: two threads hand two semaphores (made empty) back and forth."""
    a, b = make(), make()
    take_a, give_a = pairs(lambda: a)
    take_b, give_b = pairs(lambda: b)

    def other():
        for _ in range(n):
            take_a()
            give_b()

    t = threading.Thread(target=other)
    t.start()
    t0 = time.perf_counter()
    for _ in range(n):
        give_a()
        take_b()
    dt = time.perf_counter() - t0
    t.join()
    return dt / n * 1e6


def timed_takes(n=N_UNCONTENDED):
    """Nanoseconds per `TakeWait(timeout)` and `Give` of a free `_Mutex`, the time-out a
    runtime time-out of one second (its span read at each take)."""
    from _raz.fwssys.fwcore.base.gracespan import _Timeout
    lock, timeout = _Mutex(), _Timeout.CreateTimeoutNS(1_000_000_000)
    take, give = lock.TakeWait, lock.Give
    t0 = time.perf_counter()
    for _ in range(n):
        take(timeout)
        give()
    return (time.perf_counter() - t0) / n * 1e9


# ---- rows of the benchmark table (bench/run.py) ------------------------------------------

def row_mutex():
    return Row("ns/pair", best(lambda: uncontended(_Mutex)), best(lambda: uncontended(threading.RLock)),
               "threading.RLock")


def row_mutex_two_threads():
    return Row("ns/pair", best(lambda: contended(_Mutex, threads=2)),
               best(lambda: contended(threading.RLock, threads=2)), "threading.RLock")


def row_binary_ping_pong():
    return Row("us/round trip", best(lambda: ping_pong(lambda: _BinarySemaphore(take_=True))),
               best(lambda: ping_pong(lambda: threading.Semaphore(0))), "threading.Semaphore")


def main():
    print(f"ns per take+give; uncontended: {N_UNCONTENDED} pairs on one thread; "
          f"contended: {THREADS} threads x {N_PER_THREAD} pairs on one lock; "
          f"hand-off: {THREADS} threads x {N_HANDOFF} pairs, each holder sleeping 0 s inside")
    print(f"{'lock':32s} {'uncontended':>12s} {'contended':>12s} {'hand-off':>12s}")
    for title, rows in CASES:
        print(f"-- {title}")
        for name, make in rows:
            u = min(uncontended(make) for _ in range(3))
            c = min(contended(make) for _ in range(2))
            h = handed_off(make)
            print(f"{name:32s} {u:12.0f} {c:12.0f} {h:12.0f}")
    print(f"{'_Mutex TakeWait(time-out)':32s} {min(timed_takes() for _ in range(3)):12.0f}")


if __name__ == "__main__":
    main()
