"""Stand-ins around the task manager: a lifecycle proxy whose mode the test sets and which
records the failures it is told of, an application task with its configuration, agent and
connection, plain thread targets, and helpers that wait with a bound."""

import contextlib
import threading

from standins import By, FakeAgent, FakeConfig, FakeConn, FakeProxy
from threadkit import Worker, until  # noqa: F401

import qyrbelrte  # noqa: F401  (installs the short import roots)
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


class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode unless told otherwise; it answers the task manager
    it is given under both its names, and a notified failure makes the lifecycle and that
    component failed."""

    ppass = 4711
    defaults = dict(normal=True, shutdown=False, mode=Mode.eLcNormal, failure=By(lambda px: bool(px.failures)),
                    operable=True, coreOperable=True, mainStarted=False, mainStopped=False, mainFailed=False,
                    tmgrFailed=False, roster=By(lambda px: px.tmgr), compFailure=By(FakeProxy.notified),
                    stateSet=True)


def Config(taskID, sync=False, setup=True, teardown=False, queue=False):
    """An application task's configuration."""
    return FakeConfig(isSyncTask=sync, isMainTask=False, isSetupPhaseEnabled=setup, isTeardownPhaseEnabled=teardown,
                      isRcTask=False, _bookedTaskID=taskID, _bookedTaskIndex=taskID - 501000,
                      isExternalQueueEnabled=queue, isInternalQueueEnabled=False, isExternalQueueBlocking=False,
                      isValid=True)


def Agent(inst, config):
    return FakeAgent(isAttachedToFW=True, taskConfig=config, _xtInst=inst, _xUnit=None)


def _task_uid(conn):
    if conn.raising is not None:
        raise conn.raising
    if conn.probe:
        cur = _TJobRoster()._GetCurTask()
        conn.bookmarks.append(None if cur is None else cur.fwApiBookmarkID)
    return None if (conn.task is None or not conn.connected) else conn.task.dtaskUID


class Conn(FakeConn):
    """The test connection of an application task: it takes the framework task it is
    offered (the first one is `task`) and answers its id while `connected`; `probe` records
    the calling task's bookmark each time the task manager reads the task id, `raising` is
    raised by that read."""

    defaults = dict(accept=True, _isUTConnected=By(lambda c: c.connected), _taskUID=By(_task_uid),
                    _utAgent=By(lambda c: c.agent if c.connected else None))

    def __init__(self, app, config, period=0):
        super().__init__(_taskConfig=config, _xCard=_JobTimeSheet(runPhaseFreqMS_=period))
        self.agent = Agent(app, config)
        self.connected = True
        self.probe = False
        self.raising = None
        self.bookmarks = []

    @property
    def task(self):
        return self.offered[0] if self.offered else None

    def _DisconnectRUzar(self, bDetachApiRequest_=False):
        super()._DisconnectRUzar(bDetachApiRequest_)
        self.connected = False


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
        # The thread first: a test that waits for the count then reads the thread.
        self.threads.append(threading.current_thread())
        self.runs += 1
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
