"""Helpers of the lock tests: time-outs, a stand-in task manager and joined workers."""

import threading

from threadkit import Worker  # noqa: F401  (the tests import it from here)

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.assys.ifs.jobweaveface import _ITTMgr

DEINJECT, INJECT = 3, 1


class _SpanTimeout:
    """Used only where the time-out module is not built: answers its span like one."""

    def __init__(self, ns):
        self.toNSec = ns
        self.isInfiniteTimeout = ns == 0


def make_timeout(sec):
    """A time-out of `sec` seconds; 0 gives the infinite time-out."""
    ns = int(round(sec * 1e9))
    try:
        from _raz.fwssys.fwcore.base.gracespan import _Timeout
    except ImportError:
        return _SpanTimeout(ns)
    return _Timeout.CreateInfiniteTimeout() if ns == 0 else _Timeout.CreateTimeoutNS(ns)


class FakeTask:
    def __init__(self, uid):
        self.dtaskUID = uid


class FakeTaskManager(_ITTMgr):
    """Answers the two questions the lock code asks of the task manager."""

    def __init__(self):
        super().__init__()
        self.byThread = {}  # native thread id -> task id
        self.shutdown = False  # what _HMDivCH answers

    def bind(self, taskID):
        """Makes the calling thread the thread of task `taskID`."""
        self.byThread[threading.get_native_id()] = taskID

    def _GetCurTask(self, bAutoEncl_=False):
        uid = self.byThread.get(threading.get_native_id())
        return None if uid is None else FakeTask(uid)

    def _HMDivCH(self):
        return self.shutdown
