"""The handler under several threads: intakes wait for the owner's data mutex, and a
clean-up that races intakes ends without a crash, later intakes answering false."""

import threading
import time

from catchertools import Emblem, bound, entry, run_thread


def _join(t):
    t.join(30)
    assert not t.is_alive()


def test_intake_waits_while_the_owner_holds_its_data_mutex(parked):
    o = bound()
    e = entry(7)
    assert o.mutex.Take()
    t, box = run_thread(lambda: o._AddError(e))
    parked(o.mutex)
    assert t.is_alive() and o._curOwnError is None  # the owner's own reads go on
    o.mutex.Give()
    _join(t)
    assert box == {"r": True} and o._curOwnError is e


def test_intake_that_waited_through_a_clean_up_answers_false(parked):
    o = bound()
    e = entry(7)
    assert o.mutex.Take()
    t, box = run_thread(lambda: o._AddError(e))
    parked(o.mutex)
    o.CleanUp()  # the owner's thread holds the mutex already
    o.mutex.Give()
    _join(t)
    assert box == {"r": False} and e.isValid  # not taken, so not cleaned up


def test_clean_up_racing_intakes_ends_cleanly():
    o = bound(Emblem(tid=7, listener=True))
    cleaned = threading.Event()
    counts = [0, 0, 0, 0]
    after = [[] for _ in counts]

    def feed(i):
        task = 7 if i % 2 == 0 else 20 + i  # own errors and errors of other tasks
        while not cleaned.is_set():
            o._AddError(entry(task, fatal=True))
            counts[i] += 1
        after[i].extend(o._AddError(entry(task, fatal=True)) for _ in range(3))

    workers = [run_thread(lambda i=i: feed(i), name=f"feed{i}") for i in range(len(counts))]
    deadline = time.monotonic() + 20
    while min(counts) < 5:
        assert time.monotonic() < deadline, "the feeding threads made no progress"
        time.sleep(0.001)
    o.CleanUp()
    cleaned.set()
    for t, box in workers:
        _join(t)
        assert "e" not in box  # nothing escaped a thread
    assert after == [[False] * 3] * len(counts)
    assert o._isForeignErrorListener is None and o.ToString() is None
