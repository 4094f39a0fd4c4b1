"""What a task's end reads: the failure notice's state predicates (a predicate defined in
Python is the one asked, before and after the C++ read served the class), and the host
thread's end as its state read finds it while another thread holds one of the host's locks
(the answer the host's own `is_alive` gives, its bookkeeping done only under the shutdown
set's lock)."""

import sys
import threading

import pytest

from corejob_support import S, Proxy, Task
from jobstate_support import end_holder, end_read_while_held, ended_unseen


pytestmark = pytest.mark.timeout(60)


def _with(name, value):
    """A task class whose state predicate `name` answers `value`; None: no override."""
    if name is None:
        return Task
    return type("Pinned", (Task,), {name: property(lambda self: value)})


# (the predicate replaced, what it answers, the state, whether a failure is handed over)
NOTICE_CASES = [
    (None, None, S.eRunning, False),
    (None, None, S.eProcessingAborted, True),
    (None, None, S.eFailed, True),
    ("isAborting", True, S.eRunning, True),
    ("isFailed", True, S.eRunning, True),
    ("isAborting", False, S.eProcessingAborted, False),
    ("isFailed", False, S.eFailed, False),
]


@pytest.mark.parametrize("name,value,state,handed", NOTICE_CASES,
                         ids=[f"{n}={v}-{s.name}" for n, v, s, _ in NOTICE_CASES])
def test_the_failure_notice_asks_the_state_predicates_as_the_task_defines_them(name, value, state, handed):
    task = _with(name, value)()
    proxy = Proxy()
    task._PcSetVitalBroker(proxy)
    task.run(state)
    assert task._CheckNotifyLcFailure() is handed
    assert len(proxy.failures) == (1 if handed else 0)


def test_a_predicate_put_on_the_class_later_is_asked_and_its_removal_restores_the_own():
    cls = type("Later", (Task,), {})
    task = cls()
    task._PcSetVitalBroker(Proxy())
    task.run(S.eRunning)
    assert task._CheckNotifyLcFailure() is False          # the C++ read served the class
    cls.isAborting = property(lambda self: True)
    assert task._CheckNotifyLcFailure() is True
    del cls.isAborting
    other = cls()
    other._PcSetVitalBroker(Proxy())
    other.run(S.eRunning)
    assert other._CheckNotifyLcFailure() is False


def test_a_read_while_another_thread_holds_the_ended_thread_s_state_lock_answers_as_is_alive():
    thrd = ended_unseen()
    lock = thrd._tstate_lock
    taken, give = threading.Event(), threading.Event()

    def joiner():
        with lock:
            taken.set()
            give.wait(30)

    other = threading.Thread(target=joiner)
    other.start()
    try:
        assert taken.wait(30)
        holder = end_holder(thrd)
        # The host's own answer at this moment: its lock is held, so the thread counts alive.
        assert thrd.is_alive() and not thrd._is_stopped
        assert holder._JobCondition__GetState() == (S.eRunning, True)
    finally:
        give.set()
        other.join(30)
    assert holder._JobCondition__GetState() == (S.eDone, False)
    assert thrd._is_stopped and thrd._tstate_lock is None
    with threading._shutdown_locks_lock:
        assert lock not in threading._shutdown_locks


def test_a_read_while_another_thread_holds_the_shutdown_set_s_lock_waits_for_it_in_the_host():
    thrd = ended_unseen()
    lock = thrd._tstate_lock
    order, state = end_read_while_held(thrd, threading._shutdown_locks_lock)
    assert order == ["taken", "given", "read"]
    assert state == (S.eDone, False)
    assert thrd._is_stopped and thrd._tstate_lock is None
    with threading._shutdown_locks_lock:
        assert lock not in threading._shutdown_locks


def test_a_read_with_the_module_table_s_threading_entry_replaced_leaves_the_end_to_the_host(monkeypatch):
    # The reads' own look-ups of the host's classes are made once, before.
    assert end_holder(ended_unseen())._JobCondition__GetState() == (S.eDone, False)
    thrd = ended_unseen()
    lock = thrd._tstate_lock
    monkeypatch.setitem(sys.modules, "threading", object())
    state = end_holder(thrd)._JobCondition__GetState()
    monkeypatch.undo()
    # The host's own `is_alive` did the bookkeeping, through its own module's globals.
    assert state == (S.eDone, False)
    assert thrd._is_stopped and thrd._tstate_lock is None
    with threading._shutdown_locks_lock:
        assert lock not in threading._shutdown_locks


class _FlagEvent(threading.Event):
    """A start event whose flag is a property: `answer` is what it reports."""

    answer = True

    @property
    def _flag(self):
        return type(self).answer

    @_flag.setter
    def _flag(self, value):
        pass


@pytest.mark.parametrize("answer,state", [(True, (S.eDone, False)), (False, (S.eDone, False))])
def test_a_start_event_whose_flag_is_a_property_is_read_through_it(answer, state):
    # A plain host event first: the read of the class of plain fields is kept meanwhile.
    assert end_holder(ended_unseen())._JobCondition__GetState() == (S.eDone, False)
    thrd = ended_unseen()
    cls = type("Flag", (_FlagEvent,), {"answer": answer})
    event = cls()
    thrd._started = event
    holder = end_holder(thrd)
    assert holder._JobCondition__GetState() == state
    # Not started, as the property says: the host's own read leaves the stop's bookkeeping undone.
    assert thrd._is_stopped is answer
    assert thrd.is_alive() is False
