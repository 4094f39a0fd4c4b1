"""The locks in a forked child.

The child of fork() keeps only the forking thread. A lock that had a waiter parked in the
parent must work in the child as if that waiter had never been there: its takes and gives
return, a lock that the forking thread held is still its own, and one that another thread
held inside (the atomic integer's lock) is free.
"""

import os

import pytest

from forkrun import run_fork_script

pytestmark = pytest.mark.timeout(300)

SCENARIO = """
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _BoundedSemaphore, _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyBoundedSemaphore, _PyRLock, _PySemaphore
from _raz.fwssys.fwcore.types.sharedkindsplus import _AtomicInteger
from lockhelpers import make_timeout

{setup}
waiter = spawn(lambda: {wait})
parked(L)


def child():
    base = probe.Waiters(L)  # the parent's waiter is not in the child
    {child_start}
    got = []
    for _ in range(3):
        # A waiter of the child's own, woken by the child's gives.
        w = spawn(lambda: got.append({take}) or {waiter_end})
        parked(L, base + 1)
        {gives}
        w.join(10)
        assert got == [True] * len(got) and not w.is_alive()
        assert {take}


pid = fork(child)
{release}
waiter.join(20)
result = reap(pid)
if result != 0 or waiter.is_alive():
    sys.exit(f"child: {{result}}, parent's waiter still parked: {{waiter.is_alive()}}")
"""

# A holder thread keeps the atomic integer's lock until the parent lets it go; in the child
# that thread is gone.
ATOMIC_SETUP = """\
L = _AtomicInteger(5)
held, go = threading.Event(), threading.Event()
def hold():
    with L._lock:
        held.set()
        go.wait(20)
spawn(hold)
held.wait(20)"""

COUNTING = "counting"  # the waiter keeps what it took; the child gives twice, takes once
OWNED = "owned"        # the child holds it; the waiter takes, then gives back

# name: (kind, setup (the forking thread holds an owned lock), the parent's waiter, what lets
# it go, the child's first step, take, give)
CASES = {
    "_PyRLock": (OWNED, "L = _PyRLock(); L.acquire()", "L.acquire()", "L.release()",
                 "assert L._is_owned()", "L.acquire(timeout=5)", "L.release()"),
    "_PySemaphore": (COUNTING, "L = _PySemaphore(0)", "L.acquire()", "L.release()",
                     "", "L.acquire(timeout=5)", "L.release()"),
    "_PyBoundedSemaphore": (COUNTING, "L = _PyBoundedSemaphore(2); L.acquire(); L.acquire()", "L.acquire()",
                            "L.release()", "", "L.acquire(timeout=5)", "L.release()"),
    "_Mutex": (OWNED, "L = _Mutex(); L.Take()", "L.Take()", "L.Give()",
               "assert L.counter == 1", "L.TakeWait(make_timeout(5))", "L.Give()"),
    "_Semaphore": (COUNTING, "L = _Semaphore(0)", "L.Take()", "L.Give()",
                   "", "L.TakeWait(make_timeout(5))", "L.Give()"),
    "_BoundedSemaphore": (COUNTING, "L = _BoundedSemaphore(2); L.TakeNowait(); L.TakeNowait()", "L.Take()",
                          "L.Give()", "", "L.TakeWait(make_timeout(5))", "L.Give()"),
    "_BinarySemaphore": (OWNED, "L = _BinarySemaphore()", "L.Take()", "L.Give()",
                         "", "L.TakeWait(make_timeout(5))", "L.Give()"),
    "_AtomicInteger": (OWNED, ATOMIC_SETUP, "L.Increment()", "go.set()",
                       "L._lock.acquire()", "L._lock.acquire()", "L._lock.release()"),
}


@pytest.mark.parametrize("case", CASES)
def test_lock_with_a_parked_waiter_works_in_a_forked_child(case):
    kind, setup, wait, release, child_start, take, give = CASES[case]
    body = SCENARIO.format(
        setup=setup, wait=wait, release=release, child_start=child_start or "pass", take=take,
        waiter_end=give if kind == OWNED else "None", gives=give if kind == OWNED else f"{give}; {give}")
    proc = run_fork_script(body, [os.path.dirname(__file__)])
    assert proc.returncode == 0, proc.stderr[-3000:]


@pytest.mark.parametrize("make, take, give", [
    ("_Mutex()", "L.TakeWait(make_timeout(5))", "assert L.Give()"),
    ("_PyRLock()", "L.acquire(timeout=5)", "L.release()"),
    ("_AtomicInteger(0)._lock", "L.acquire()", "L.release()"),
])
def test_a_recursive_lock_that_another_thread_held_is_free_in_the_child(make, take, give):
    proc = run_fork_script(f"""
        from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
        from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock
        from _raz.fwssys.fwcore.types.sharedkindsplus import _AtomicInteger
        from lockhelpers import make_timeout

        L, mine = {make}, {make}
        assert {take.replace("L.", "mine.")}
        held, go = threading.Event(), threading.Event()

        def hold():
            assert {take} and {take}  # twice: the whole depth goes
            held.set()
            go.wait(20)
            {give}
            {give}

        holder = spawn(hold)
        held.wait(20)

        def child():
            # The holder did not come along: free, and the child's takes nest and end as usual.
            assert {take} and {take}
            {give}
            {give}
            # The forking thread's own hold stays its own.
            {give.replace("L.", "mine.")}

        pid = fork(child)
        go.set()
        holder.join(20)
        sys.exit(reap(pid))
    """, [os.path.dirname(__file__)])
    assert proc.returncode == 0, proc.stderr[-3000:]


def test_forks_while_other_threads_make_and_drop_locks():
    # Each lock enters the fork registry when made and leaves it when dropped: forks that
    # meet registrations in flight must neither block the parent nor leave the child's
    # registry taken.
    proc = run_fork_script("""
        from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex, _Semaphore

        stop = threading.Event()

        def churn():
            while not stop.is_set():
                m, s = _Mutex(), _Semaphore(1)
                assert m.Take() and m.Give() and s.Take() and s.Give()

        workers = [spawn(churn) for _ in range(3)]

        def child():
            m = _Mutex()
            assert m.Take() and m.Take() and m.Give() and m.Give()
            del m
            assert _Mutex().TakeNowait()

        results = [reap(fork(child)) for _ in range(20)]
        stop.set()
        for w in workers:
            w.join(20)
        sys.exit(0 if results == [0] * 20 and not any(w.is_alive() for w in workers) else f"children: {results}")
    """)
    assert proc.returncode == 0, proc.stderr[-3000:]


def test_thread_id_in_a_forked_child_is_its_own():
    proc = run_fork_script("""
        from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
        assert _JobKit.GetCurPyThreadRuntimeID() == threading.get_native_id()

        def child():
            assert _JobKit.GetCurPyThreadRuntimeID() == threading.get_native_id() == os.getpid()

        sys.exit(reap(fork(child)))
    """)
    assert proc.returncode == 0, proc.stderr[-3000:]


def test_semaphore_with_a_parked_waiter_in_a_multiprocessing_child():
    proc = run_fork_script("""
        import multiprocessing
        from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PySemaphore

        S = _PySemaphore(0)
        waiter = spawn(S.acquire)
        parked(S)

        def child():
            for _ in range(3):
                w = threading.Thread(target=S.acquire)
                w.start()
                parked(S)
                S.release()
                S.release()
                w.join(10)
                assert not w.is_alive() and S.acquire(timeout=5)

        p = multiprocessing.get_context("fork").Process(target=child)
        p.start()
        p.join(30)
        if p.is_alive():
            p.kill()
        S.release()
        waiter.join(20)
        sys.exit(0 if p.exitcode == 0 else f"child: {p.exitcode}")
    """)
    assert proc.returncode == 0, proc.stderr[-3000:]
