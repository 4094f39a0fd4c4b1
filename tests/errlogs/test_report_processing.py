"""Report processing: error-log creation, the die exception, and what a new error log means
for the reporting task (impact, notified records, the exception raised into it)."""

import pytest

from errlogtools import EC, EI, LT, Emblem, ProxyInfo, Record, Store, TaskInfo, W, _FatalLog, _FaultJournal, _Mutex, jf, \
    jt, oec, qf
from standins import FakeProxy, noting
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID as PH
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID as CID
from _raz.fwssys.fwerrh.corefaultreporter import _CoreFaultReporter as R, _DieException
from qyrbelrte.api import ITaskException

pytestmark = pytest.mark.timeout(60)
OPT = jt._EJournalFaceOperationOption


@pytest.fixture
def target():
    saved = R._CoreFaultReporter__dieXcpTgt
    yield
    R._CoreFaultReporter__dieXcpTgt = saved


class Reporter(R):
    """Report processing with its store and proxy at hand."""


@pytest.fixture
def rp(target):
    r = Reporter()
    store = Store()
    assert r._RPSetUp(store) and r._CoreFaultReporter__pd is store
    proxy = FakeProxy(shutdown=False)
    r._PcSetVitalBroker(proxy)
    r.store, r.proxy = store, proxy
    yield r
    r.CleanUp()


def make(logType, msg="it failed", code=EC.VFE_00424, phase=None, uid=7):
    group = jt._LogUtil.GetLogTypeGroup(logType)
    e = R._CreateFaultJournal("T1", uid, group, logType, shortMsg_=msg, errCode_=code)
    e._Adapt(uniqueID_=500 + uid)
    if phase is not None:
        e._Adapt(eTaskExecPhaseID_=phase)
    return e


def process(rp, errLog, info, sub=None, **kw):
    """Runs report processing as the log manager does: one lock level held, the current
    task pending. Checks that everything handed over came back."""
    rp.store.LockApi()
    rp.store.SetPendingTaskID(7)
    rp.store.subSeqXcp = sub
    result = rp._RPProcessFaultJournal(errLog, info, kw.pop("bXtLog_", False), **kw)
    assert (rp.store.levels, rp.store.pendingTaskID, rp.store.subSeqXcp, info.cleanups) == (0, None, None, 1)
    return result


# ---- creation -----------------------------------------------------------------------------

@pytest.mark.parametrize("logType, group, kind", [
    (LT.WNG, LT.WNG, None),
    (LT.ERR, LT.ERR, _FaultJournal),
    (LT.XERR, LT.ERR, _FaultJournal),
    (LT.FTL_BU, LT.FTL, jf._JournalFaultBadUse),
    (LT.FTL, LT.FTL, jf._JournalFaultFatal),
    (LT.XFTL, LT.FTL, jf._JournalFaultFatal),
    (LT.FTL_NIY, LT.FTL, jf._JournalFaultNotImplemented),
])
def test_created_record_by_log_type(logType, group, kind, reports):
    e = R._CreateFaultJournal("T1", 7, group, logType, shortMsg_="s", longMsg_="l", errCode_=20005,
                              sysOpXcp_=ValueError("x"), xcpTraceback_="tb", xrn_=3)
    assert oec(reports) == []
    if kind is None:
        assert e is None
        return
    if kind is _FaultJournal:
        assert type(e) is _FaultJournal and e._causedBySystemException is None
    else:
        assert type(e) is _FatalLog and type(e._journalFaultEnclosedBy) is kind
        assert e._journalFaultEnclosedBy._enclosedFatalEntry is e
    assert (e.logType, e.errorCode, e.dtaskName, e.dtaskUID, e.shortMessage, e.longMessage, e.xrNumber) == (
        logType, 20005, "T1", 7, "s", "l", 3)


def test_created_system_operation_exception_keeps_its_cause():
    cause = qf._QyrBaseException(OSError("disk"), tb_="tb")
    e = R._CreateFaultJournal("T1", 7, LT.FTL, LT.XFTL_SOX, shortMsg_="io", sysOpXcp_=cause, xcpTraceback_="tb")
    assert type(e._journalFaultEnclosedBy) is jf._JournalFaultSystemOpXCP
    assert e.logType is LT.XFTL_SOX and e._causedBySystemException is not None


@pytest.mark.parametrize("group, logType", [(LT.ERR, LT.FTL), (LT.FTL, LT.FTL_NERR), (LT.XFTL, LT.XFTL)])
def test_fatal_type_that_cannot_be_made(group, logType, reports):
    assert R._CreateFaultJournal("T1", 7, group, logType) is None
    assert oec(reports) == ["VFE_00453"]


def test_set_up(rp, reports):
    other = R()
    assert other._RPSetUp(Store()) and R._CoreFaultReporter__dieXcpTgt is R._EDieExceptionTarget.eCoreHead
    assert other._RPSetUp(None) is False and oec(reports) == ["VFE_00436"] and other._CoreFaultReporter__pd is not None
    R._CoreFaultReporter__dieXcpTgt = R._EDieExceptionTarget.eRESERVED
    assert R()._RPSetUp(Store()) is False and oec(reports)[-1] == "VFE_00439"
    other.CleanUp()
    assert other._CoreFaultReporter__pd is None


# ---- the die exception --------------------------------------------------------------------

def test_die_exception_answers_from_its_log_exception():
    x = jf._JournalFaultFatal(shortMsg_="boom", taskID_=4, errCode_=EC.VFE_00424)
    x._enclosedFatalEntry._Adapt(uniqueID_=31)
    d = _DieException(enclLogXcp_=x)
    assert isinstance(d, qf._QyrFault) and d.xcpType is qf._EQyrXcpType.eDieException and d._isDieXcp
    assert (d.uniqueID, d.dtaskUID, d.shortMessage) == (31, 4, "boom")
    assert d._enclosedFatalEntry is x._enclosedFatalEntry and not d._DieException__isInvalid
    assert str(d) == d.ToString() == f"_DieException[31]\n\n{x.ToString()}"
    d.CleanUp()
    assert d._DieException__isInvalid and x.xcpType is None and d.ToString() is None
    d.CleanUp()


def test_die_exception_of_a_log_exception_cleaned_up_elsewhere():
    x = jf._JournalFaultBadUse(shortMsg_="boom")
    d = _DieException(enclLogXcp_=x)
    x.CleanUp()
    assert (d.shortMessage, d.uniqueID, d.dtaskUID, d.ToString()) == (None, None, None, None)


@pytest.mark.parametrize("obj", [None, ValueError("v"), qf._QyrFault(qf._EQyrXcpType.eDieException, "d")],
                         ids=["none", "host exception", "other kind"])
def test_refused_enclosed_exception(obj, release_off):
    with pytest.raises(SystemExit) as xi:
        _DieException(enclLogXcp_=obj)
    assert xi.value.args == (f"Bad enclosed exception objetc {type(obj).__name__}.",)


def test_refused_enclosed_exception_in_release_mode():
    d = _DieException()
    assert d._DieException__isInvalid and (d.shortMessage, d.uniqueID, d.dtaskUID, d.ToString()) == (None,) * 4


@pytest.fixture
def release_off():
    qf._QyrFault._DepInjection(None, False)
    try:
        yield
    finally:
        qf._QyrFault._DepInjection(None, True)


# ---- processing of a new error log --------------------------------------------------------

DIE, TASKX, NONE = "die exception", "task exception", "none"


def world(case, mtx):
    """The reporting task (and the framework's main task) of one case of the table."""
    head = None
    if case.get("head"):
        head = TaskInfo("MainTask", 1, Emblem(delegate=case.get("delegate", True), observer=case.get("observer", True)),
                        Record(**case.get("head_record", {})), mutex=mtx)
    cur = TaskInfo("T1", 7, Emblem(die=case.get("die", True)), Record(**case.get("record", {})), cid=CID.eXTask)
    return ProxyInfo(cur, head), cur, head


CASES = [
    # id, log type, phase, case, expected answer, impact afterwards, reports, notified (main, current)
    ("user error, no main task", LT.ERR, None, {}, NONE, EI.eByUserError, [], (0, 1)),
    ("user error, observing main task", LT.ERR, None, {"head": 1}, NONE, EI.eByUserError, [], (1, 1)),
    ("user error, main task not observing", LT.ERR, None, {"head": 1, "observer": False}, NONE, None,
     ["VFE_00458"], (0, 0)),
    ("fatal error of framework code", LT.FTL, PH.eRblRun, {}, DIE, EI.eByFatalError, [], (0, 1)),
    ("fatal error through the application API", LT.XFTL, PH.eRblRun, {"bXtLog_": True}, TASKX, EI.eByFatalError,
     [], (0, 1)),
    ("fatal error in application task code", LT.FTL_BU, PH.eXTaskRun, {}, TASKX, EI.eByFatalError, [], (0, 1)),
    ("fatal error, delegating main task", LT.FTL, None, {"head": 1}, DIE, EI.eByFatalError, [], (1, 1)),
    ("fatal error, main task not delegating", LT.FTL, None, {"head": 1, "delegate": False}, NONE, None,
     ["VFE_00456", "VFE_00458"], (0, 0)),
    ("fatal error, task not a die target", LT.FTL, None, {"die": False}, NONE, None, ["VFE_00455", "VFE_00457"],
     (0, 0)),
    ("fatal error, set error only", LT.FTL, None, {"journalFaceOpOption_": OPT.eSetErrorOnly}, NONE,
     EI.eByFatalError, [], (0, 1)),
    ("fatal error, set error only (keyword spelt lower-case)", LT.FTL, None,
     {"journalfaceOpOption_": OPT.eSetErrorOnly}, NONE, EI.eByFatalError, [], (0, 1)),
    ("fatal error, unhandled base exception", LT.FTL, None, {"bUnhandledQyrBaseXcp_": True}, NONE,
     EI.eByFatalError, [], (0, 1)),
    ("main task refuses", LT.FTL, None, {"head": 1, "head_record": {"answer": False}}, NONE,
     EI.eNIByProcessingFailure, [], (1, 0)),
    ("main task takes it without impact", LT.FTL, None,
     {"head": 1, "head_record": {"lower": EI.eNIByOwnerCondition}}, NONE, EI.eNIByOwnerCondition, [], (1, 0)),
    ("current task refuses", LT.ERR, None, {"record": {"answer": False}}, NONE, EI.eNIByProcessingFailure, [],
     (0, 1)),
]


@pytest.mark.parametrize("name, logType, phase, case, answer, impact, reported, notified", CASES,
                         ids=[c[0] for c in CASES])
def test_processing_table(name, logType, phase, case, answer, impact, reported, notified, rp, mtx, reports):
    case = dict(case)
    info, cur, head = world(case, mtx)
    e = make(logType, phase=phase)
    kw = {k: case.pop(k) for k in ("bXtLog_", "journalFaceOpOption_", "journalfaceOpOption_", "bUnhandledQyrBaseXcp_")
          if k in case}
    reports.clear()
    x = process(rp, e, info, **kw)
    assert oec(reports) == reported
    assert e.errorImpact is impact
    assert (len(head.taskError.told) if head else 0, len(cur.taskError.told)) == notified
    assert e._isShared is bool(head and notified[0])
    printed = [p for p, _ in rp.store.printed]
    kept = impact not in (None, EI.eNIByProcessingFailure)
    shown = (impact is EI.eByUserError and answer == NONE) or (e.logType._absValue >= LT.FTL and not kept)
    assert printed == ([e] if shown else [])  # a user error is printed, so is a fatal error no record keeps
    if answer == NONE:
        assert x is None
    elif answer == DIE:
        assert type(x) is _DieException and x._enclosedLogXcp is e._journalFaultEnclosedBy
        assert x.uniqueID == e.uniqueID and str(x).startswith(f"_DieException[{e.uniqueID}]\n\n")
    else:
        assert isinstance(x, ITaskException) and x.isDieException()
        assert (x.uniqueID, x.message, x.errorCode, x.callstack) == (e.uniqueID, "it failed", e.errorCode, e.callstack)
    assert rp.proxy.failures == []


def test_subsequent_exception_is_nested_into_the_answer(rp):
    info, cur, _ = world({}, None)
    e = make(LT.FTL)
    later = jf._JournalFaultImplError(shortMsg_="later error")
    x = process(rp, e, info, sub=later)
    assert type(x) is _DieException
    nested = x._enclosedLogXcp
    assert nested.isNestedErrorException and nested._nestedLogXcp is later and nested._enclosedFatalEntry is e


@pytest.mark.parametrize("how", ["set error only", "user error printed", "refused"])
def test_subsequent_exception_is_cleaned_up(how, rp):
    info, cur, _ = world({"record": {"answer": how != "refused"}}, None)
    later = jf._JournalFaultImplError(shortMsg_="later error")
    kw = {"journalFaceOpOption_": OPT.eSetErrorOnly} if how == "set error only" else {}
    assert process(rp, make(LT.FTL if how == "set error only" else LT.ERR), info, sub=later, **kw) is None
    assert later.xcpType is None


def test_subsequent_exception_is_let_go_when_the_log_has_no_impact(rp, mtx):
    info, _, _ = world({"head": 1, "head_record": {"lower": EI.eNIByOwnerCondition}}, mtx)
    later = jf._JournalFaultImplError(shortMsg_="later error")
    assert process(rp, make(LT.FTL), info, sub=later) is None
    assert later.xcpType is not None


class _XTskXcp(ITaskException):
    """An application task exception: report processing leaves it alone."""

    def __init__(self):
        super().__init__()
        self.cleanups = 0

    def CleanUp(self):
        self.cleanups += 1


@pytest.mark.parametrize("raised, wrapped", [
    (ValueError("callback broke"), True),
    (jf._JournalFaultBadUse(shortMsg_="log exception"), False),
    (_XTskXcp(), False),
], ids=["host exception", "runtime exception", "application task exception"])
def test_exception_in_an_error_callback_is_a_reported_failure(raised, wrapped, rp, reports):
    info, cur, _ = world({"record": {"raises": raised}}, None)
    e = make(LT.FTL)
    reports.clear()
    assert process(rp, e, info) is None
    assert e.errorImpact is EI.eNIByProcessingFailure
    fatal = [r for r in reports.all() if r[2] == "VFE_00448"]
    assert len(fatal) == 1 and ("callback broke" in fatal[0][3]) is wrapped
    assert rp.proxy.failures == [(CID.eXTask, e, cur._taskInst)]
    assert [p for p, _ in rp.store.printed] == [e]  # the fatal error itself is not lost either
    if isinstance(raised, qf._QyrFault):
        assert raised.xcpType is None  # cleaned up once reported
    elif isinstance(raised, _XTskXcp):
        assert raised.cleanups == 0


def test_exception_in_an_error_callback_of_a_task_without_component(rp, reports):
    info, cur, _ = world({"record": {"raises": ValueError("x")}}, None)
    cur._taskInst.cid = None
    reports.clear()
    assert process(rp, make(LT.ERR), info) is None
    assert [r[2] for r in reports.all() if r[2] in ("VFE_00448", "VFE_00444")] == ["VFE_00448", "VFE_00444"]
    assert rp.proxy.failures == []


def test_interrupt_in_an_error_callback_passes_after_the_release(rp):
    info, _, _ = world({"record": {"raises": KeyboardInterrupt()}}, None)
    rp.store.LockApi()
    rp.store.SetPendingTaskID(7)
    later = jf._JournalFaultImplError(shortMsg_="later")
    rp.store.subSeqXcp = later
    with pytest.raises(KeyboardInterrupt):
        rp._RPProcessFaultJournal(make(LT.FTL), info, False)
    assert (rp.store.levels, rp.store.pendingTaskID, rp.store.subSeqXcp, info.cleanups) == (0, None, None, 1)
    assert later.xcpType is None


def test_failing_evaluation_releases_everything(rp):
    class Broken(Emblem):
        def __init__(self):
            self.isAutoEnclosed = False

        @property
        def hasDieXcpTargetTaskRight(self):
            raise RuntimeError("badge broke")

    info, cur, _ = world({}, None)
    cur.jobEmblem = Broken()
    rp.store.LockApi()
    rp.store.SetPendingTaskID(7)
    with pytest.raises(RuntimeError, match="badge broke"):
        rp._RPProcessFaultJournal(make(LT.FTL), info, False)
    assert (rp.store.levels, rp.store.pendingTaskID, info.cleanups) == (0, None, 1)


@pytest.mark.parametrize("logType, reported", [(LT.FTL, ["VFE_00979"]), (LT.ERR, [])])
def test_auto_enclosed_thread(logType, reported, rp, reports):
    info, cur, _ = world({}, None)
    cur.jobEmblem.isAutoEnclosed = True
    e = make(logType)
    reports.clear()
    process(rp, e, info)
    assert oec(reports) == reported
    assert (e.errorImpact is None) is bool(reported)


def test_no_target_before_set_up(rp, reports):
    R._CoreFaultReporter__dieXcpTgt = None
    info, cur, _ = world({}, None)
    e = make(LT.FTL)
    reports.clear()
    assert process(rp, e, info, sub=jf._JournalFaultImplError(shortMsg_="s")) is None
    assert oec(reports) == ["VFE_00454"] and e.errorImpact is None and cur.taskError.told == []


def test_missing_log_exception_at_the_choice(rp, reports):
    info, _, _ = world({}, None)
    e = make(LT.FTL)
    e._journalFaultEnclosedBy._DetachEnclosedFatalEntry()
    reports.clear()
    assert process(rp, e, info) is None
    assert oec(reports) == ["VFE_00459"] and e.errorImpact is EI.eByFatalError


def test_shared_log_uses_the_main_tasks_mutex(rp, parked):
    from errlogtools import run_on_thread
    mtx = _Mutex()
    info, _, head = world({"head": 1}, mtx)
    e = make(LT.FTL)
    process(rp, e, info)
    assert e._isShared and e._LockInstance() is mtx
    t, out = run_on_thread(lambda: e.errorImpact)
    parked(mtx)
    mtx.Give()
    t.join(30)
    assert out["r"] is EI.eByFatalError



# (case, members of the error entry the processing must reach through the entry's class)
REPLACED_ENTRY = [
    ("observing main task", {"head": 1}, ["logType", "_SetErrorImpact", "hasNoErrorImpact"]),
    ("current task refuses", {"record": {"answer": False}}, ["logType", "_SetErrorImpact", "hasErrorImpact",
                                                             "_UpdateErrorImpact"]),
]


@pytest.mark.parametrize("name, case, members", REPLACED_ENTRY, ids=[c[0] for c in REPLACED_ENTRY])
def test_processing_calls_what_a_subclass_of_the_error_entry_replaces(name, case, members, rp, mtx):
    calls = []
    entry = noting(_FaultJournal, calls, *members)(LT.ERR, errCode_=EC.VFE_00424, taskName_="T1", taskID_=7,
                                                    shortMsg_="it failed")
    entry._Adapt(uniqueID_=507)
    info, cur, head = world(case, mtx)
    calls.clear()
    assert process(rp, entry, info) is None
    assert [m for m in members if m not in calls] == []
