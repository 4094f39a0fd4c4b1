"""Stand-ins around a framework thread: a lifecycle proxy whose answers the test sets and
which records the reports it gets, an application task with its configuration, agent and
connection, a dispatcher service, error logs, and helpers that start and end threads."""

import threading

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.assys.ifs.jobweaveface import _ITaskConfig, _IUTAgent, _IUTaskConn
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblType
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID as Mode
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID, _IVitalBroker
from _raz.fwssys.fwcore.logging.journalterms import _EErrorImpact as EI
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey

ST = _JobCondition._EState
WAIT = 20  # seconds: the bound of every wait of a test


def text(key, *args):
    """The text of a text identifier, filled as the runtime fills it."""
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


def codes(reports):
    """The error codes that the plain logging front reported, in order."""
    return [r[2] for r in reports.all() if r[0] == "plainjournalface" and r[2] != 0]


class Proxy(_IVitalBroker):
    """A lifecycle proxy in normal mode unless told otherwise; it records the operational
    states and failures reported to it."""

    def __init__(self, **answers):
        super().__init__(4711)
        self.mode = Mode.eLcNormal
        self.shutdown = False
        self.operable = True
        self.coreOperable = True
        self.failure = False  # the lifecycle has a failure state
        self.compFailure = False  # the component asked about has one
        self.frcView = None
        self.mainStarted = self.mainStopped = self.mainFailed = False
        self.tmgr = None
        self.__dict__.update(answers)
        self.states, self.failures = [], []

    def _PxyIsVitalBrokerModeShutdown(self):
        return self.shutdown

    def _PxyGetVitalBrokerOperationMode(self):
        return self.mode

    def _PxyHasLcAnyFailureState(self):
        return self.failure

    def _PxyIsLcOperable(self):
        return self.operable

    def _PxyIsLcCoreOperable(self):
        return self.coreOperable

    def _PxyIsMainXTaskStarted(self):
        return self.mainStarted

    def _PxyIsMainXTaskStopped(self):
        return self.mainStopped

    def _PxyIsMainXTaskFailed(self):
        return self.mainFailed

    def _PxyGetTJobRoster(self):
        return self.tmgr

    def _PxyHasLcCompAnyFailureState(self, lcCID_, atask_=None):
        # A component counts as failed once a failure of it was notified.
        return self.compFailure or any(f[0] == lcCID_ for f in self.failures)

    def _PxyGetLcCompFrcView(self, lcCID_, atask_=None):
        return self.frcView

    def _PxySetLcOperationalState(self, lcCID_, bStartStopFlag_, atask_):
        self.states.append((lcCID_, bStartStopFlag_))
        if lcCID_ == _ELcCompID.eMainXTask:  # booked as the lifecycle books the main task
            if bStartStopFlag_:
                self.mainStarted = True
            else:
                self.mainStopped = True
        return True

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_=None):
        self.failures.append((failedCompID_, frcError_, atask_))


class Config(_ITaskConfig):
    """An application task's configuration (flags of the task configuration, booked ids of
    its extension)."""

    def __init__(self, taskID=501001, sync=False, main=False, setup=True, teardown=True, rc=False):
        super().__init__()
        self._f = dict(isSyncTask=sync, isMainTask=main, isSetupPhaseEnabled=setup,
                       isTeardownPhaseEnabled=teardown, isRcTask=rc, _bookedTaskID=taskID,
                       _bookedTaskIndex=taskID - 501000)

    isSyncTask = property(lambda s: s._f["isSyncTask"])
    isMainTask = property(lambda s: s._f["isMainTask"])
    isSetupPhaseEnabled = property(lambda s: s._f["isSetupPhaseEnabled"])
    isTeardownPhaseEnabled = property(lambda s: s._f["isTeardownPhaseEnabled"])
    isRcTask = property(lambda s: s._f["isRcTask"])
    _bookedTaskID = property(lambda s: s._f["_bookedTaskID"])
    _bookedTaskIndex = property(lambda s: s._f["_bookedTaskIndex"])
    isInternalQueueEnabled = property(lambda s: False)
    isExternalQueueEnabled = property(lambda s: False)


class Agent(_IUTAgent):
    def __init__(self, inst, config):
        super().__init__()
        self._inst, self._cfg = inst, config

    isAttachedToFW = property(lambda s: True)
    taskConfig = property(lambda s: s._cfg)
    _xtInst = property(lambda s: s._inst)
    _xUnit = property(lambda s: ("unit", s._inst))


class Conn(_IUTaskConn):
    """The connection of an application task: its card, configuration and agent; it takes
    the framework thread it is offered (unless `accept` is false) and records what the
    thread asks of it."""

    def __init__(self, inst, config, card=None, accept=True):
        super().__init__()
        self._agent = Agent(inst, config)
        self._cfg = config
        self.card = _JobTimeSheet(runPhaseFreqMS_=0) if card is None else card
        self.accept = accept
        self.offered, self.proxies, self.calls = [], [], []
        self.runNumber = 0

    _utAgent = property(lambda s: s._agent)
    _xCard = property(lambda s: s.card)
    _taskConfig = property(lambda s: s._cfg)

    def _UpdateUTD(self, task):
        self.offered.append(task)
        return self.accept

    def _IncEuRNumber(self):
        self.runNumber += 1

    def _PcSetVitalBroker(self, lcPxy_, bForceUnset_=False):
        self.proxies.append(lcPxy_)

    def _DisconnectRUzar(self, bDetachApiRequest_=False):
        self.calls.append("_DisconnectRUzar")

    def CleanUp(self):
        self.calls.append("CleanUp")


class App:
    """An application task object. Each callback answers the next value of its list (the
    last one again when the list is used up) and records its call; a value that is an
    exception class or instance is raised instead. A callback not named is not defined."""

    def __init__(self, run=(True,), setup=None, teardown=None):
        self.calls = []
        for name, answers in (("RunXTask", run), ("SetUpXTask", setup), ("TearDownXTask", teardown)):
            if answers is not None:
                setattr(self, name, self._Callback(name, list(answers)))

    def _Callback(self, name, answers):
        def callback(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            value = answers.pop(0) if len(answers) > 1 else answers[0]
            if isinstance(value, BaseException) or (isinstance(value, type) and issubclass(value, BaseException)):
                raise value
            return value if not callable(value) else value()
        return callback

    def count(self, name):
        return sum(1 for c in self.calls if c[0] == name)


def xtask(app, period=0, sync=False, main=False, rc=False, setup=True, teardown=True, accept=True, taskID=501001,
          encl=None, args=None):
    """A framework thread for `app` (asynchronous unless `sync`, which encloses `encl`, the
    calling thread by default); `args`, a pair of positional and keyword arguments, are
    the start arguments in the connection's card."""
    card = _JobTimeSheet(runPhaseFreqMS_=period)
    if args is not None:
        card._SetStartArgs(*args[0], **args[1])
    conn = Conn(app, Config(taskID, sync, main, setup, teardown, rc), card, accept)
    if sync:
        encl = encl if encl is not None else threading.current_thread()
        thrd = _CoreWorker._CreateThread(ruzarConn_=conn, enclHThrd_=encl, bASEnclHThrd_=False)
    else:
        thrd = _CoreWorker._CreateThread(ruzarConn_=conn)
    return thrd, conn


def start(thrd):
    """Starts a thread with its own host thread as the task manager does: the start
    answers, then the starter waits for the thread's hand-off."""
    sem = _BinarySemaphore()
    assert thrd.StartTask(sem)
    assert sem.TakeWait(_timeout(WAIT * 1000)), "the thread never gave its start hand-off"
    return thrd


def _timeout(ms):
    from _raz.fwssys.fwcore.base.gracespan import _Timeout
    return _Timeout.CreateTimeoutMS(ms)


def timeout_ms(ms):
    return _timeout(ms)


def finish(thrd):
    """Waits for the thread's host thread to end (bounded) and cleans the thread up."""
    host = thrd.dHThrd
    if host is not None and host is not threading.current_thread() and host.ident is not None:
        host.join(WAIT)
        assert not host.is_alive(), "the framework thread did not end"
    thrd.CleanUp()


class Dispatcher(_AbsFwService):
    """The dispatcher service as a framework thread reaches it: it records the messages it
    is handed and answers `answer`."""

    def __init__(self, answer=True):
        super().__init__(_ERblType.eFwDsprRbl)
        self.answer, self.got = answer, []

    def _DispatchMessage(self, msg_):
        self.got.append(msg_)
        return self.answer


class ErrLog:
    """An error log as the error callbacks read it: its impact, instance mutex and copy."""

    def __init__(self, impact=EI.eByFatalError, taskID=None, lock=True, cloneable=True):
        from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
        self.impact, self.taskID, self.cloneable = impact, taskID, cloneable
        self.mutex = _Mutex() if lock else None
        self.held = []

    def _LockInstance(self):
        if self.mutex is None:
            return None
        self.mutex.Take()
        self.held.append(True)
        return self.mutex

    @property
    def isPendingResolution(self):
        return self.impact >= EI.eByUserError

    @property
    def hasNoErrorImpact(self):
        return self.impact < EI.eByUserError

    def IsMyTaskError(self, myTID_):
        return myTID_ == self.taskID

    def Clone(self):
        if not self.cloneable:
            return None
        c = ErrLog(self.impact, self.taskID, lock=False)
        c.original = self
        return c

    def _UpdateErrorImpact(self, eErrImpact_):
        if eErrImpact_ == EI.eNIByFrcLinkage and self.impact == EI.eByAbortCmd:
            eErrImpact_ = EI.eNIByFrcLinkageDueAbortCmd
        self.impact = eErrImpact_
