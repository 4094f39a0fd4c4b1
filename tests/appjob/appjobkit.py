"""Stand-ins around an application task and its connection: the published API connector
(the lifecycle's answer and each thread's application task), a lifecycle proxy and a task
manager that record what they are asked, a driving framework task as the connection's
snapshot reads it, application task objects with own or default callbacks, and the
configurations, extensions, mirrors and connections they come with."""

import threading

from standins import By, FakeAgent, FakeProxy, XTask
from threadkit import until  # noqa: F401  (the areas' bounded wait)

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.assys.ifs.jobrosterface import _ITMgrImpl
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskSelfCheckResultID, _ETaskType
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID as Mode
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsFwProfile
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink
from _raz.fwssys.fwmt.ruzar.appjobterms import _EUTaskXState, _RUzarMirror
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
from wording import text  # noqa: F401  (the area's tests import it from here)

S = _JobCondition._EState
U = _EUTaskXState
SCR = _ETaskSelfCheckResultID
WAIT = 20  # seconds: the bound of every wait of a test
KEY = hash(_AppJobLink)  # the class's access key, derived as the deputy derives it


def free(mutex):
    """Whether another thread can take the runtime mutex at once (it gives it back)."""
    from threadkit import Worker

    def probe():
        taken = mutex.TakeNowait()
        if taken:
            mutex.Give()
        return taken

    return Worker(probe).join()


# ---- framework side -----------------------------------------------------------------------------

class Connector:
    """A published API connector: whether the lifecycle is error-free, the application task
    that each thread runs (`current[thread ident]`, none for a thread without one) and the
    task objects it knows by id (`known`, looked up by their id at each request)."""

    def __init__(self):
        self.errorFree = True
        self.current = {}
        self.known = []

    def _FwCNIsLcErrorFree(self):
        return self.errorFree

    def FwCNGetCurXTask(self):
        return self.current.get(threading.get_ident())

    def FwCNGetXTask(self, xtUID_=0):
        return next((t for t in self.known if t.taskUID == xtUID_), None)

    def runs(self, uid):
        """The calling thread runs the application task `uid`."""
        self.current[threading.get_ident()] = XTask(uid)


class TaskManager(_TaskManager, _ITMgrImpl):
    """A task manager that records each request of its face as (name, arguments) in `calls`
    and answers `answer[name]`; `cur` is the task id of the calling thread's task, `records`
    the error records by task id. A test replaces a request of the face on the instance."""

    def __init__(self):
        _TaskManager.__init__(self)
        _ITMgrImpl.__init__(self)
        self.calls = []
        self.answer = {"StartRUzar": True, "StopRUzar": True, "JoinRUzar": True, "SelfCheckTask": SCR.eScrOK}
        self.cur = None
        self.records = {}
        self.timeouts = []

    def _call(self, name, *args):
        self.calls.append((name,) + args)
        return self.answer[name]

    def names(self):
        return [c[0] for c in self.calls]

    def _StartRUzar(self, utConn_, tskOpPCheck_=None):
        return self._call("StartRUzar", utConn_)

    def _StopRUzar(self, utConn_, bCancel_=False, bCleanupDriver_=True, tskOpPCheck_=None):
        return self._call("StopRUzar", utConn_, bCancel_, bCleanupDriver_)

    def _JoinRUzar(self, utConn_, timeout_=None, tskOpPCheck_=None):
        # The time-out as the join saw it: the connection ends one it made afterwards.
        span = timeout_ if timeout_ is None else (timeout_.toMSec, timeout_.isInfiniteTimeout)
        self.timeouts.append(timeout_)
        return self._call("JoinRUzar", utConn_, span)

    def _SelfCheckTask(self, taskID_):
        return self._call("SelfCheckTask", taskID_)

    def _IsCurTask(self, taskID_):
        return taskID_ is not None and taskID_ == self.cur

    def _GetTaskError(self, taskID_=None):
        return self.records.get(taskID_)


class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode with an available task manager (`tm`); a failure it
    is told of makes the lifecycle and that component failed."""

    defaults = dict(normal=True, shutdown=False, mode=Mode.eLcNormal, tmgrAvailable=True, tmgrFailed=False,
                    monShutdown=False, roster=By(lambda px: px.tm), failure=By(lambda px: bool(px.failures)),
                    operable=True, coreOperable=True, mainStarted=False, mainStopped=False, mainFailed=False,
                    compFailure=By(FakeProxy.notified), stateSet=True)
    tm = None


class SendOperator:
    """A driving task's send operator: records the messages and queue triggers."""

    def __init__(self, sent=True, processed=3):
        self.answers = (sent, processed)
        self.messages, self.triggers = [], []

    def _SendMessage(self, msg_):
        self.messages.append(msg_)
        return self.answers[0]

    def _TriggerQueueProc(self, bExtQueue_):
        self.triggers.append(bExtQueue_)
        return self.answers[1]


class _HolderTask(_AbsCoreJob):
    """The task a state holder belongs to: its host thread and badge."""

    def __init__(self, host, badge):
        super().__init__()
        self.host, self.badge = host, badge

    @property
    def dHThrd(self):
        return self.host

    @property
    def isEnclosingPyThread(self):
        return False

    @property
    def jobEmblem(self):
        return self.badge


def profile(valid=True, frozen=True, driving=True):
    """A task profile of the given validity, frozen state and kind."""
    VS = _AbsFwProfile._EValidationStatus
    status = (VS.eFrozen if frozen else VS.eValid) if valid else VS.eInvalid

    class Profile(_AbsFwProfile):
        def _Validate(self, dictAttrs_):
            self.profileStatus = status

        @property
        def _isDrivingXTaskTaskProfile(self):
            return driving

    return Profile(_AbsFwProfile._EProfileType.eTask, {})


class Driver:
    """A framework task driving an application task as the connection reads it: valid, with
    a badge (id `uid`, name, kind), a frozen driving profile, a host thread (by default one
    that never runs), a send operator and a state holder at `state`."""

    def __init__(self, uid=7, name="Drv", kind=_ETaskType.eXTaskTask, state=S.eInitialized, op=None, host=None):
        self.isValid = True
        self.jobEmblem = _JobEmblem(taskName_=name, taskID_=uid, taskType_=kind)
        self.daprofile = profile()
        self.dHThrd = threading.Thread(target=lambda: None) if host is None else host
        self.sendOperator = SendOperator() if op is None else op
        self._tskState = _JobCondition(_HolderTask(self.dHThrd, self.jobEmblem), _Mutex(), state)

    def set(self, state):
        """Moves the state holder to `state` (no hook: the test calls the update)."""
        self._tskState._SetGetStateID(state)
        return self


# ---- errors -----------------------------------------------------------------------------------

class ErrorEntry:
    """A task's current error entry as the connection reads it."""

    def __init__(self, fatal=False, frc=False, anonymous=False):
        self.uniqueID, self.shortMessage = 77, "went wrong"
        self.isFatalError, self.hasNoImpactByFrcLinkage, self.isAnonymousError = fatal, frc, anonymous
        self.errorCode = _EFwErrorCode.UE_00004


class ErrorRecord:
    """A task's error record holding `entry` as its current error."""

    def __init__(self, entry, driving=True):
        kind = _ETaskType.eXTaskTask if driving else _ETaskType.eCoreJob
        self.jobEmblem = _JobEmblem(taskName_="t", taskID_=7, taskType_=kind)
        self._currentErrorEntry = entry


# ---- application side ------------------------------------------------------------------------

class _XTask:
    """The framework's default callbacks: the class name is one of the two default classes."""

    def SetUpXTask(self, *args_, **kwargs_):
        return True

    def RunXTask(self, *args_, **kwargs_):
        return False

    def TearDownXTask(self):
        return True

    def ProcessExternalMessage(self, xmsg_):
        return True


class Plain:
    """A task object without any callback."""


class Public:
    """The public task object of a user task `job`, as its agent shows it to the runtime."""

    def __init__(self, job):
        self.job = job

    taskUID = property(lambda self: self.job._taskUID)
    taskConfig = property(lambda self: self.job._taskConfig)
    isRunning = property(lambda self: self.job._isRunning)
    isStopping = property(lambda self: self.job._isStopping)
    isCanceling = property(lambda self: self.job._isCanceling)
    isDetachedFromFW = property(lambda self: not self.job._isAttachedToFW)
    currentError = property(lambda self: self.job._currentError)


class OwnRun(_XTask):
    """Own run callback; the rest default."""

    def RunXTask(self, *args_, **kwargs_):
        return False


class OwnAll(_XTask):
    """Own set-up, run, tear-down and message callbacks."""

    def SetUpXTask(self, *args_, **kwargs_):
        return True

    def RunXTask(self, *args_, **kwargs_):
        return False

    def TearDownXTask(self):
        return True

    def ProcessExternalMessage(self, xmsg_):
        return True


def config(**settings):
    """A task configuration facade with the given settings."""
    cfg = _JobSettingsCore()
    for name, value in settings.items():
        setattr(cfg, name, value)
    assert cfg.isValid, settings
    return cfg


def extension(cfg=None, **answers):
    """A configuration extension of `cfg` (default: a fresh configuration); the queries in
    `answers` answer as given (a written alias name is kept there)."""
    if not answers:
        return _JobSettingsAddon(xtCfg_=cfg if cfg is not None else config())

    def prop(name):
        return property(lambda s: answers[name], lambda s, v: answers.__setitem__(name, v))

    cls = type("Ext", (_JobSettingsAddon,), {n: prop(n) for n in answers})
    return cls(xtCfg_=cfg if cfg is not None else config())


def agent(inst, cfg=None, attached=True):
    """An application task's agent serving `inst`."""
    return FakeAgent(isAttachedToFW=attached, taskConfig=cfg, _xtInst=inst, _xUnit=None)


class RecordingMirror(_RUzarMirror):
    """A task mirror that records the connection's updates as (name, arguments)."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.updates = []

    def _MrUpdateTaskID(self, tuid_, tname_):
        self.updates.append(("id", tuid_, tname_))
        super()._MrUpdateTaskID(tuid_, tname_)

    def _MrUpdateJobCondition(self, xtState_, bDetach_=False):
        self.updates.append(("state", xtState_, bDetach_))
        super()._MrUpdateJobCondition(xtState_, bDetach_=bDetach_)


def link(ext=None, alias="Lnk", agent_="agent", mirror=RecordingMirror):
    """A connection over a new mirror and a booked extension; answers both."""
    ext = ext if ext is not None else extension()
    ext._BookTaskID()
    m = mirror(agent_, ext, alias)
    return _AppJobLink(m, ext), m
