"""Helpers of the framework task tests: a task written in Python that builds its record as
the concrete tasks do, a lifecycle proxy and a lifecycle monitor that record what they are
asked, and recording stand-ins for the objects a task owns."""

import threading

import pytest

from jobkit_support import JOIN_TIMEOUT
from standins import By, FakeProxy
from threadkit import join_all  # noqa: F401  (the tests import it from here)

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.corejobfault import _CoreJobFault
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskSelfCheckResultID, _ETaskType
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from _raz.fwssys.fwcore.lc.vitalwatchboard import (_LcCeaseTLB, _LcDummyDynamicTLB, _LcDynamicTLB)

S = _JobCondition._EState
SCR = _ETaskSelfCheckResultID


class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode; a component counts as failed once its failure was
    notified."""

    defaults = dict(shutdown=False, compFailure=By(FakeProxy.notified))


class Log(list):
    """What the recording stand-ins did, in order."""


class Recorded:
    """Notes its clean-up in the task's log under its tag."""

    tag = None

    def __init__(self, log, *args, **kw):
        super().__init__(*args, **kw)
        self.log = log

    def CleanUp(self):
        self.log.append(self.tag)
        super().CleanUp()


class RecordingState(Recorded, _JobCondition):
    tag = "state"


class RecordingError(Recorded, _CoreJobFault):
    tag = "error"


class RecordingBadge(Recorded, _JobEmblem):
    tag = "badge"


class RecordingMutex(Recorded, _Mutex):
    tag = "mutex"


class Task(_AbsCoreJob):
    """A framework task as the concrete tasks build it: data mutex, then state mutex; host
    thread, connection, badge, error record and state stored through the accessors; the
    error handler bound to the data mutex. Its hooks record their calls."""

    def __init__(self, hostThread=None, taskType=_ETaskType.eCoreWorker, autoEncl=False, log=None, name="t1",
                 taskID=1001, enclosing=False):
        super().__init__()
        self.log = Log() if log is None else log
        self.calls = []
        self.selfChecks = []
        self.selfCheckAnswer = SCR.eScrOK
        self.card = object()
        self.dm = _Mutex()
        sm = RecordingMutex(self.log)
        self._tstMtx = sm
        badge = RecordingBadge(self.log, taskName_=name, taskID_=taskID, taskType_=taskType, bAutoEncl_=autoEncl,
                               bEnclHThrd_=enclosing)
        self._dHThrd = hostThread
        self._utConn = None
        self._tskBadge = badge
        self._tskError = RecordingError(self.log, self.dm, badge)
        self._tskState = RecordingState(self.log, self, sm)
        self._SetUpPcEH(self.dm)
        assert self._isForeignErrorListener is not None

    @property
    def _isInvalid(self):
        return self.dm is None

    @property
    def _tdMtx(self):
        return self.dm

    @property
    def _xcard(self):
        return self.card

    def _StartTask(self, semStart_, tskOpPCheck_, curTask_):
        self.calls.append(("_StartTask", semStart_, tskOpPCheck_, curTask_))
        return "started"

    def _StopTask(self, bCancel_, semStop_, tskOpPCheck_, curTask_):
        self.calls.append(("_StopTask", bCancel_, semStop_, tskOpPCheck_, curTask_))
        return "stopped"

    def _JoinTask(self, timeout_, tskOpPCheck_, curTask_):
        self.calls.append(("_JoinTask", timeout_, tskOpPCheck_, curTask_))
        return "joined"

    def _GetLcCompID(self):
        return _ELcCompID.eMiscComp

    def _PropagateVitalBroker(self, vitalBroker_=None):
        self.calls.append(("_PropagateVitalBroker", vitalBroker_))

    def _PcSelfCheck(self):
        self.selfChecks.append(threading.current_thread())
        return self.selfCheckAnswer

    def _CleanUp(self):
        super()._CleanUp()
        self.dm = None

    def run(self, state):
        """Moves the task to `state` through its own state change."""
        assert self._SetGetJobCondition(state) is state


class StaticRecord:
    """The part of the monitor's static record that the task records read: the badge."""

    def __init__(self, badge):
        self.jobEmblem = badge


class RecordingDynTLB(_LcDynamicTLB):
    """A dynamic record that also notes the clean-up mark in the task's log."""

    def __init__(self, static, log):
        super().__init__(static)
        self.log = log

    def _UpdateDynTLB(self, **kw):
        if kw.get("bCleanedUp_"):
            self.log.append("marked")
        super()._UpdateDynTLB(**kw)


class Monitor:
    """A lifecycle monitor: one record per task id, one cease record per record."""

    isValid = True
    _isDummyMonitor = False
    _isCsdsEnabled = False
    _isCsdsRunning = False

    def __init__(self):
        self.created = []
        self.ceaseCreated = []
        self._records = {}

    def _CreateTLB(self, tskInst_, tskBadg_, xcard_, bRUzar_):
        self.created.append((tskInst_, tskBadg_, xcard_, bRUzar_))
        uid = tskBadg_.dtaskUID
        if uid not in self._records:
            record = type("Record", (), {})()
            record.lcDynamicTLB = RecordingDynTLB(StaticRecord(tskBadg_), getattr(tskInst_, "log", []))
            self._records[uid] = record
        return self._records[uid]

    def _CreateCeaseTLB(self, taskID_, md_, bEnding_):
        self.ceaseCreated.append((taskID_, md_, bEnding_))
        return _LcCeaseTLB(self._records[taskID_].lcDynamicTLB.lcStaticTLB, md_, bEnding_)


@pytest.fixture
def monitor():
    """A monitor linked to both record classes, with the shared dummy; unlinked afterwards."""
    mon = Monitor()
    _LcCeaseTLB._SetLcMonitorImpl(mon)
    _LcDynamicTLB._SetLcMonitorImpl(mon)
    _LcDummyDynamicTLB._CreateDummyTLB()
    yield mon
    _LcCeaseTLB._SetLcMonitorImpl(None)
    _LcDynamicTLB._SetLcMonitorImpl(None)
    _LcDummyDynamicTLB._CleanUpDummyTLB()


class HostThread:
    """A host thread that runs the calls handed to it until it is told to end."""

    def __init__(self):
        from jobkit_support import CallRunner
        self._runner = CallRunner(name="host")
        self.thread = self._runner.thread

    def call(self, fn, *args):
        return self._runner.call(fn, *args)

    def end(self):
        self._runner.stop()
        assert not self.thread.is_alive()
