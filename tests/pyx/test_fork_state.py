"""The shared helpers' process-wide state in a forked child: leaf locks in the fork
registry and the queue of references dropped without the GIL."""

import pytest

from forkrun import run_fork_script

pytestmark = pytest.mark.timeout(120)


@pytest.mark.parametrize("script", [
    # Its holder never needs the GIL: the fork waits for it, and the child's copy is free.
    """
        latch = probe.Latch(whole=True)
        probe.HoldLatchOnNativeThread(latch, 0.3)
        pid = fork(lambda: (latch.Acquire(), latch.Release()))
        latch.AcquireRelease()
        sys.exit(reap(pid))
    """,
    # Held across Python by a thread that the child does not have: free in the child.
    """
        latch = probe.Latch(whole=False)
        held, go = threading.Event(), threading.Event()

        def hold():
            latch.Acquire()
            held.set()
            go.wait(30)
            latch.Release()

        spawn(hold)
        held.wait(20)
        result = reap(fork(lambda: (latch.Acquire(), latch.Release())))
        go.set()
        sys.exit(result)
    """,
], ids=["taken before the fork", "renewed in the child"])
def test_registered_leaf_lock_held_at_a_fork_is_free_in_the_child(script):
    proc = run_fork_script(script)
    assert proc.returncode == 0, proc.stderr[-3000:]


def test_references_queued_in_the_parent_are_not_released_by_the_child():
    # The parent releases what it dropped; the child, a copy, must not run those finalisers
    # a second time.
    proc = run_fork_script("""
        finalised = []

        class Payload:
            def __del__(self):
                finalised.append(os.getpid())

        from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PySemaphore
        parking = _PySemaphore(0)

        def forker():
            # The drop is queued only once the main thread (which runs pending calls between
            # its bytecodes) is parked without the GIL, so nothing releases it before the fork.
            parked(parking)
            probe.QueueDrop(Payload())
            pid = fork(lambda: (probe.HoldsGilWithoutGil(), finalised == [] or sys.exit(f"ran {finalised}")))
            result.append(reap(pid))
            parking.release()

        result = []
        t = threading.Thread(target=forker)
        t.start()
        parking.acquire(timeout=60)
        t.join(30)
        deadline = time.monotonic() + 10
        while not finalised and time.monotonic() < deadline:
            time.sleep(0.01)
        sys.exit(0 if result == [0] and finalised == [os.getpid()] else f"{result} {finalised}")
    """)
    assert proc.returncode == 0, proc.stderr[-3000:]


def test_references_dropped_without_the_gil_on_two_threads_of_a_child():
    # The queue's lock is taken by the fork's hooks before the fork and given back in the
    # child: two of the child's threads queueing at once are ordered by it (the race detector
    # sees a lock renewed under its parent's holder as ordering nothing).
    proc = run_fork_script("""
        def child():
            finalised = []

            class Payload:
                def __del__(self):
                    finalised.append(1)

            probe.DropOnNativeThreads([Payload() for _ in range(400)], 2)
            deadline = time.monotonic() + 20
            while len(finalised) < 400 and time.monotonic() < deadline:
                time.sleep(0.001)
            assert len(finalised) == 400, len(finalised)

        probe.DropOnNativeThreads([object() for _ in range(10)], 2)
        sys.exit(reap(fork(child)))
    """)
    assert proc.returncode == 0, proc.stderr[-3000:]
