"""pyx's brief lock (the leaf lock of the field tables and the fork registry): a taker that
finds it held sleeps until the give wakes it, and no give loses a sleeping taker."""

import time

import pytest

from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as probe

pytestmark = pytest.mark.timeout(120)


@pytest.mark.parametrize("threads, pause_every", [(2, 0), (8, 0), (8, 50), (16, 10)])
def test_every_step_under_contention_counts(threads, pause_every):
    n = 20_000 if not pause_every else 400
    assert probe.BriefLockContend(threads, n, pause_every) == threads * n


def thread_state(tid):
    """The kernel's state letter of a thread of this process ("R" running, "S" sleeping)."""
    with open(f"/proc/self/task/{tid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def test_a_taker_sleeps_while_the_holder_keeps_it():
    p = probe.BriefLockProbe()
    p.Hold()
    try:
        p.StartTaker()
        deadline = time.monotonic() + 30
        while p.takerTid == 0 or thread_state(p.takerTid) != "S":
            assert time.monotonic() < deadline, "the taker never went to sleep"
            time.sleep(0.001)
        assert not p.taken
    finally:
        p.Release()
        p.JoinTaker()
    assert p.taken
