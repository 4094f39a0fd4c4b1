"""The resource base, the task-id and task-manager access it relies on."""

import enum
import threading

import pytest

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BoundedSemaphore, _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _LockKitBase
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager, _TJobRoster

from lockhelpers import Worker

pytestmark = pytest.mark.timeout(60)

K = _LockKitBase._ELockKitType


def test_kind_enumeration():
    assert [(m.name, m.value) for m in K] == [("eMutex", 0), ("eSemaphore", 1), ("eBoundedSemaphore", 2)]
    assert isinstance(K.eMutex, enum.Enum) and not isinstance(K.eMutex, int)
    assert K.__qualname__ == "_LockKitBase._ELockKitType"


@pytest.mark.parametrize("kind,count,valid,counter", [
    (K.eMutex, 0, True, 0),
    (K.eMutex, 1, True, 1),  # held by the creating thread
    (K.eMutex, 2, False, None),
    (K.eMutex, -1, False, None),
    (K.eSemaphore, 0, True, 0),
    (K.eSemaphore, 5, True, 5),
    (K.eBoundedSemaphore, 1, True, 1),
    (K.eBoundedSemaphore, 0, False, None),
    (K.eSemaphore, "1", False, None),
    (K.eSemaphore, 1.0, False, None),
    (1, 1, False, None),  # a kind that is no member
])
def test_construction_checks(kind, count, valid, counter):
    r = _LockKitBase(kind, count)
    assert r._isValid is valid
    assert r.counter == counter
    assert r.initialCount == (0 if valid else None)
    if not valid:
        assert (r.Take(), r.TakeNowait(), r.Give(), r.isMutex) == (False, False, False, False)


def test_base_hooks_take_and_give_nothing():
    r = _LockKitBase(K.eSemaphore, 1)
    assert (r.Take(), r.TakeNowait(), r.Give(), r._TryRelease(maxTryNum_=3)) == (False, False, False, 0)
    assert r._ToString() is None and r.counter == 1
    assert _Mutex()._TryRelease(5) == 0


def test_counting_semaphore_refuses_a_negative_count_like_the_host():
    with pytest.raises(ValueError):
        _LockKitBase(K.eSemaphore, -1)


@pytest.mark.parametrize("make,binary", [
    (lambda: _BoundedSemaphore(1), True),
    (lambda: _BoundedSemaphore(2), False),
    (lambda: _Semaphore(1), False),
    (lambda: _Mutex(), False),
])
def test_is_binary_semaphore(make, binary):
    assert make().isBinarySemaphore is binary


def test_equality_is_identity():
    a, b = _Semaphore(2), _Semaphore(2)
    assert a == a and a != b
    assert [b, a].index(a) == 1


def test_clean_up_ends_the_object_once():
    s = _BoundedSemaphore(2)
    s.CleanUp()
    s.CleanUp()
    assert (s._isValid, s.counter, s.initialCount, s.isBoundedSemaphore, s._resLock) == (False, None, None, False, None)
    assert (s.Take(), s.TakeNowait(), s.Give()) == (False, False, False)


def test_report_gate(tmgr):
    assert _LockKitBase._HelperA() is True
    tmgr.shutdown = True
    assert _LockKitBase._HelperA() is False


def test_report_gate_is_closed_without_a_task_manager():
    assert _TJobRoster() is None
    assert _LockKitBase._HelperA() is False


def test_task_manager_slot():
    sentinel = object()
    _TaskManager._theTMgrImpl = sentinel
    try:
        assert _TJobRoster() is sentinel and _TaskManager._theTMgrImpl is sentinel
    finally:
        _TaskManager._theTMgrImpl = None
    assert _TJobRoster() is None


def test_runtime_thread_id_is_the_native_id():
    assert _JobKit.IsNativeThreadIdSupported() is True
    assert _JobKit.GetCurPyThreadRuntimeID() == threading.get_native_id()
    w = Worker(lambda: (_JobKit.GetCurPyThreadRuntimeID(), threading.get_native_id()))
    ours, native = w.join()
    assert ours == native != threading.get_native_id()
    assert _JobKit.GetInvalidTaskID() == -2**63
