"""Fixtures of the framework thread tests: fresh task ids, a lifecycle proxy, a lifecycle
monitor stand-in, a task manager stand-in and the lock ownership guard."""

import threading

import pytest

import qyrbelrte  # noqa: F401
from jobreset import fresh_task_ids, reset_task_ids
from workerkit import Proxy

from _raz.fwssys.assys.ifs.jobweaveface import _ITTMgr
from _raz.fwssys.fwcore.ipc.ipcp.lockkitwatch import _LockKitGuard
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcCeaseTLB, _LcDynamicTLB
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd


@pytest.fixture(autouse=True)
def fresh(reports):
    """Task ids counted from their start, the start-up record made for this thread."""
    fresh_task_ids()
    reports.clear()
    yield
    reset_task_ids()


@pytest.fixture
def proxy():
    return Proxy()


class Monitor:
    """The lifecycle monitor as the task records reach it: it creates the records and
    answers the coordinated shutdown's state as the test sets it."""

    def __init__(self):
        self.isValid = True
        self._isDummyMonitor = False
        self._isCsdsEnabled = False
        self._isCsdsRunning = False
        self._isCsdsShutdownGateOpened = False
        self._hpDivAC = None
        self.ceaseRecords = []

    class Static:
        def __init__(self, badge):
            self.jobEmblem = badge

    class Record:
        def __init__(self, dyn):
            self.lcDynamicTLB = dyn

    def _CreateTLB(self, tskInst_, tskBadg_, xcard_, bRUzar_):
        self.static = Monitor.Static(tskBadg_)
        return Monitor.Record(_LcDynamicTLB(self.static))

    def _CreateCeaseTLB(self, tskID_, md_, bEnding_):
        rec = _LcCeaseTLB(self.static, md_, bEnding_)
        self.ceaseRecords.append(rec)
        return rec


@pytest.fixture
def monitor():
    m = Monitor()
    _LcDynamicTLB._SetLcMonitorImpl(m)
    _LcCeaseTLB._SetLcMonitorImpl(m)
    yield m
    _LcDynamicTLB._SetLcMonitorImpl(None)
    _LcCeaseTLB._SetLcMonitorImpl(None)


class TaskManager(_ITTMgr):
    """The task manager as the lock code and the engine reach it: the current task is the
    framework thread of the calling host thread; detached tasks are recorded."""

    def __init__(self):
        super().__init__()
        self.tasks, self.detached = [], []

    def _GetCurTask(self, bAutoEncl_=False):
        cur = threading.current_thread()
        return next((t for t in self.tasks if t.dHThrd is cur), None)

    def _HMDivCH(self):
        return False

    def _DetachTask(self, taskInst_, cleanup_=True):
        self.detached.append((taskInst_, cleanup_))


@pytest.fixture
def tmgr():
    t = TaskManager()
    _TaskManager._theTMgrImpl = t
    yield t
    _TaskManager._theTMgrImpl = None


@pytest.fixture
def guard(tmgr):
    _LockKitGuard._ClsDepInjection(_EDepInjCmd.eDeInject)
    assert _LockKitGuard._ClsDepInjection(_EDepInjCmd.eInject)
    yield _LockKitGuard._GetInstance()
    _LockKitGuard._ClsDepInjection(_EDepInjCmd.eDeInject)


@pytest.fixture
def other():
    """A running host thread that is not the calling one; it ends with the test."""
    stop = threading.Event()
    t = threading.Thread(target=stop.wait, args=(20,), name="Other")
    t.start()
    yield t
    stop.set()
    t.join(20)
