"""Helpers of the lock tests: time-outs, a stand-in task manager and joined workers."""

import threading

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


class FakeTaskManager:
    """Answers the two questions the lock code asks of the task manager."""

    def __init__(self):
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


class Worker:
    """A thread that runs `fn` and keeps its result or exception; always joined."""

    def __init__(self, fn, *args):
        self.result = None
        self.error = None
        self.started = threading.Event()

        def body():
            self.started.set()
            try:
                self.result = fn(*args)
            except BaseException as e:  # noqa: BLE001  (handed to the test)
                self.error = e

        self.thread = threading.Thread(target=body, daemon=True)
        self.thread.start()
        self.started.wait(5)

    def join(self, timeout=10):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "worker did not end"
        if self.error is not None:
            raise self.error
        return self.result

    @property
    def alive(self):
        return self.thread.is_alive()
