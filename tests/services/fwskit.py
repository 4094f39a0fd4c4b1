"""Stand-ins for the framework service tests.

`service_class(kind)` makes a framework service class of a runnable kind; `Mon` is a
lifecycle monitor whose coordinated-shutdown state a test sets; `Loop` is the main service
without a task, whose own state answers (running, aborting, cease mode, cease record,
processing feasibility, own error processing) a test sets; `Log` is a fatal error log as the
main service reads it, shared with its failing `Task`; `Agent` and `Conn` are a child
process's agent and connection as the child-process manager reads them.
"""

import threading
import time

import qyrbelrte  # noqa: F401  (installs the short import roots)
from standins import FakeProxy
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.assys.ifs.forkweaveface import _IForkEnvoy, _IXProcConn
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.coreloop import _CoreLoop
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwsID, _EProcessingFeasibilityID, _ERblType, _ERunProgressID
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcSDRequest
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID, _ELcOperationModeID
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID
from _raz.fwssys.fwerrh.faultcatcher import _EFaultCatcherCBID

ID = _EFwsID
K = _ERblType
X = _EExecutionCmdID
P = _ERunProgressID
F = _EProcessingFeasibilityID
CB = _EFaultCatcherCBID
C = _ELcCompID
R = _ELcSDRequest
T = _AbsFwService._CFwsTable

WAIT = 20  # seconds: the bound of every wait of these tests


def until(pred, what="condition", timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not pred():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.002)


def service_class(kind, name="Svc", **attrs):
    """A framework service class of `kind` whose run cycle goes on while its task runs."""
    def _RunExecutable(self):
        return self.isRunning

    def __init__(self, **kw):
        _AbsFwService.__init__(self, kind, txCard_=_JobTimeSheet(runPhaseFreqMS_=10), **kw)

    return type(name, (_AbsFwService,), {"__init__": __init__, "_RunExecutable": _RunExecutable, **attrs})


class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode; a test switches its answers."""

    defaults = dict(shutdown=False, mode=_ELcOperationModeID.eLcNormal, normal=True, operable=True,
                    coreOperable=True, failure=False, compFailure=False, monShutdown=False, stateSet=True)


class Mon(_LcMonitorImpl):
    """A monitor whose coordinated-shutdown flags are `flags`; it notes the calls made of it
    in `calls`, and a sweep leaves `report` as the summary's life-sign alarm report."""

    FLAGS = ("idle", "enabled", "byMR", "running", "managed")

    def __init__(self, **flags):
        super().__init__(1, None, None)
        self.flags = {**dict.fromkeys(self.FLAGS, False), "idle": True, **flags}
        self.calls = []
        self.report = None

    _isCsdsIdle = property(lambda s: s.flags["idle"])
    _isCsdsEnabled = property(lambda s: s.flags["enabled"])
    _isCsdsByMR = property(lambda s: s.flags["byMR"])
    _isCsdsRunning = property(lambda s: s.flags["running"])
    _isCsdsManagedByMR = property(lambda s: s.flags["managed"])

    def _ActivateCsdsByMR(self, runPhaseFreqMS_):
        self.calls.append(("arm", runPhaseFreqMS_))

    def _Update(self, tlbSum_=None):
        self.calls.append("sweep")
        tlbSum_.lifeSignAlarmReport = self.report

    def _StopCoordinatedShutdown(self, bDueToUnexpectedError_=False):
        self.calls.append(("stop", bDueToUnexpectedError_))

    def close(self):
        self.CleanUpByOwnerRequest(1)


class CeaseRecord:
    """A cease record as the main service moves it."""

    def __init__(self):
        self.calls = []

    def UpdateCeaseState(self, bEnding_):
        self.calls.append(bEnding_)

    _isEndingCease = property(lambda s: bool(s.calls) and s.calls[-1])


def _state(name):
    """A state answer of `Loop`: the value in its `state`, or what a function there answers."""
    def get(s):
        v = s.state[name]
        return v() if callable(v) else v
    return property(get)


class Loop(_CoreLoop):
    """The main service without a task: `state` holds its own answers."""

    def __init__(self, mon, **state):
        self.state = {**dict(running=True, aborting=False, cease=False, record=None, feasibility=F.eFeasible,
                             procErrors=X.eContinueOrOK, stop=False), **state}
        self.calls = []
        super().__init__(mon)

    isRunning = _state("running")
    isAborting = _state("aborting")
    isFailed = property(lambda s: False)
    isCanceling = property(lambda s: False)
    _isPendingStopRequest = _state("stop")
    _isPendingCancelRequest = property(lambda s: False)
    _isInLcCeaseMode = _state("cease")
    _lcCeaseTLB = _state("record")

    def _GetProcessingFeasibility(self, errLog_=None):
        return self.state["feasibility"]

    def _ProcErrors(self, bCheckForFEOnly_=False):
        self.calls.append(("procErrors", bCheckForFEOnly_))
        return self.state["procErrors"]

    def _UpdateCeaseTLB(self, bEnding_):
        self.calls.append(("updateCease", bEnding_))
        if self.state["record"] is not None:
            self.state["record"].UpdateCeaseState(bEnding_)

    def _ExecuteTeardown(self):
        self.calls.append("teardown")
        return X.eStopOrNOK


def run_state(running):
    """Installs a run-state record whose coordinated shutdown runs (or not); answers the
    record that was installed before, for `restore`."""
    saved = _CoreCommons._HMDivCE()
    rs = _HCLZ()
    if running:
        rs._HMLZBC(bCsdsEnabled_=True)
    _CoreCommons._HMDivCG(rs)
    return saved


class Task:
    """The failing task of a fatal error log."""

    def __init__(self, comp=C.eXTask, valid=True):
        self.comp, self.isValid = comp, valid

    def GetLcCompID(self):
        return self.comp


class Log:
    """A fatal error log shared with its failing task: pending until `pending` is cleared;
    its clones are logs of their own. Every call is noted in `journal` (shared)."""

    def __init__(self, name, journal, pending=True, frcLinked=False, task=None, cloneable=True):
        self.name, self.journal = name, journal
        self.pending, self.frcLinked, self.cloneable = pending, frcLinked, cloneable
        self.invalid = False
        self._taskInstance = task
        self.mutex = _Mutex()

    isInvalid = property(lambda s: s.invalid)
    isPendingResolution = property(lambda s: s.pending and not s.invalid)
    hasNoImpactByFrcLinkage = property(lambda s: s.frcLinked and not s.invalid)

    def _LockInstance(self):
        self.mutex.Take()
        self.journal.append(("lock", self.name))
        return self.mutex

    def Clone(self):
        self.journal.append(("clone", self.name))
        if not self.cloneable:
            return None
        return Log(self.name + "'", self.journal, task=self._taskInstance)

    def _ForceCleanUp(self):
        self.journal.append(("forced", self.name))
        self.invalid, self.pending = True, False

    def __repr__(self):
        return f"Log({self.name})"


class Agent(_IForkEnvoy):
    """A child process's agent: attach state and process state as set; it notes its
    detaches."""

    def __init__(self, pid=None, attached=True, started=False, terminated=False):
        super().__init__()
        self.pid, self.attached, self.started, self.terminated = pid, attached, started, terminated
        self.detached = 0

    _isAttachedToFW = property(lambda s: s.attached)
    _isStarted = property(lambda s: s.started)
    _isTerminated = property(lambda s: s.terminated)
    _xprocessPID = property(lambda s: s.pid)

    def _DetachFromFW(self):
        self.detached += 1
        self.attached = False


class Conn(_IXProcConn):
    """A child process's connection with its agent: it notes the proxy handed over and
    confirms its id."""

    def __init__(self, agent):
        super().__init__()
        self.agent = agent
        self.proxies, self.confirmed = [], 0

    _xprocessAgent = property(lambda s: s.agent)

    def _PcSetVitalBroker(self, lcPxy_, bForceUnset_=False):
        self.proxies.append(lcPxy_)

    def _ConfirmPUID(self):
        self.confirmed += 1


class Gate:
    """A point where one thread waits until another opens it (bounded)."""

    def __init__(self):
        self.reached, self.opened = threading.Event(), threading.Event()

    def wait(self):
        self.reached.set()
        assert self.opened.wait(WAIT), "the gate was never opened"
