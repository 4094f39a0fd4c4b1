"""Stand-ins around a framework thread: a lifecycle proxy whose answers the test sets and
which records the reports it gets, an application task with its configuration, agent and
connection, a dispatcher service, error logs, and helpers that start and end threads."""

import threading

import qyrbelrte  # noqa: F401  (installs the short import roots)
from jobreset import kept_dispatch_refs  # noqa: F401  (re-exported for the module fixtures)
from standins import By, FakeAgent, FakeConfig, FakeConn, FakeProxy
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblType
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID as Mode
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


def _main_task_booked(flag):
    """The main application task counts as started (stopped) once its start (stop) was
    reported, as the lifecycle books it."""
    return By(lambda proxy: any(c == _ELcCompID.eMainXTask and f is flag for c, f, _ in proxy.states))


class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode unless told otherwise; a component counts as failed
    when `compFailure` says so or once its failure was notified."""

    ppass = 4711
    defaults = dict(mode=Mode.eLcNormal, shutdown=False, operable=True, coreOperable=True, failure=False,
                    compFailure=By(FakeProxy.notified), mainStarted=_main_task_booked(True),
                    mainStopped=_main_task_booked(False), mainFailed=False, stateSet=True)


def Config(taskID=501001, sync=False, main=False, setup=True, teardown=True, rc=False):
    """An application task's configuration (flags of the task configuration, booked ids of
    its extension)."""
    return FakeConfig(isSyncTask=sync, isMainTask=main, isSetupPhaseEnabled=setup, isTeardownPhaseEnabled=teardown,
                      isRcTask=rc, _bookedTaskID=taskID, _bookedTaskIndex=taskID - 501000,
                      isInternalQueueEnabled=False, isExternalQueueEnabled=False)


def Conn(inst, config, card=None, accept=True):
    """The connection of an application task: its card, configuration and attached agent;
    it takes the framework thread it is offered unless `accept` is false."""
    agent = FakeAgent(isAttachedToFW=True, taskConfig=config, _xtInst=inst, _xUnit=("unit", inst))
    return FakeConn(_utAgent=agent, _taskConfig=config, accept=accept,
                    _xCard=_JobTimeSheet(runPhaseFreqMS_=0) if card is None else card)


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


def stop_refused_during_hand_off(thrd, tst, reports, go):
    """Starts `thrd` while the test holds its task-state mutex `tst`: the new thread waits
    for the mutex, so its hand-off and state stay pending and a stop is refused; then lets
    it go (`go`: the target's release) and joins it."""
    sem = _BinarySemaphore()
    assert tst.Take()
    try:
        assert thrd.StartTask(sem)
        assert thrd._CoreWorker__startStopSem is sem
        assert not thrd.StopTask() and codes(reports) == ["VFE_00218"]
        assert thrd.dJobConditionID is ST.ePendingRun
    finally:
        tst.Give()
    assert sem.TakeWait(_timeout(WAIT * 1000))
    go.set()
    assert thrd.JoinTask(_timeout(WAIT * 1000))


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

    def _RunExecutable(self):
        return True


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
