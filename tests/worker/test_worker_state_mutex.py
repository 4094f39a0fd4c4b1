"""The framework thread's task-state mutex: the object Python reads as `_tstMtx` (made when
asked) is the one the thread, its state holder and its start take; a mutex given from
Python or answered by a subclass's override is taken instead; the clean-up follows the
mutex's class."""

import threading

import pytest
from workerkit import WAIT, finish, stop_refused_during_hand_off

from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker


class Gate:
    """A thread target that waits until the test lets it go."""

    def __init__(self):
        self.go = threading.Event()

    def __call__(self):
        assert self.go.wait(WAIT)


class OwnMutexWorker(_CoreWorker):
    """A thread class whose `_tstMtx` answers a mutex of its own."""

    given = None

    @property
    def _tstMtx(self):
        return type(self).given


def own(proxy, gate):
    w = _CoreWorker._CreateThread(thrdTgtCIF_=_CoreInvocable(gate))
    w._PcSetVitalBroker(proxy)
    return w, w._tstMtx


def set_from_python(proxy, gate):
    w, _ = own(proxy, gate)
    m = _Mutex()
    w._tstMtx = m
    assert w._tstMtx is m
    return w, m


def by_override(proxy, gate):
    OwnMutexWorker.given = _Mutex()
    w = OwnMutexWorker(thrdTgtCIF_=_CoreInvocable(gate))
    w._PcSetVitalBroker(proxy)
    assert w._tstMtx is OwnMutexWorker.given
    return w, OwnMutexWorker.given


def test_the_mutex_python_reads_is_the_holders_one(proxy):
    w, tst = own(proxy, Gate())
    assert isinstance(tst, _Mutex)
    # One object while it is alive, whichever way it is read.
    assert w._tstMtx is tst and w._AbsCoreJob__mst is tst
    assert w._tskState._JobCondition__ma is tst and w._tskState._JobCondition__t is w
    finish(w)
    assert w._tstMtx is None and w._AbsCoreJob__mst is None


@pytest.mark.lock_order_crossed("the test holds the task-state mutex to keep the new thread from the hand-off")
@pytest.mark.parametrize("make", [own, set_from_python, by_override], ids=["own", "given", "override"])
def test_holding_the_mutex_keeps_the_thread_from_its_hand_off(proxy, reports, make):
    gate = Gate()
    w, tst = make(proxy, gate)
    stop_refused_during_hand_off(w, tst, reports, gate.go)
    assert w.isDone
    finish(w)


def test_the_clean_up_follows_the_mutex_class(proxy, monkeypatch):
    w, tst = own(proxy, Gate())
    calls = []
    member = _Mutex.CleanUp
    monkeypatch.setattr(_Mutex, "CleanUp", lambda self: (calls.append(self is tst), member(self))[1])
    finish(w)
    assert True in calls and w._tstMtx is None
