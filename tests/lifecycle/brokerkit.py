"""Surroundings of the lifecycle proxy for its tests: the lifecycle guard over a real
lifecycle state, the lifecycle manager's failure callback, and a whole set-up (task manager,
monitor, start-up configuration, a log manager that exists already) from which a proxy is
built as the lifecycle manager builds it."""

import threading
import time
from types import SimpleNamespace

import pytest

import qyrbelrte  # noqa: F401  (installs the short import roots)
from jobreset import fresh_task_ids, reset_task_ids
from threadkit import Worker
from _raz.fwssys.assys.ifs.jobweaveface import _ITTMgr
from _raz.fwssys.fwcore.config import corebootrule, launchflagscore
from _raz.fwssys.fwcore.config.corebootsettings import _CoreBootSettings
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.corehead import _CoreHead
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.corejobfault import _CoreJobFault
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwsID, _ETaskType
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster, _TaskManager
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc import vitalbroker as vb
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure, _RunVitalityHistory
from _raz.fwssys.fwcore.lc.vitality import _Vitality
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcOpModeBitFlag, _ELcSDRequest
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID, _ELcOperationModeID, _ELcScope, _IVitalBroker, _IVitalSentry
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.logging.basejournalhub import _AbsJournalHub
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog

C = _ELcCompID
M = _ELcOperationModeID
F = _ELcOpModeBitFlag
R = _ELcSDRequest
PASS = 4711   # the lifecycle manager's pass
WAIT = 20     # seconds: the bound of every wait of these tests


def fatal(code=EC.VFE_00454, msg="disk full"):
    """A fatal error entry as a failing component hands it to the proxy."""
    e = _FatalLog(jt._ELogType.FTL, code, None, None, msg)
    e._SetErrorImpact(jt._EErrorImpact.eByFatalError)
    return e


_BY_NUMBER = {m.toSInt: m for m in EC}


def booked():
    """The set-up failure booked in the failure record: (code, message), or none."""
    view = _LcFailure._GetLcFailure()
    return None if view is None else (_BY_NUMBER.get(view.errorCode, view.errorCode), view.errorMessage)


def booked_code():
    failure = booked()
    return None if failure is None else failure[0]


def until(pred, what="condition"):
    deadline = time.monotonic() + WAIT
    while not pred():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.002)


class Guard(_IVitalSentry):
    """The lifecycle guard over a real lifecycle state. It records what it is handed in the
    state (a failure only while `accept`), notes every call in `calls` and, for a failure
    recorded without `bSkipReply_`, calls the manager back on the same thread. `answers`
    overrides a query's answer by name."""

    def __init__(self, manager=None, accept=True):
        super().__init__(PASS)
        self.state = _Vitality(PASS)
        self.manager = manager
        self.accept = accept
        self.calls = []
        self.answers = {}
        self.gives = True  # whether `_GGetVitality` gives the state

    def _answer(self, name):
        return self.answers[name] if name in self.answers else getattr(self.state, name)

    isLcOperable = property(lambda s: s._answer("isLcOperable"))
    isLcCoreOperable = property(lambda s: s._answer("isLcCoreOperable"))
    isMainXTaskStarted = property(lambda s: s._answer("isMainXTaskStarted"))
    isMainXTaskStopped = property(lambda s: s._answer("isMainXTaskStopped"))
    isMainXTaskFailed = property(lambda s: s._answer("isMainXTaskFailed"))
    isTaskManagerFailed = property(lambda s: s._answer("isTaskManagerFailed"))
    hasLcAnyFailureState = property(lambda s: s._answer("hasLcAnyFailureState"))
    vitalCausePane = property(lambda s: s._answer("vitalCausePane"))

    def HasLcCompFRC(self, lcCID_, atask_=None):
        self.calls.append(("HasLcCompFRC", lcCID_, atask_))
        return self.state.HasLcCompFRC(lcCID_, atask_=atask_)

    def GetLcCompFrcView(self, lcCID_, atask_=None):
        self.calls.append(("GetLcCompFrcView", lcCID_, atask_))
        return self.answers.get("GetLcCompFrcView")

    def _GGetVitality(self, bBypassApiLock_=False):
        return self.state if self.gives else None

    def start(self, *comps):
        for c in comps:
            assert self.state._SetVitality(c, True, None, None), c

    def _GSetLcOperationalState(self, lcCID_, bStartStopFlag_, atask_=None):
        self.calls.append(("state", lcCID_, bStartStopFlag_, atask_))
        return self.state._SetVitality(lcCID_, bStartStopFlag_, None, atask_)

    def _GSetLcFailure(self, failedCompID_, frcError_, atask_=None, bSkipReply_=False, bInternalCall_=False):
        self.calls.append(("failure", failedCompID_, frcError_, atask_, bSkipReply_))
        if not self.accept:
            return False
        if not bSkipReply_ and self.manager is not None:
            self.manager._TIFOnLcFailure(failedCompID_, frcError_, atask_=atask_, bPrvRequestReply_=not bInternalCall_)
        return True

    def failures(self):
        return [c[1:] for c in self.calls if c[0] == "failure"]


class Manager:
    """The lifecycle manager's failure callback: while `handBack` it hands the failure back
    to the proxy as a failure request on the same thread (unless the proxy is in shutdown
    mode) and keeps the answers; `during(proxy)` runs inside, after the request."""

    def __init__(self, handBack=True, during=None):
        self.proxy = None
        self.handBack = handBack
        self.during = during
        self.answers = []

    def _TIFOnLcFailure(self, failedCompID_, frcError_, atask_=None, bPrvRequestReply_=True):
        if not self.handBack or self.proxy._PxyIsVitalBrokerModeShutdown():
            return
        self.answers.append(self.proxy._PxyOnProcSDRequest(R.eRLcFailure, failedCompID_=failedCompID_,
                                                           frcError_=frcError_, atask_=atask_,
                                                           bPrvRequestReply_=bPrvRequestReply_))
        if self.during:
            self.during(self.proxy)


class Monitor(_LcMonitorImpl):
    """A monitor whose coordinated-shutdown flags the test sets (`enabled`, `byMR`); the
    phase is the monitor's own."""

    def __init__(self):
        super().__init__(1, None, None)
        self.enabled = False
        self.byMR = False

    _isCsdsEnabled = property(lambda s: s.enabled)
    _isCsdsByMR = property(lambda s: s.byMR)


class Roster(_ITTMgr):
    """A task manager that answers as told: the table entry (`entry`), the proxy hand-over
    (`inject`; a proxy handed over is given to every task entered), the task of the calling
    thread (`cur`), task errors by id (`errors`) and the stop of all tasks (the tasks listed
    in `stoppable`, in that order). It notes the calls; `onInject` runs when a proxy is
    handed over."""

    def __init__(self, entry=True, inject=True, onInject=None):
        super().__init__()
        self.entry, self.inject, self.onInject = entry, inject, onInject
        self.entries, self.injected, self.stops = [], [], []
        self.cur, self.errors, self.stoppable = None, {}, []

    def _AddTaskEntry(self, taskInst_, bRemoveAutoEnclTE_):
        self.entries.append((taskInst_, bRemoveAutoEnclTE_))
        return self.entry

    def _InjectVitalBroker(self, vitalBroker_):
        self.injected.append(vitalBroker_)
        if vitalBroker_ is not None:
            for task, _ in self.entries:
                if hasattr(task, "_PcSetVitalBroker"):
                    task._PcSetVitalBroker(vitalBroker_)
            if self.onInject:
                self.onInject()
        return self.inject

    def _GetCurTask(self, bAutoEncl_=False):
        return self.cur

    def _GetTaskErrorByTID(self, taskID_):
        return self.errors.get(taskID_)

    def _StopAllTasks(self, bCleanupStoppedTasks_, lstSkipTaskIDs_):
        self.stops.append((bCleanupStoppedTasks_, list(lstSkipTaskIDs_)))
        return list(self.stoppable)

    isTMgrAvailable = True


class Job(_AbsCoreJob):
    """A framework task on the calling thread as the proxy info reads it; it notes each
    request for its cease record (the `bEnding_` given) and is in cease mode afterwards."""

    def __init__(self, aborting=False, uid=77):
        super().__init__()
        self.dm = _Mutex()
        self._dHThrd = threading.current_thread()
        self._tskBadge = _JobEmblem(taskName_=f"J{uid}", taskID_=uid, taskType_=_ETaskType.eCoreJob)
        self._tskError = _CoreJobFault(self.dm, self._tskBadge)
        self.aborting, self.cease, self.asked = aborting, False, []

    isInLcCeaseMode = property(lambda s: s.cease)
    isAborting = property(lambda s: s.aborting)
    _isInvalid = property(lambda s: False)

    def _CreateCeaseTLB(self, bEnding_=False):
        self.asked.append(bEnding_)
        self.cease = True


def boot_settings():
    rule = corebootrule._CoreBootRule(PASS)
    cfg = _CoreBootSettings(PASS, rule, launchflagscore._LaunchFlagsCore(PASS, rule, []))
    assert cfg._isValid
    return cfg


class Setup:
    """Everything a proxy is built from: a task manager injected as the deputy does, a guard
    with the lifecycle and the task manager started, a monitor, a valid start-up
    configuration, a log manager that exists already, a manager callback; `build()` makes
    the proxy as the lifecycle manager does."""

    def __init__(self):
        fresh_task_ids()
        _LcFailure._ClearInstance()
        # The run's execution-phase history, as the lifecycle manager installs it.
        self.history = _RunVitalityHistory(PASS)
        _LcFailure._SetRunVitalityHistory(self.history)
        pjf._VLoggingImpl()._ClearLogHistory()
        _IVitalBroker._sgltn = None
        assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
        # What the IPC deputy defines at the lifecycle's set-up: the main task's cycle and
        # a service table with the main service alone.
        _JobTimeSheet._ClsDepInjection(_EDepInjCmd.eDeInject, None)
        assert _JobTimeSheet._ClsDepInjection(_EDepInjCmd.eInject, 50)
        _AbsFwService._CFwsTable._CleanUpTable()
        _AbsFwService._CFwsTable._InitTable([_EFwsID.eCoreLoop])
        self.tm = _JobRoster()
        self.manager = Manager()
        self.guard = Guard(self.manager)
        self.guard.start(C.eVitalChief, C.eTMgr)
        self.monitor = Monitor()
        self.cfg = boot_settings()
        self.hub = object()
        _AbsJournalHub._sgltn = self.hub
        self.proxies = []

    def build(self, scope=_ELcScope.eFullIPC, guard=None, monitor=None, cfg=None):
        px = vb._VitalBroker(PASS, scope, guard if guard is not None else self.guard,
                             monitor if monitor is not None else self.monitor, cfg if cfg is not None else self.cfg,
                             None)
        self.proxies.append(px)
        self.manager.proxy = px
        return px

    def running(self):
        """A proxy in normal mode whose main task runs, started as the manager starts it."""
        px = self.build()
        assert px._PxyGetJobRoster() is not None, booked()
        self.guard.start(C.eCoreHead)
        assert px._PxyStartCoreHead()
        return px

    def close(self):
        for px in self.proxies:
            main = px._VitalBroker__m
            if getattr(main, "isRunning", False) or getattr(main, "isAlive", False):
                px._PxyJoinCoreHead()
            px.CleanUpByOwnerRequest(PASS)
        self.monitor.CleanUpByOwnerRequest(1)
        if _JobRoster() is not None:
            _JobRosterCore._ClsDepInjection(_EDepInjCmd.eDeInject)
        _AbsFwService._CFwsTable._CleanUpTable()
        _JobTimeSheet._ClsDepInjection(_EDepInjCmd.eDeInject, None)
        _TaskManager._theTMgrImpl = None
        _AbsJournalHub._sgltn = None
        _IVitalBroker._sgltn = None
        _LcFailure._ClearInstance()
        _LcFailure._LcFailure__theRunVitalityHist = None
        self.history.CleanUpByOwnerRequest(PASS)
        reset_task_ids()


def on_thread(fn, *args):
    """Runs `fn(*args)` on a thread of its own; answers its result (bounded)."""
    return Worker(fn, *args).join(WAIT)


def lock_free_for_others(proxy, within=1.0):
    """Whether another thread takes the proxy's API lock within `within` seconds (and
    gives it back)."""
    la = proxy._VitalBroker__la

    def take():
        deadline = time.monotonic() + within
        while not la.acquire(False):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.002)
        la.release()
        return True

    return on_thread(take)


__all__ = ["C", "EC", "F", "M", "PASS", "R", "WAIT", "Guard", "Job", "Manager", "Monitor", "Roster", "SimpleNamespace", "Setup",
           "_CoreHead", "_IVitalBroker", "_LcFailure", "booked", "booked_code", "fatal", "lock_free_for_others", "on_thread", "until", "vb"]


@pytest.fixture
def lc(reports):
    """A whole set-up of the lifecycle proxy's surroundings, removed again after the test."""
    setup = Setup()
    reports.clear()
    yield setup
    setup.close()


class Asked(vb._VitalBroker):
    """A proxy subclass with a normal-mode query of its own that answers the opposite."""

    def _PxyIsVitalBrokerModeNormal(self):
        return not super()._PxyIsVitalBrokerModeNormal()
