"""Helpers of the task state, precheck and task manager tests: stand-in tasks and badges."""

import sys
import threading
import time

from jobkit_support import JOIN_TIMEOUT
from threadkit import Worker  # noqa: F401  (the tests import it from here)

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem

S = _JobCondition._EState


class CountingBadge(_JobEmblem):
    """A badge that records every runtime-id update it receives."""

    def __init__(self, **kw):
        super().__init__(**kw)
        self.updates = []

    def _UpdateRuntimeIDs(self, **kw):
        self.updates.append(kw)
        super()._UpdateRuntimeIDs(**kw)


class StandInTask(_AbsCoreJob):
    """A framework task as the state holder reads it; the test sets each member."""

    def __init__(self, hostThread=None, enclosing=False, unit=None):
        super().__init__()
        self.hostThread = hostThread
        self.enclosing = enclosing
        self.unit = unit
        self.badge = CountingBadge(bEnclHThrd_=enclosing)

    @property
    def dHThrd(self):
        return self.hostThread

    @property
    def dxUnit(self):
        return self.unit

    @property
    def isEnclosingPyThread(self):
        return self.enclosing

    @property
    def jobEmblem(self):
        return self.badge


def ended_thread():
    """A host thread that has run and ended."""
    t = threading.Thread(target=lambda: None, daemon=True)
    t.start()
    t.join(JOIN_TIMEOUT)
    assert not t.is_alive()
    return t


def ended_unseen():
    """A non-daemon host thread that has ended while nobody asked `is_alive` or joined it."""
    thrd = threading.Thread(target=int)
    thrd.start()
    wait_until(lambda: not thrd._tstate_lock.locked())
    assert not thrd._is_stopped
    return thrd


def end_holder(thrd):
    """A running state holder of a stand-in task that encloses `thrd`."""
    return _JobCondition(StandInTask(hostThread=thrd, enclosing=True), _Mutex(), S.eRunning)


def end_read_while_held(thrd, lock, bind=lambda: None):
    """The end read of `thrd` while another thread holds `lock` (taken by it after `bind`) and
    gives it back once the read waits for it in the host's own stop; the events in order."""
    reader = threading.get_ident()
    order = []

    def holder():
        with lock:
            order.append("taken")
            wait_until(lambda: (f := sys._current_frames().get(reader)) is not None and f.f_code.co_name == "_stop")
            order.append("given")

    other = threading.Thread(target=holder)
    bind()
    other.start()
    try:
        wait_until(lambda: order)
        state = end_holder(thrd)._JobCondition__GetState()
        order.append("read")
    finally:
        other.join(30)
    return order, state


def wait_until(pred, timeout=JOIN_TIMEOUT):
    """Polls `pred` until it holds; fails the test when it does not within `timeout`."""
    deadline = time.monotonic() + timeout
    while not pred():
        assert time.monotonic() < deadline, "condition not reached"
        time.sleep(0.001)
