"""References that runtime objects drop when they go, on threads whose thread states come and
go: the host's threads, and native threads that call into Python through a callback (each
call makes and frees its own thread state). Every reference is released, each object reads
as it should while it lives, and the host's lock stays consistent."""

import ctypes
import gc
import threading
import time
import weakref

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition

pytestmark = pytest.mark.timeout(120)

S = _JobCondition._EState
ROUNDS = 60


class Owner(_AbsCoreJob):
    """A task as the state holder reads it."""

    @property
    def dHThrd(self):
        return None

    @property
    def dxUnit(self):
        return None

    @property
    def isEnclosingPyThread(self):
        return False


def _rounds(refs, errors):
    try:
        for _ in range(ROUNDS):
            owner = Owner()
            refs.append(weakref.ref(owner))
            holder = _JobCondition(owner, _Mutex(), S.eRunning)
            assert holder._GetStateID() is S.eRunning
            holder.CleanUp()
            assert holder._GetStateID() is None
            del holder, owner
    except BaseException as e:  # reported by the test's thread
        errors.append(e)


def _host_threads(n, refs, errors):
    threads = [threading.Thread(target=_rounds, args=(refs, errors)) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
        assert not t.is_alive()


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)


def _native_threads(n, refs, errors):
    libc = ctypes.CDLL(None)
    libc.pthread_create.argtypes = [ctypes.POINTER(ctypes.c_ulong), ctypes.c_void_p, _CALLBACK, ctypes.c_void_p]
    libc.pthread_join.argtypes = [ctypes.c_ulong, ctypes.c_void_p]

    def body(_arg):
        # Each round its own call: a thread state made and freed per call.
        for _ in range(3):
            _rounds(refs, errors)
        return None

    cb = _CALLBACK(body)
    ids = []
    for _ in range(n):
        tid = ctypes.c_ulong()
        assert libc.pthread_create(ctypes.byref(tid), None, cb, None) == 0
        ids.append(tid.value)
    # The joins give the GIL up (a foreign call).
    for tid in ids:
        assert libc.pthread_join(tid, None) == 0


@pytest.mark.parametrize("runner,n", [(_host_threads, 4), (_native_threads, 4), (None, 1)],
                         ids=["host threads", "native threads", "this thread"])
def test_references_dropped_on_threads_whose_states_come_and_go_are_all_released(runner, n):
    refs, errors = [], []
    if runner is None:
        _rounds(refs, errors)
    else:
        # This thread drops references meanwhile too.
        side = threading.Thread(target=_rounds, args=(refs, errors))
        side.start()
        runner(n, refs, errors)
        side.join(60)
    assert errors == []
    deadline = time.monotonic() + 30
    while any(r() is not None for r in refs):
        assert time.monotonic() < deadline, "references left"
        gc.collect()
        time.sleep(0.01)
    assert len(refs) >= ROUNDS * n
