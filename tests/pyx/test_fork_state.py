"""The shared helpers' process-wide state in a forked child: leaf locks in the fork
registry and the queue of references dropped without the GIL."""

import pytest

from forkrun import run_fork_script

pytestmark = pytest.mark.timeout(120)


def test_leaf_lock_held_at_the_fork_is_free_and_whole_in_the_child():
    # Its holder never needs the GIL: the fork waits for it, and the child's copy is free.
    proc = run_fork_script("""
        latch = probe.Latch()
        probe.HoldLatchOnNativeThread(latch, 0.3)

        def child():
            latch.Acquire()
            latch.Release()

        pid = fork(child)
        latch.AcquireRelease()
        sys.exit(reap(pid))
    """)
    assert proc.returncode == 0, proc.stderr[-3000:]


def test_references_queued_in_the_parent_are_not_released_by_the_child():
    # The parent releases what it dropped; the child, a copy, must not run those finalisers
    # a second time.
    proc = run_fork_script("""
        finalised = []

        class Payload:
            def __del__(self):
                finalised.append(os.getpid())

        def forker():
            probe.QueueDrop(Payload())
            pid = fork(lambda: (probe.HoldsGilWithoutGil(), finalised == [] or sys.exit(f"ran {finalised}")))
            result.append(reap(pid))

        result = []
        t = threading.Thread(target=forker)   # off the main thread: no pending call runs before the fork
        t.start()
        t.join(30)
        deadline = time.monotonic() + 10
        while not finalised and time.monotonic() < deadline:
            time.sleep(0.01)
        sys.exit(0 if result == [0] and finalised == [os.getpid()] else f"{result} {finalised}")
    """)
    assert proc.returncode == 0, proc.stderr[-3000:]
