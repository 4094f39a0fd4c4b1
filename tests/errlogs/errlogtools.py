"""Helpers of the error log, report processing and log manager tests."""

import threading

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging.journalitem import _JournalItem
from _raz.fwssys.fwerrh import qyrfault as qf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwssys.fwerrh.logs import journalfault as jf
from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog, _FaultJournal
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey as W

LT = jt._ELogType
EI = jt._EErrorImpact
ANON = jt._LogErrorCode._GetAnonymousErrorCode()
INVALID = jt._LogErrorCode._GetInvalidErrorCode()


def text(key, *args):
    """The text of a text identifier, filled as the runtime fills it."""
    return _CoreWordingVault.GetText(key).format(*args)


def oec(reports):
    """The codes of the internal fatal reports received so far."""
    return [r[2] for r in reports.all() if r[1] == "_LogOEC(fatal)"]


class Task:
    """A framework task as an error log sees it."""

    def __init__(self, name="T1", uid=7, valid=True):
        self.dtaskName, self.dtaskUID, self.isValid = name, uid, valid


def run_on_thread(fn, timeout=30):
    """Starts fn on another thread; answers the thread and a dict that gets its result."""
    out = {}

    def body():
        try:
            out["r"] = fn()
        except BaseException as e:  # noqa: BLE001  (the test looks at what escaped)
            out["e"] = e

    t = threading.Thread(target=body, daemon=True)
    t.start()
    return t, out


__all__ = ["ANON", "EC", "EI", "INVALID", "LT", "Task", "W", "_FatalLog", "_FaultJournal", "_JournalItem", "_Mutex",
           "jf", "jt", "oec", "qf", "run_on_thread", "text"]


# ---- a task world as report processing and the log manager see it -------------------------

class Emblem:
    """A task's badge: the rights that report processing reads."""

    def __init__(self, die=True, delegate=True, observer=True, auto=False):
        self.hasDieXcpTargetTaskRight = die
        self.hasDieExceptionDelegateTargetTaskRight = delegate
        self.hasErrorObserverTaskRight = observer
        self.isAutoEnclosed = auto


class Record:
    """A task error record: takes (or refuses) every error log it is told of.

    `answer` is what `_OnErrorNotification` answers; `lower` lowers the log's impact first,
    `raises` raises it instead of answering."""

    def __init__(self, answer=True, lower=None, raises=None):
        self.answer, self.lower, self.raises = answer, lower, raises
        self.told = []
        self.current = None
        self.cleared = 0

    def _OnErrorNotification(self, errLog_):
        self.told.append(errLog_)
        if self.raises is not None:
            raise self.raises
        if self.lower is not None:
            errLog_._UpdateErrorImpact(self.lower)
        if self.answer:
            self.current = errLog_
        return self.answer

    @property
    def _currentErrorEntry(self):
        return self.current

    @property
    def currentErrorUniqueID(self):
        return None if self.current is None else self.current.uniqueID

    @property
    def isFatalError(self):
        return self.current is not None and self.current.isFatalError

    def ClearError(self):
        self.cleared += 1
        self.current = None


class FwTask(Task):
    """A framework task: its lifecycle component id."""

    def __init__(self, name="T1", uid=7, cid=None):
        super().__init__(name, uid)
        self.cid = cid

    def GetLcCompID(self):
        return self.cid


class TaskInfo:
    """What a snapshot tells of one task."""

    def __init__(self, name="T1", uid=7, emblem=None, record=None, mutex=None, cease=False, phase=None, xrn=None,
                 driving=False, conn=None, cid=None):
        self.dtaskName, self.dtaskUID = name, uid
        self.jobEmblem = emblem if emblem is not None else Emblem()
        self.taskError = record if record is not None else Record()
        self._errorImpactSyncMutex = mutex
        self.isInLcCeaseMode = cease
        self.taskXPhase = phase
        self.xrNumber = xrn
        self.isDrivingXTask = driving
        self.utConn = conn
        self._taskInst = FwTask(name, uid, cid)

    @property
    def isAutoEnclosed(self):
        return self.jobEmblem.isAutoEnclosed


class ProxyInfo:
    """A snapshot of the calling task and the framework's main task; counts its clean-ups."""

    def __init__(self, cur=None, head=None):
        self.curTaskInfo, self.coreHeadInfo = cur, head
        self.cleanups = 0

    def CleanUp(self):
        self.cleanups += 1


class Store:
    """The log manager's data as report processing uses it: lock levels, pending task id,
    subsequent exception and printed lines."""

    def __init__(self):
        self.levels = 0
        self.pendingTaskID = None
        self.subSeqXcp = None
        self.printed = []

    def LockApi(self):
        self.levels += 1

    def UnlockApi(self, bFullUnlock_=False):
        assert self.levels > 0, "a level given back that was never taken"
        self.levels = 0 if bFullUnlock_ else self.levels - 1

    def SetPendingTaskID(self, tid_):
        self.pendingTaskID = tid_

    def LMPrint(self, buf_, color_=None):
        self.printed.append((buf_, color_))


__all__ += ["Emblem", "FwTask", "ProxyInfo", "Record", "Store", "TaskInfo"]
