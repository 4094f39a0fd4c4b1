"""Helpers of the error handler's tests: error entries, emblems, a lifecycle proxy and a
handler owner written in Python, as the framework tasks of the next layers are."""

import itertools
import threading

import qyrbelrte  # noqa: F401  (installs the short import roots)
from standins import FakeProxy
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.lc.vitalterms import _IVitalBroker  # noqa: F401  (the tests import it from here)
from _raz.fwssys.fwcore.logging.journalterms import _EErrorImpact as EI
from _raz.fwssys.fwcore.logging.journalterms import _ELogType as LT
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID as XC
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwssys.fwerrh.faultcatcher import _EFaultCatcherCBID as CB
from _raz.fwssys.fwerrh.faultcatcher import _FaultCatcher, _PcErrorBin, _PcFEBinTable  # noqa: F401
from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog, _FaultJournal
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey

R = _PcErrorBin._EErrBinOpResult
_uids = itertools.count(1000)


def text(key, *args):
    """The text of a text identifier, filled as the runtime fills it."""
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


def entry(task, fatal=False, impact="default", xrn=None, msg="failed", cls=None, lt=None):
    """A new error log entry of `task` with its own unique id; by default a user error with
    impact eByUserError, or a fatal error with impact eByFatalError (of log type `lt` when
    given)."""
    if cls is None:
        cls = _FatalLog if fatal else _FaultJournal
    if lt is None:
        lt = LT.FTL if fatal else LT.ERR
    e = cls(lt, taskName_=f"T{task}", taskID_=task, shortMsg_=msg, xrn_=xrn)
    e._Adapt(uniqueID_=next(_uids))
    if impact == "default":
        impact = EI.eByFatalError if fatal else EI.eByUserError
    if impact is not None:
        e._SetErrorImpact(impact)
    return e


def clone(e):
    c = e.Clone()
    assert c.isClone
    return c


def resolve(e, impact=EI.eNIByLogTypePrecedence):
    """The entry no longer waits for resolution (its impact is gone)."""
    e._UpdateErrorImpact(impact)
    return e


def codes(reports, source="plainjournalface"):
    """The error codes reported through one interface, in order."""
    return [r[2] for r in reports.all() if r[0] == source and r[2] != 0]


class Emblem:
    """The task badge as the handler reads it."""

    def __init__(self, tid=7, name=None, listener=False, head=False):
        self.dtaskUID = tid
        self.dtaskName = name if name is not None else f"T{tid}"
        self.hasForeignErrorListnerTaskRight = listener
        self.isCoreHead = head


class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode whose failure and shutdown answers the test sets."""

    ppass = 4711
    defaults = dict(shutdown=False, mode="normal", failure=False)


class Owner(_FaultCatcher):
    """A framework task as the handler sees it: its badge, run number, error record,
    state and, for the main service, the stored foreign fatal errors. The callback records
    its calls and answers `answer`."""

    _isInvalid = False
    _isInLcCeaseMode = False
    _lcCeaseTLB = None
    isFailed = False
    isCanceling = False

    def __init__(self, emblem=None, record="record", xrn=0, stored=None, answer=XC.eStopOrNOK):
        super().__init__()
        self.emblem = emblem if emblem is not None else Emblem()
        self.record, self.xrn, self.stored, self.answer = record, xrn, stored, answer
        self.aborting, self.running = False, True
        self.calls, self.updates = [], 0

    @property
    def jobEmblem(self):
        return self.emblem

    @property
    def xrNumber(self):
        return self.xrn

    @property
    def taskError(self):
        return self.record

    @property
    def isAborting(self):
        return self.aborting

    @property
    def isRunning(self):
        return self.running

    def _ProcErrorHandlerCallback(self, cbID_, **kwargs):
        self.calls.append((cbID_, kwargs))
        return self.answer

    def _GetStoredFFEsList(self):
        return self.stored

    def _UpdateSFFEsPS(self):
        self.updates += 1


def bound(emblem=None, proxy=True, **kw):
    """An owner whose handler is set up with its data mutex (and a lifecycle proxy)."""
    o = Owner(emblem, **kw)
    o.mutex = _Mutex()
    o._SetUpPcEH(o.mutex)
    assert o._isForeignErrorListener is not None
    if proxy:
        o.proxy = Proxy()
        o._PcSetVitalBroker(o.proxy)
    return o


def run_thread(fn, name="worker"):
    """Starts fn on a host thread; answers (thread, result box)."""
    box = {}

    def body():
        try:
            box["r"] = fn()
        except BaseException as e:  # noqa: BLE001  (the test looks at what escaped)
            box["e"] = e

    t = threading.Thread(target=body, name=name, daemon=True)
    t.start()
    return t, box
