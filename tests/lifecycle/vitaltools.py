"""Helpers of the lifecycle tests: a lifecycle proxy whose answers the test sets, framework
tasks written in Python as the hooks and the task views read them, and a scripted
lifecycle monitor with cease records for the shutdown coordinator."""

from types import SimpleNamespace

import qyrbelrte  # noqa: F401  (installs the short import roots)
from standins import PROXY_ANSWERS, By, FakeProxy
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.corejobfault import _CoreJobFault
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskApiContextID, _ETaskType
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcSDRequest
from _raz.fwssys.fwcore.lc.vitalbrokeruser import _VitalBrokerUser
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID, _ELcOperationModeID
from _raz.fwssys.fwcore.logging.journalterms import _EErrorImpact
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID

S = _JobCondition._EState
X = _EExecutionCmdID
C = _ELcCompID
M = _ELcOperationModeID
R = _ELcSDRequest
EI = _EErrorImpact
CTX = _ETaskApiContextID

class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode unless told otherwise: the shared stand-in, which
    records every query in `calls` as (name, arguments, keywords). A component counts as
    failed once its failure was notified; `onFailure(comp, error, task)`, when set, runs
    as the failure is notified."""

    ppass = 4711
    defaults = dict(mode=M.eLcNormal, shutdown=False, compFailure=By(FakeProxy.notified))

    def __init__(self, **answers):
        self.calls = []
        self.onFailure = None
        super().__init__(**answers)

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_=None):
        self.calls.append(("_PxyNotifyLcFailure", (failedCompID_, frcError_), {"atask_": atask_}))
        super()._PxyNotifyLcFailure(failedCompID_, frcError_, atask_)
        if self.onFailure:
            self.onFailure(failedCompID_, frcError_, atask_)

    def called(self, name):
        return [c for c in self.calls if c[0] == name]


def _recording(name):
    query = getattr(FakeProxy, name)

    def op(self, *args, **kw):
        self.calls.append((name, args, kw))
        return query(self, *args, **kw)
    return op


for _name in PROXY_ANSWERS:
    if _name not in Proxy.__dict__:
        setattr(Proxy, _name, _recording(_name))


class Watching(_VitalBrokerUser):
    """A proxy client that watches mode changes and notes its reactions (each one cancels)."""

    def __init__(self):
        super().__init__()
        self.reactions = []

    def _PcIsMonitoringLcModeChange(self):
        return True

    def _HMPKME(self, nm_):
        self.reactions.append(nm_)
        return X.eCancelOrNOK


class Lock:
    """An instance mutex that counts its takes and gives."""

    def __init__(self):
        self.taken = 0

    def Give(self):
        self.taken -= 1


class FatalLog:
    """A fatal log as the failure hook uses it; `clone` is what `Clone()` answers (a
    callable raises through it)."""

    def __init__(self, pending=True, invalid=False, clone="clone"):
        self.isFatalError, self.isPendingResolution, self.isInvalid = True, pending, invalid
        self.clone = clone
        self.lock = Lock()
        self.impacts = []

    def _LockInstance(self):
        self.lock.taken += 1
        return self.lock

    def Clone(self):
        if callable(self.clone):
            return self.clone()
        return self.clone

    def _UpdateErrorImpact(self, eErrImpact_):
        self.impacts.append(eErrImpact_)


class HookTask(_VitalBrokerUser):
    """A framework task as the hooks read it (by attribute): its state (a refused state
    stays), connection, component id, badge kind, error record and error handler answers.
    It records the hooks' calls back into it."""

    def __init__(self, state=S.eRunning, comp=C.eXTask, conn=None, driving=True, worker=True, proxy=None,
                 fatal=None):
        super().__init__()
        self.state, self.comp, self._utConn = state, comp, conn
        self._tstMtx = _Mutex()
        self.badge = SimpleNamespace(isDrivingXTask=driving, isCoreWorker=worker)
        self.taskError = SimpleNamespace(_currentErrorEntry=fatal)
        self.refuse, self.calls, self.invalid = set(), [], False
        self.hpKA, self.ctx, self._logPrefixCtr = False, CTX.eSetup, "Tsk_t1 #1"
        self.unhandled, self.procErrors = False, X.eContinueOrOK
        if proxy is not None:
            self._PcSetVitalBroker(proxy)

    dJobConditionID = property(lambda s: None if s.invalid else s.state)
    _isInvalid = property(lambda s: s.invalid)
    _dTask = property(lambda s: s)
    jobEmblem = property(lambda s: None if s.invalid else s.badge)
    _isCoreWorker = property(lambda s: s.badge.isCoreWorker)
    _hpKA = property(lambda s: s.hpKA)
    isRunning = property(lambda s: not s.invalid and s.state.isRunning)
    isAborting = property(lambda s: not s.invalid and s.state.isAborting)
    isFailed = property(lambda s: not s.invalid and s.state.isFailed)
    isCanceling = property(lambda s: not s.invalid and s.state.isCanceling)

    def _GetLcCompID(self):
        return self.comp

    def _GetTaskApiContext(self):
        return self.ctx

    def _SetGetJobCondition(self, newSt_):
        self.calls.append(("set", newSt_))
        if newSt_ not in self.refuse:
            self.state = newSt_
        return self.state

    def _SetTaskXPhase(self, xphaseID_):
        self.calls.append(("phase", xphaseID_))

    def _CheckNotifyLcFailure(self):
        self.calls.append(("failure", self.state))
        return _VitalBrokerUser._HMPKUSLF(self)

    def _CheckSetJobCondition(self, newState_, bSetOnly_=False):
        return _VitalBrokerUser._HMPKUSTZ(self, newState_, bSetOnly_=bSetOnly_)

    def _ProcUnhandledXcp(self, xcp_):
        self.calls.append(("unhandled", xcp_))
        return self.unhandled

    def _ProcErrors(self):
        self.calls.append(("procErrors",))
        return self.procErrors


class Job(_AbsCoreJob):
    """A framework task as the task views read it: badge with thread UID, error record,
    host thread, and a cease mode the test sets."""

    def __init__(self, tid, thread=None, threadUID=None, cease=False):
        super().__init__()
        self.cease = cease
        self.dm = _Mutex()
        self._dHThrd = thread
        self._tskBadge = _JobEmblem(taskName_=f"t{tid}", taskID_=tid, threadUID_=threadUID,
                                    taskType_=_ETaskType.eCoreWorker)
        self._tskError = _CoreJobFault(self.dm, self._tskBadge)

    isInLcCeaseMode = property(lambda s: s.cease)
    _isInvalid = property(lambda s: s.dm is None)

    def _CleanUp(self):
        super()._CleanUp()
        self.dm = None


class CeaseRecord:
    """A task's cease record as the coordinator uses it: each gate opened is noted in the
    shared log as (gate, name, time-out in ms), with the time-out object; `onOpen` runs
    after the note."""

    def __init__(self, log, name, head=False, onOpen=None):
        self.lcStaticTLB = SimpleNamespace(jobEmblem=SimpleNamespace(isCoreHead=head))
        self.log, self.name, self.onOpen = log, name, onOpen
        self.alive = 0
        self.timeouts = []

    def _open(self, gate, timeout_):
        self.log.append((gate, self.name, timeout_.toMSec))
        self.timeouts.append(timeout_)
        if self.onOpen:
            self.onOpen()

    def _OpenCeasingGate(self, timeout_=None):
        self._open("ceasing", timeout_)

    def _OpenPreShutdownGate(self, timeout_=None):
        self._open("pre", timeout_)

    def _OpenShutdownGate(self, timeout_=None):
        self._open("shutdown", timeout_)

    def IncrementCeaseAliveCounter(self):
        self.alive += 1
        return self.alive


class Monitor(_LcMonitorImpl):
    """A monitor whose coordinated shutdown runs until `running` is false, whose phase is
    `phase` and whose cease-record lists are `fw`, `xt`; it keeps its own gate flags.
    `step` and `request` shorten the single step and the request wait when set."""

    step = None
    request = None

    def __init__(self, fw=None, xt=None, byMR=False, phase=None, mainCease=None):
        super().__init__(1, None, None)
        self.fw, self.xt, self.byMR, self.phase = fw, xt, byMR, phase
        self.running = True
        self.mainCease = mainCease
        self.asked, self.stops = [], []

    _isCsdsRunning = property(lambda s: s.running)
    _isCsdsManagedByMR = property(lambda s: s.byMR)
    _hpDivAC = property(lambda s: s.phase)
    _mainTLB = property(lambda s: None if s.mainCease is None else SimpleNamespace(lcCeaseTLB=s.mainCease))

    def _GetCeaseTLBLists(self, cstate_, bRSorted_):
        self.asked.append((cstate_, bRSorted_))
        return self.fw, self.xt

    def _StopCoordinatedShutdown(self, bDueToUnexpectedError_=False):
        self.stops.append(bDueToUnexpectedError_)
        self.running = False

    def _GetPerSingleStepWaitTimespanMS(self):
        return _LcMonitorImpl._GetPerSingleStepWaitTimespanMS() if self.step is None else self.step

    def _GetPerShutdownRequestWaitTimespanMS(self):
        return _LcMonitorImpl._GetPerShutdownRequestWaitTimespanMS() if self.request is None else self.request

    @property
    def gates(self):
        """The gate flags set in the monitor's state."""
        F = _LcMonitorImpl._ELcMonStateFlag
        mask = self._LcMonitorImpl__m
        return [f.value for f in (F.ebfCeasingGate, F.ebfPreShutdownGate, F.ebfShutdownGate) if mask & f]
