"""The recursive, thread-owned mutex."""

import threading
import time

import pytest

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault

from lockhelpers import Worker, make_timeout

pytestmark = pytest.mark.timeout(60)

INVALID_TID = -2**63


def mutex_text(owner, counter):
    return _CoreWordingVault.GetText(_ECoreWordingKey.eMutex_ToString_01).format("_Mutex", owner, counter)


def other_thread(fn):
    return Worker(fn).join()


def test_recursion_and_ownership():
    m = _Mutex()
    assert m.isMutex and m.initialCount == 0 and m.counter == 0
    assert m.Take() and m.TakeNowait() and m.TakeWait(make_timeout(0.1))
    assert m.counter == 3
    for left in (2, 1):
        assert other_thread(m.TakeNowait) is False
        assert m.Give() and m.counter == left
    assert m.Give() and m.counter == 0
    assert other_thread(lambda: m.TakeNowait() and m.Give()) is True


def test_give_of_a_free_mutex_is_refused_silently(tmgr, reports):
    m = _Mutex()
    assert m.Give() is False
    assert reports.codes() == []


@pytest.mark.parametrize("gate", ["open", "shutdown", "no task manager"])
def test_give_by_another_thread_is_refused(gate, request, reports):
    if gate != "no task manager":
        request.getfixturevalue("tmgr").shutdown = gate == "shutdown"
    m = _Mutex()
    m.Take()
    reports.clear()
    assert other_thread(m.Give) is False
    assert m.counter == 1 and str(m) == mutex_text(_JobKit.GetCurPyThreadRuntimeID(), 1)
    assert reports.codes("twinjournalface") == (["FE_00199"] if gate == "open" else [])
    assert m.Give()


def test_take_wait():
    m = _Mutex()
    assert m.TakeWait(None) is False and m.counter == 0
    assert m.TakeWait(make_timeout(0)) is True  # infinite: a plain take
    t0 = time.monotonic()
    assert other_thread(lambda: m.TakeWait(make_timeout(0.2))) is False
    assert time.monotonic() - t0 >= 0.18
    assert m.counter == 1 and str(m) == mutex_text(_JobKit.GetCurPyThreadRuntimeID(), 1)
    assert m.Give()


def test_created_taken_by_the_creating_thread():
    m = _Mutex(take_=True)
    assert m.counter == 1 and str(m) == mutex_text(_JobKit.GetCurPyThreadRuntimeID(), 1)
    assert other_thread(m.TakeNowait) is False
    assert other_thread(m.Give) is False
    assert m.Give() and m.counter == 0 and m.Give() is False


def test_text_form():
    m = _Mutex()
    assert str(m) == m._ToString() == mutex_text(INVALID_TID, 0)
    m.Take()
    m.Take()
    assert str(m) == mutex_text(threading.get_native_id(), 2)
    m.CleanUp()
    assert m._ToString() is None and str(m) == ""


def test_scope_guard():
    m = _Mutex()
    with pytest.raises(KeyError):
        with m as entered:
            assert entered is m and m.counter == 1
            raise KeyError("passes unchanged")
    assert m.counter == 0
    assert other_thread(lambda: m.TakeNowait() and m.Give()) is True


def test_scope_guard_never_runs_unlocked():
    m = _Mutex()
    m.CleanUp()
    ran = []
    with pytest.raises(RuntimeError):
        with m:
            ran.append(1)
    assert not ran


def test_clean_up_by_the_holder():
    m = _Mutex()
    m.Take()
    m.Take()
    m.CleanUp()
    assert (m._isValid, m.counter, m.Take(), m.Give()) == (False, None, False, False)


def test_clean_up_by_another_thread_wakes_waiters(parked):
    m = _Mutex()
    release = threading.Event()

    def hold():
        assert m.Take()
        release.wait(10)
        return m.Give()

    holder = Worker(hold)
    while m.counter != 1:
        time.sleep(0.001)
    waiters = [Worker(m.Take), Worker(lambda: m.TakeWait(make_timeout(30)))]
    parked(m, 2)
    assert all(w.alive for w in waiters)
    m.CleanUp()
    assert [w.join(10) for w in waiters] == [False, False]
    release.set()
    assert holder.join() is False  # the holder's give finds an ended mutex


def test_many_threads_contending():
    m = _Mutex()
    state = {"n": 0, "inside": 0, "overlap": 0}

    def work():
        for _ in range(2000):
            with m:
                state["inside"] += 1
                if state["inside"] != 1:
                    state["overlap"] += 1
                state["n"] += 1
                state["inside"] -= 1

    ws = [Worker(work) for _ in range(8)]
    for w in ws:
        w.join(60)
    assert state["n"] == 16000 and state["overlap"] == 0
    assert m.counter == 0


def _pairs_with_gil(m, n, inside):
    for _ in range(n):
        assert m.Take()
        inside()
        assert m.Give()
    return n


# Every pair a hand-off between threads: the holder gives the GIL up inside, or some takers
# hold no GIL at all. A give that misses a waiter about to sleep hangs the case.
@pytest.mark.parametrize("takers", [
    pytest.param(("gil", "gil", "gil", "gil"), id="gil-takers-yielding"),
    pytest.param(("gil", "nogil", "gil", "nogil"), id="mixed"),
    pytest.param(("nogil", "nogil", "nogil"), id="nogil-takers"),
])
def test_hand_offs_lose_no_wake_up(takers):
    from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as probe

    m = _Mutex()
    n = 3000

    def one(kind):
        if kind == "nogil":
            return lambda: probe.TakeGiveNoGil(m, n)
        return lambda: _pairs_with_gil(m, n, lambda: time.sleep(0))

    ws = [Worker(one(k)) for k in takers]
    assert [w.join(60) for w in ws] == [n] * len(takers)
    assert m.counter == 0 and other_thread(m.TakeNowait)


