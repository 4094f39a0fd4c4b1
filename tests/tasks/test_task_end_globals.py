"""The host thread's end as a state read finds it, with the threading module's shutdown
globals rebound after a first read: the read uses what the module holds at that moment, as
the host's own stop does (the lock it waits for, the set it takes the ended thread out of)."""

import threading

import pytest

from jobstate_support import S, end_holder, end_read_while_held, ended_unseen

pytestmark = pytest.mark.timeout(60)


@pytest.fixture
def first_read():
    # A first end read with the module as it is, so that what it read is there to be kept.
    assert end_holder(ended_unseen())._JobCondition__GetState() == (S.eDone, False)


def test_a_rebound_shutdown_set_is_the_one_the_ended_thread_leaves(first_read, monkeypatch):
    thrd = ended_unseen()
    lock = thrd._tstate_lock
    with threading._shutdown_locks_lock:
        old = threading._shutdown_locks
        new = set(old)
        monkeypatch.setattr(threading, "_shutdown_locks", new)
    try:
        assert end_holder(thrd)._JobCondition__GetState() == (S.eDone, False)
        assert thrd._is_stopped and thrd._tstate_lock is None
        with threading._shutdown_locks_lock:
            assert lock not in new
    finally:
        with threading._shutdown_locks_lock:
            old.clear()
            old.update(new)
        monkeypatch.undo()
    # Back to the module's own set: the next end leaves that one.
    again = ended_unseen()
    lock = again._tstate_lock
    assert end_holder(again)._JobCondition__GetState() == (S.eDone, False)
    with threading._shutdown_locks_lock:
        assert lock not in threading._shutdown_locks


def test_a_rebound_shutdown_lock_held_elsewhere_is_waited_for_in_the_host(first_read, monkeypatch):
    thrd = ended_unseen()
    held = threading.Lock()

    def bind():
        with threading._shutdown_locks_lock:
            monkeypatch.setattr(threading, "_shutdown_locks_lock", held)

    try:
        order, state = end_read_while_held(thrd, held, bind)
    finally:
        monkeypatch.undo()
    assert order == ["taken", "given", "read"]
    assert state == (S.eDone, False)
    assert thrd._is_stopped and thrd._tstate_lock is None
