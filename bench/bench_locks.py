"""Take/give of the runtime's locks against the host's, uncontended and contended.

Prints nanoseconds per take-and-give pair; asserts nothing about speed.
"""

import threading
import time

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock, _PySemaphore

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


def contended(make, n=N_PER_THREAD, inside=None):
    take, give = pairs(make)
    start = threading.Barrier(THREADS + 1)

    def work():
        start.wait()
        for _ in range(n):
            take()
            if inside:
                inside()
            give()

    threads = [threading.Thread(target=work) for _ in range(THREADS)]
    for t in threads:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    for t in threads:
        t.join()
    return (time.perf_counter() - t0) / (n * THREADS) * 1e9


def handed_off(make):
    # The holder lets go of the GIL inside, so the others find the lock taken and wait:
    # every pair is a real hand-off between threads.
    return contended(make, N_HANDOFF, lambda: time.sleep(0))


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


if __name__ == "__main__":
    main()
