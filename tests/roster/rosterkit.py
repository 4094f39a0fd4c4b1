"""Stand-ins around the task manager: a lifecycle proxy whose mode the test sets and which
records the failures it is told of, an application task with its configuration, agent and
connection, plain thread targets, and helpers that wait with a bound."""

import contextlib
import threading
import time

from threadkit import Worker

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.assys.ifs.jobweaveface import _ITaskConfig, _IUTAgent, _IUTaskConn
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.corejobfault import _CoreJobFault
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwApiBookmarkID, _ETaskSelfCheckResultID, _ETaskType
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TJobRoster
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID as Mode
from _raz.fwssys.fwcore.lc.vitalterms import _IVitalBroker
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey

ST = _JobCondition._EState
BM = _EFwApiBookmarkID
WAIT = 20  # seconds: the bound of every wait of a test


def text(key, *args):
    """The text of a text identifier, filled as the runtime fills it."""
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


def timeout_ms(ms):
    return _Timeout.CreateTimeoutMS(ms)


def on_thread(fn, name="Caller"):
    """Runs `fn` on a thread of its own and answers what it answered (bounded)."""
    return Worker(fn, name=name).join(WAIT)


def until(pred, what, timeout=WAIT):
    """Polls `pred` until it holds; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not pred():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.005)


@contextlib.contextmanager
def foreign_thread(jr):
    """A thread of the application that its first request has enclosed automatically; it
    stays alive (and so keeps its row) until the block ends. Yields its task."""
    got, ready, done = {}, threading.Event(), threading.Event()

    def body():
        got["task"] = jr._GetCurTask(True)
        ready.set()
        done.wait(WAIT)

    th = threading.Thread(target=body, name="Foreign")
    th.start()
    try:
        assert ready.wait(WAIT)
        yield got["task"]
    finally:
        done.set()
        th.join(WAIT)


class Proxy(_IVitalBroker):
    """A lifecycle proxy in normal mode unless told otherwise; it answers the task manager
    it is given and records the failures notified to it."""

    def __init__(self, normal=True):
        super().__init__(4711)
        self.normal = normal
        self.tmgrFailed = False
        self.tmgr = None
        self.failures = []

    def _PxyIsVitalBrokerModeNormal(self):
        return self.normal

    def _PxyIsVitalBrokerModeShutdown(self):
        return False

    def _PxyGetVitalBrokerOperationMode(self):
        return Mode.eLcNormal

    def _PxyHasLcAnyFailureState(self):
        return bool(self.failures)

    def _PxyIsLcOperable(self):
        return True

    def _PxyIsLcCoreOperable(self):
        return True

    def _PxyIsMainXTaskStarted(self):
        return False

    def _PxyIsMainXTaskStopped(self):
        return False

    def _PxyIsMainXTaskFailed(self):
        return False

    def _PxyIsJobRosterFailed(self):
        return self.tmgrFailed

    def _PxyGetTJobRoster(self):
        return self.tmgr

    def _PxyGetJobRoster(self):
        return self.tmgr

    def _PxyHasLcCompAnyFailureState(self, lcCID_, atask_=None):
        return any(f[0] == lcCID_ for f in self.failures)

    def _PxyGetLcCompFrcView(self, lcCID_, atask_=None):
        return None

    def _PxySetLcOperationalState(self, lcCID_, bStartStopFlag_, atask_):
        return True

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_=None):
        self.failures.append((failedCompID_, frcError_, atask_))


class Config(_ITaskConfig):
    """An application task's configuration."""

    def __init__(self, taskID, sync=False, setup=True, teardown=False, queue=False):
        super().__init__()
        self._f = dict(isSyncTask=sync, isMainTask=False, isSetupPhaseEnabled=setup, isTeardownPhaseEnabled=teardown,
                       isRcTask=False, _bookedTaskID=taskID, _bookedTaskIndex=taskID - 501000,
                       isExternalQueueEnabled=queue, isInternalQueueEnabled=False, isExternalQueueBlocking=False,
                       isValid=True)


for _name in ("isSyncTask", "isMainTask", "isSetupPhaseEnabled", "isTeardownPhaseEnabled", "isRcTask",
              "_bookedTaskID", "_bookedTaskIndex", "isExternalQueueEnabled", "isInternalQueueEnabled",
              "isExternalQueueBlocking", "isValid"):
    setattr(Config, _name, property(lambda s, n=_name: s._f[n]))


class Agent(_IUTAgent):
    def __init__(self, inst, config):
        super().__init__()
        self._inst, self._cfg = inst, config

    isAttachedToFW = property(lambda s: True)
    taskConfig = property(lambda s: s._cfg)
    _xtInst = property(lambda s: s._inst)
    _xUnit = property(lambda s: None)


class Conn(_IUTaskConn):
    """The test connection of an application task: it takes the framework task it is
    offered and answers its id; `probe` records the calling task's bookmark each time the
    task manager reads the task id, `raising` is raised by that read."""

    def __init__(self, app, config, period=0):
        super().__init__()
        self._agent = Agent(app, config)
        self._cfg = config
        self.card = _JobTimeSheet(runPhaseFreqMS_=period)
        self.connected = True
        self.task = None
        self.probe = False
        self.raising = None
        self.bookmarks = []

    def _UpdateUTD(self, atask_):
        if self.task is None:
            self.task = atask_
        return True

    @property
    def _taskUID(self):
        if self.raising is not None:
            raise self.raising
        if self.probe:
            cur = _TJobRoster()._GetCurTask()
            self.bookmarks.append(None if cur is None else cur.fwApiBookmarkID)
        return None if (self.task is None or not self.connected) else self.task.dtaskUID

    _isUTConnected = property(lambda s: s.connected)
    _utAgent = property(lambda s: s._agent if s.connected else None)
    _xCard = property(lambda s: s.card)
    _taskConfig = property(lambda s: s._cfg)

    def _IncEuRNumber(self):
        pass

    def _PcSetVitalBroker(self, lcPxy_, bForceUnset_=False):
        pass

    def _DisconnectRUzar(self, bDetachApiRequest_=False):
        self.connected = False

    def CleanUp(self):
        pass


class App:
    """An application task object whose run callback answers `answer()` each cycle and
    counts its calls; `gate`, when given, is waited on at each run (a task deaf to stops
    until the test opens it)."""

    def __init__(self, answer=True, gate=None, fail=False):
        self.runs = 0
        self.answer = answer
        self.gate = gate
        self.fail = fail
        self.threads = []

    def SetUpXTask(self, *args, **kwargs):
        self.setups = getattr(self, "setups", []) + [(args, kwargs)]
        return True

    def TearDownXTask(self):
        return True

    def ProcessExternalMessage(self, xmsg_):
        return True

    def RunXTask(self, *args, **kwargs):
        self.runs += 1
        self.threads.append(threading.current_thread())
        if self.gate is not None:
            assert self.gate.wait(WAIT)
        if self.fail:
            return None
        return self.answer() if callable(self.answer) else self.answer


_nextID = [502000]


def xtask(app, sync=False, teardown=False, queue=False, period=0):
    """A test connection for `app` with a task id of its own."""
    _nextID[0] += 1
    return Conn(app, Config(_nextID[0], sync=sync, teardown=teardown, queue=queue), period)


def target(fn):
    """A thread target as the task manager takes it."""
    return _CoreInvocable(fn)


def join_host(task, timeout=WAIT):
    """Waits for the host thread of a task to end."""
    host = task.dHThrd
    if host is not None and host is not threading.current_thread() and host.ident is not None:
        host.join(timeout)
        assert not host.is_alive(), "the task's thread did not end"


class PyTask(_AbsCoreJob):
    """A framework task written in Python, built as the concrete tasks build their record,
    on a host thread object of its own that never runs. Its stop answers `stopAnswer` and
    moves it to `stopTo` (unless none: a task deaf to stops); `onStop` is called first.
    Its hooks record their calls."""

    def __init__(self, taskID, name=None, taskType=None, state=None, host=None, stopTo=None, onStop=None,
                 stopAnswer=True, enclosing=False, autoEncl=False):
        super().__init__()
        self.calls = []
        self.onStop, self.stopTo, self.stopAnswer = onStop, stopTo, stopAnswer
        self.dm = _Mutex()
        sm = _Mutex()
        self._tstMtx = sm
        self._dHThrd = host if host is not None else threading.Thread(target=lambda: None, name=f"host{taskID}")
        self._utConn = None
        badge = _JobEmblem(taskName_=name or f"py{taskID}", taskID_=taskID,
                           taskType_=_ETaskType.eCoreWorker if taskType is None else taskType,
                           bEnclHThrd_=enclosing, bAutoEncl_=autoEncl)
        self._tskBadge = badge
        self._tskError = _CoreJobFault(self.dm, badge)
        self._tskState = _JobCondition(self, sm)
        self._SetUpPcEH(self.dm)
        if state is not None:
            self._SetGetJobCondition(state)

    @property
    def _isInvalid(self):
        return self.dm is None

    @property
    def _tdMtx(self):
        return self.dm

    @property
    def _xcard(self):
        return None

    def _StartTask(self, semStart_, tskOpPCheck_, curTask_):
        self.calls.append("_StartTask")
        self._SetGetJobCondition(ST.eRunning)
        if semStart_ is not None:
            semStart_.Give()
        return True

    def _StopTask(self, bCancel_, semStop_, tskOpPCheck_, curTask_):
        self.calls.append(("_StopTask", bCancel_))
        if self.onStop is not None:
            self.onStop(self)
        if self.stopTo is not None:
            self._SetGetJobCondition(self.stopTo)
        return self.stopAnswer

    def _JoinTask(self, timeout_, tskOpPCheck_, curTask_):
        self.calls.append("_JoinTask")
        return True

    def _GetLcCompID(self):
        return _ELcCompID.eMiscComp

    def _PropagateVitalBroker(self, vitalBroker_=None):
        pass

    def _PcSelfCheck(self):
        return _ETaskSelfCheckResultID.eScrOK

    def _CleanUp(self):
        super()._CleanUp()
        self.dm = None
