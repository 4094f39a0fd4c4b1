"""Stand-ins for the run loop tests.

`Rbl(...)` makes a runnable class from the callbacks it defines; every callback records
its call on the runnable and answers what `rbl.answers[name]` says (a value, an exception
to raise, or a function of the runnable and the call's arguments); default True.
`make_task` builds a real framework task around such a runnable, with a lifecycle proxy
set, and `run` starts it on its own thread and joins it. `Monitor` is a lifecycle monitor
whose coordinated shutdown a test switches and whose cease records are real.
"""

import time

import qyrbelrte  # noqa: F401
from standins import FakeAgent, FakeConfig, FakeConn, FakeProxy
from threadkit import Worker
from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobkit import (_ERblType, _ERunProgressID, _ETaskApiContextID,  # noqa: F401
                                               _ETaskXPhaseID)
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState, _LcCeaseTLB
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID
from _raz.fwssys.fwmsg.msg.coreletterface import _ICoreLetter, _ICoreLetterHeader

ES = _JobCondition._EState
X = _EExecutionCmdID
K = _ERblType
P = _ERunProgressID
AC = _ETaskApiContextID
CS = _ELcCeaseTLBState
MODE = _ELcOperationModeID

RUN, SETUP, TEARDOWN = "_RunExecutable", "_SetUpExecutable", "_TearDownExecutable"
XMSG, XQUEUE, IMSG = "_ProcessExternalMsg", "_ProcessExternalQueue", "_ProcessInternalMsg"
PROGRESS, PREP, CEASE, FWCEH = "_OnRunProgressNotification", "_PrepareCeasing", "_RunCeaseIteration", \
    "_ProcFwcErrorHandlerCallback"

WAIT = 20  # seconds: the bound of every wait of these tests


def _callback(name):
    def cb(self, *args):
        self.calls.append((name,) + args)
        answer = self.answers.get(name, True)
        if isinstance(answer, BaseException):
            raise answer
        if callable(answer):
            return answer(self, *args)
        return answer
    cb.__name__ = name
    return cb


def Rbl(*callbacks, **attrs):
    """A runnable class that defines `callbacks` (and `attrs`)."""
    ns = {name: _callback(name) for name in callbacks}
    ns.update(attrs)
    cls = type("Rbl", (_AbsRunnable,), ns)
    base_init = cls.__init__

    def __init__(self, kind=K.eFwRbl, periodMS=0, ceaseMS=None, **kw):
        self.calls = []
        self.answers = {}
        card = _JobTimeSheet(runPhaseFreqMS_=periodMS, cceaseFreqMS_=ceaseMS)
        base_init(self, kind, txCard_=card, **kw)
    cls.__init__ = __init__
    return cls


def names(rbl):
    """The callbacks called, in order (run progress as its value)."""
    return [c[1] if c[0] == PROGRESS else c[0] for c in rbl.calls]


class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode; a test switches its answers."""

    defaults = dict(shutdown=False, mode=MODE.eLcNormal, operable=True, coreOperable=True, failure=False,
                    compFailure=False, stateSet=True)


def make_task(rbl, proxy=None, **kw):
    """A framework task around `rbl` with a lifecycle proxy (a new one when not given)."""
    task = _CoreJob(rbl_=rbl, **kw)
    assert task.isValid, "construction refused"
    task._PcSetVitalBroker(proxy if proxy is not None else Proxy())
    return task


def start(task):
    """Starts `task` on its own thread; answers the start's answer once the hand-off came."""
    sem = _BinarySemaphore()
    answer = task.StartTask(sem)
    if answer:
        assert sem.TakeWait(timeout_ms(WAIT * 1000)), "start hand-off never came"
    return answer


def run(task):
    """Starts `task`, waits for its end and answers its end state."""
    assert start(task)
    assert task.JoinTask(timeout_ms(WAIT * 1000)), "task did not end"
    return task.dJobConditionID


def text(key, *args):
    """The text of a text identifier, filled as the runtime fills it."""
    from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


def timeout_ms(ms):
    return _Timeout.CreateTimeoutMS(ms)


def wait_until(cond, what="condition"):
    deadline = time.monotonic() + WAIT
    while not cond():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.001)


class Caller(Worker):
    """Runs `fn` on a thread of its own; `join` waits for it and answers its result."""

    join_timeout = WAIT


# ---- messages --------------------------------------------------------------------------

class Message:
    """A framework message as the queue processing reads it."""

    def __init__(self, uid, api=False, log=None):
        self.uniqueID = uid
        self.isQyrMsg = api
        self.log = log if log is not None else []

    def AttachPayload(self, pld_):
        return None

    def CleanUp(self):
        self.log.append(("cleanup", self.uniqueID))


class _ApiHeader(_ICoreLetterHeader):
    isValid = True


class ApiMessage(_ICoreLetter):
    """An application-level framework message, which reaches the callback in a facade."""

    isValid = True
    isQyrMsg = True

    def __init__(self, uid, log=None):
        super().__init__()
        self.uid, self.hdr = uid, _ApiHeader()
        self.log = log if log is not None else []

    uniqueID = property(lambda self: self.uid)
    header = property(lambda self: self.hdr)

    def AttachPayload(self, pld_):
        return None

    def CleanUp(self):
        self.log.append(("cleanup", self.uid))


def cleaned_up(entry):
    """Whether a queue entry has been cleaned up (it lets go of its dumps)."""
    return entry._ARBackJournalItem__dm is None


class Dispatcher:
    """The dispatcher runnable as the runnables and queue entries reach it: it rebuilds
    the messages it was given and answers filter registrations with `accept`."""

    def __init__(self, running=True, accept=True):
        self.isRunning = running
        self.accept = accept
        self.messages = {}
        self.entries = {}
        self.filters = []

    def _DeserializeMsg(self, bXMsg_, msgUID_, msgDump_, pldDump_=None, bCustomPL_=None, customDesCB_=None):
        return self.messages.get(msgUID_)

    def _RegisterAgentDispatchFilter(self, relaySieve_, dispAgent_, callback_=None):
        self.filters.append(relaySieve_)
        return self.accept

    def _DeregisterAgentDispatchFilter(self, relaySieve_, dispAgent_, callback_=None):
        return True


def push(rbl, disp, *uids, api=False, log=None):
    """Queues one entry per unique id in the runnable's external queue; answers the messages
    (the entries are kept in `disp.entries`)."""
    msgs = []
    for uid in uids:
        msg = ApiMessage(uid, log=log) if api else Message(uid, log=log)
        disp.messages[uid] = msg
        entry = _AbsRunnable._ARBackJournalItem(api, uid, b"dump")
        disp.entries[uid] = entry
        assert rbl._xqueue.PushNowait(entry)
        msgs.append(msg)
    return msgs


# ---- lifecycle monitor -----------------------------------------------------------------

class Shutdown:
    """The phase of a coordinated shutdown as the cease record asks it."""

    def __init__(self, isShutdown=False):
        self.isShutdown = isShutdown


class StaticRecord:
    def __init__(self, badge):
        self.jobEmblem = badge


class Record:
    def __init__(self, dyn):
        self.lcDynamicTLB = dyn


class Monitor:
    """A lifecycle monitor: one dynamic record per task, real cease records whose gates a
    test opens; the coordinated shutdown is switched by attributes."""

    isValid = True
    _isDummyMonitor = False

    def __init__(self, enabled=False, running=False, byMR=True):
        from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcDynamicTLB
        self._dyn = _LcDynamicTLB
        self._isCsdsEnabled = enabled
        self._isCsdsRunning = running
        self._isCsdsShutdownGateOpened = False
        self._isCsdsManagedByMR = byMR
        self._hpDivAC = Shutdown()
        self.records = {}
        self.cease = {}

    def _CreateTLB(self, tskInst_, tskBadg_, xcard_, bRUzar_):
        rec = Record(self._dyn(StaticRecord(tskBadg_)))
        self.records[tskBadg_.dtaskUID] = rec
        return rec

    def _CreateCeaseTLB(self, taskID_, md_, bEnding_):
        ctlb = _LcCeaseTLB(self.records[taskID_].lcDynamicTLB.lcStaticTLB, md_, bEnding_)
        self.cease[taskID_] = ctlb
        return ctlb


# ---- application tasks -----------------------------------------------------------------

def AppConfig(taskID=501234, rc=False, sync=False):
    """The configuration of an asynchronous application task: its booked id and kind."""
    return FakeConfig(_bookedTaskID=taskID, isRcTask=rc, isSyncTask=sync, isExternalQueueBlocking=None)


def app_conn(config=None):
    """The connection of an application task whose agent is attached; it takes the
    framework task offered to it unless `accept` is set false."""
    config = config if config is not None else AppConfig()
    return FakeConn(_utAgent=FakeAgent(taskConfig=config, isAttachedToFW=True), _taskConfig=config, accept=True)


class Bookmarks:
    """A requesting task as the start, stop and join see it: its bookmark and every change."""

    def __init__(self, initial):
        self.fwApiBookmarkID = initial
        self.changes = []

    def _SetFwApiBookmark(self, eFwApiBookmarkID_):
        self.changes.append(eFwApiBookmarkID_)
        self.fwApiBookmarkID = eFwApiBookmarkID_
