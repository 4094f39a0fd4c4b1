"""The log manager's dispatch of a log request: refusals, the level filter, print-only and
compact requests, and the endings of an error (error stage, pending error, direct handling,
report processing) by log type, release mode and who logs."""

import re
import threading

import pytest

from errlogtools import EI, LT, W, oec, qf, run_on_thread, text
from hubworld import CID, LL, OPT, C, Context, enclosing, make_world  # noqa: F401  (fixture)
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwerrh.corefaultreporter import _DieException
from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog, _FaultJournal
from qyrbelrte.api import ITaskException

pytestmark = pytest.mark.timeout(60)

CONTEXTS = {
    "no information": lambda: None,
    "task": Context,
    "auto-enclosed task": lambda: Context(auto=True),
    "ceasing task": lambda: Context(cease=True),
    "main task ceasing": lambda: Context(head=True),
    "main task running": lambda: Context(head=False),
}


def outcome(w, ctx, logType, release_msg="the request"):
    """What one request did: printed (its message seen), counted (under its group), the
    answer's kind, whether the lifecycle and the task's error record were told."""
    group = logType if logType in (LT.INF, LT.ERR, LT.FTL) else {LT.XERR: LT.ERR, LT.XFTL: LT.FTL}[logType]
    before = w.counts(group)[0]
    answer = w.log(logType, release_msg)
    printed = any(release_msg in t for t, _ in w.printed.take())
    counted = w.counts(group)[0] - before
    told = None if ctx is None or not ctx.infos else any(i.curTaskInfo.taskError.told for i in ctx.infos)
    kind = None if answer is None else (ITaskException if isinstance(answer, ITaskException) else type(answer))
    return printed, counted, kind, bool(w.proxy.failures), told


def total_count(w):
    return sum(w.store.counter.values())


# (who logs, log type, release mode) -> (printed, counted, answer, lifecycle told, task record told)
@pytest.mark.parametrize("who, logType, release, want", [
    # No lifecycle information: a non-error is still made, counted and printed; an error is
    # only printed by the plain front, which holds framework lines back in release mode.
    ("no information", LT.INF, False, (True, 1, None, False, None)),
    ("no information", LT.ERR, False, (True, 0, None, False, None)),
    ("no information", LT.FTL, False, (True, 0, None, False, None)),
    ("no information", LT.ERR, True, (False, 0, None, False, None)),
    ("no information", LT.XERR, True, (True, 0, None, False, None)),
    # A task: errors go to report processing; a user error is printed there, a fatal error
    # answers the exception for the task instead.
    ("task", LT.INF, True, (True, 1, None, False, None)),  # made before the proxy is asked
    ("task", LT.ERR, False, (True, 1, None, False, True)),
    ("task", LT.XERR, True, (True, 1, None, False, True)),
    ("task", LT.FTL, False, (False, 1, _DieException, False, True)),
    ("task", LT.FTL, True, (False, 1, _DieException, False, True)),
    ("task", LT.XFTL, False, (False, 1, ITaskException, False, True)),
    ("main task running", LT.FTL, False, (False, 1, _DieException, False, True)),
    # Auto-enclosed: a user error is processed (its answer dropped); a fatal error is
    # handled at once: printed, and the lifecycle told.
    ("auto-enclosed task", LT.ERR, False, (True, 1, None, False, True)),
    ("auto-enclosed task", LT.FTL, False, (True, 1, None, True, False)),
    ("auto-enclosed task", LT.XFTL, True, (True, 1, None, True, False)),
    # Ceasing (the task or the main task): every error is handled at once.
    ("ceasing task", LT.ERR, False, (True, 1, None, False, False)),
    ("ceasing task", LT.FTL, True, (True, 1, None, True, False)),
    ("main task ceasing", LT.XERR, False, (True, 1, None, False, False)),
    ("main task ceasing", LT.FTL, False, (True, 1, None, True, False)),
])
def test_dispatch_table(who, logType, release, want, make_world):
    ctx = CONTEXTS[who]()
    w = make_world(release=release, context=ctx)
    assert outcome(w, ctx, logType) == want
    assert w.store.pendingTaskID is None and w.store._JournalHubStore__nl == 0


@pytest.mark.parametrize("logType", [LT.ERR, LT.FTL, LT.XFTL])
def test_thread_being_enclosed_is_printed_plainly(logType, make_world):
    ctx = Context()
    w = make_world(context=ctx)
    with enclosing():
        printed, counted, kind, lc, _ = outcome(w, ctx, logType)
    assert (printed, counted, kind, lc, ctx.infos) == (True, 0, None, False, [])  # the proxy is not asked


def test_thread_being_enclosed_goes_on_with_an_option_above_set_error_only(make_world):
    ctx = Context()
    w = make_world(context=ctx)
    with enclosing():
        log = w.log(LT.ERR, "kept", opt=OPT.eCreateLogOnlyByAbortCmd)
    # The error stage made the log without asking for the task's snapshot.
    assert type(log) is _FaultJournal and log.shortMessage == "kept" and ctx.infos == []
    assert w.counts(LT.ERR) == [1]


# (log type, framework level, user level, kept): application-API types follow the user level
@pytest.mark.parametrize("logType, fw, user, kept", [
    (LT.INF, LL.eWarning, LL.eTrace, False),
    (LT.WNG, LL.eWarning, LL.eFatal, True),
    (LT.XINF, LL.eTrace, LL.eWarning, False),
    (LT.XWNG, LL.eFatal, LL.eWarning, True),
    (LT.ERR, LL.eFatal, LL.eTrace, False),
    (LT.XERR, LL.eFatal, LL.eTrace, True),
])
@pytest.mark.parametrize("opt", [None, OPT.ePrintXcpOnly])
def test_level_filter(logType, fw, user, kept, opt, make_world, reports):
    w = make_world(fw=fw, user=user, context=Context())
    total = total_count(w)
    assert w.log(logType, "filtered?", opt=opt) is None
    assert any("filtered?" in t for t, _ in w.printed.take()) is kept
    assert (total_count(w) > total) is (kept and opt is None)
    assert oec(reports) == []


class Msg:
    def __str__(self):
        return "text\nof an object"


@pytest.mark.parametrize("logType", [LT.INF, LT.FTL, LT.XERR])
def test_print_only_is_one_red_line(logType, make_world):
    w = make_world(context=Context())
    total = total_count(w)
    assert w.log(logType, Msg(), opt=OPT.ePrintXcpOnly) is None
    [(line, color)] = w.printed.take()
    stamp = re.match(r"\[(\d\d:\d\d:\d\d\.\d{3})\]", line).group(1)
    assert line == text(W.eJournalHub_AddLog_FmtStr_01, stamp, threading.current_thread().name, "text\nof an object")
    assert color == C.RED
    assert total_count(w) == total and w.store._JournalHubStore__al == []


def test_print_only_line_names_the_calling_thread(make_world):
    w = make_world(context=Context())
    t = threading.Thread(target=lambda: w.log(LT.WNG, "from there", opt=OPT.ePrintXcpOnly), name="Printer-7")
    t.start()
    t.join(30)
    assert not t.is_alive()
    [(line, _)] = w.printed.take()
    assert line.endswith("[Printer-7] from there")


@pytest.mark.parametrize("keyword", ["journalFaceOpOption_", "journalfaceOpOption_"])
def test_option_keyword_in_either_spelling(keyword, make_world):
    w = make_world(context=Context())
    assert w.hub._AddLog(LT.INF, "said once", **{keyword: OPT.ePrintXcpOnly}) is None
    [(line, color)] = w.printed.take()
    assert line.endswith("said once") and color == C.RED


def test_option_under_both_spellings_is_refused(make_world):
    w = make_world(context=Context())
    with pytest.raises(TypeError, match="multiple values"):
        w.hub._AddLog(LT.INF, "m", journalFaceOpOption_=OPT.eDontCare, journalfaceOpOption_=OPT.ePrintXcpOnly)
    assert w.printed.take() == []


def _not_a_base_exception():
    return ValueError("plain")


class _NoID(qf._QyrBaseException):
    uniqueID = property(lambda self: None)


def _base_exception_without_id():
    return _NoID(ValueError("no id"))


@pytest.mark.parametrize("logType, unh, code", [
    (LT.ERR, _not_a_base_exception, "VFE_00442"),
    (LT.ERR, _base_exception_without_id, "VFE_00442"),
    (60, None, "VFE_00443"),
    ("ERR", None, "VFE_00443"),
    (60, _not_a_base_exception, "VFE_00442"),  # the exception is checked first
])
def test_refused_requests(logType, unh, code, make_world, reports):
    w = make_world(context=Context())
    total = total_count(w)
    pjf._SetVSystemExitStatus(True)
    try:
        # The system-exit mode goes off before the refusal's fatal report could raise.
        assert w.hub._AddLog(logType, "refused", unhQyrBaseXcp_=None if unh is None else unh()) is None
        assert pjf._IsVSystemExitEnabled() is False
    finally:
        pjf._SetVSystemExitStatus(False)
    assert oec(reports) == [code]
    assert total_count(w) == total


def test_manager_without_store_ignores_every_request(make_world, reports):
    w = make_world(context=Context())
    refused = type(w.hub)(w.proxy, w.hub._JournalHub__d.logConf)  # a second manager: refused
    assert refused.isValid is False and oec(reports) == ["VFE_00437"]
    reports.clear()
    w.printed.take()
    pjf._SetVSystemExitStatus(True)
    try:
        assert refused._AddLog(LT.FTL, "lost", unhQyrBaseXcp_=1) is None
        assert pjf._IsVSystemExitEnabled() is True
    finally:
        pjf._SetVSystemExitStatus(False)
    assert oec(reports) == [] and w.printed.take() == []


@pytest.mark.parametrize("logType, kind", [(LT.ERR, _FaultJournal), (LT.FTL, _FatalLog)])
def test_error_stage_answer_is_handed_back(logType, kind, make_world):
    ctx = Context()
    w = make_world(context=ctx)
    log = w.log(logType, "made only", opt=OPT.eCreateLogOnlyByAbortCmd)
    assert type(log) is kind and log.shortMessage == "made only"
    assert w.store._JournalHubStore__nl == 0 and w.store.pendingTaskID is None and not w.proxy.failures


# ---- pending error and first fatal log ----------------------------------------------------

def test_errors_while_the_tasks_error_is_pending(make_world):
    ctx = Context()
    w = make_world(context=ctx)
    w.store.SetPendingTaskID(7)  # the task's own error is in report processing
    assert w.log(LT.FTL, "second fatal") is None
    sub = w.store.subSeqXcp
    assert sub is not None and sub._enclosedFatalEntry.shortMessage == "second fatal"
    assert not any("second fatal" in t for t, _ in w.printed.take())
    assert w.log(LT.ERR, "then an error") is None
    assert any("then an error" in t for t, _ in w.printed.take())
    assert w.store.pendingTaskID == 7 and w.store.subSeqXcp is sub and not w.proxy.failures
    assert not any(i.curTaskInfo.taskError.told for i in ctx.infos)
    assert w.store._JournalHubStore__nl == 0 and all(i.cleanups == 1 for i in ctx.infos)


def test_first_fatal_log_is_kept_until_it_is_no_longer_valid(make_world):
    w = make_world(context=Context())
    w.log(LT.FTL, "first")
    first = w.store.firstFatalLog
    assert type(first) is _FatalLog and first.shortMessage == "first" and first._isClone
    w.log(LT.FTL, "second")
    assert w.store.firstFatalLog is first
    first.CleanUp()
    w.log(LT.FTL, "third")
    assert w.store.firstFatalLog.shortMessage == "third"


# ---- direct handling ------------------------------------------------------------------------

@pytest.mark.parametrize("lc_failed, comp_failed", [(True, False), (False, True)])
def test_direct_fatal_error_is_printed_whatever_the_lifecycle_state(lc_failed, comp_failed, make_world):
    w = make_world(context=Context(auto=True))
    w.proxy.failure, w.proxy.compFailure = lc_failed, comp_failed
    assert w.log(LT.FTL, "late fatal") is None
    assert any("late fatal" in t for t, _ in w.printed.take())
    assert w.proxy.failures == []
    assert w.store.firstFatalLog.shortMessage == "late fatal"


def test_direct_fatal_error_tells_the_lifecycle(make_world):
    ctx = Context(cease=True, cid=CID.eFwSrv)
    w = make_world(context=ctx)
    w.store.subSeqXcp = None
    assert w.log(LT.FTL, "ceasing fatal") is None
    [(cid, err, task)] = w.proxy.failures
    assert cid == CID.eFwSrv and task is ctx.infos[0].curTaskInfo._taskInst
    assert err.shortMessage == "ceasing fatal" and err.errorImpact == EI.eByFatalError
    assert any("ceasing fatal" in t for t, _ in w.printed.take())


def test_direct_fatal_error_of_a_task_without_component(make_world, reports):
    w = make_world(context=Context(auto=True, cid=None))
    assert w.log(LT.FTL, "whose?") is None
    assert oec(reports) == ["VFE_00444"] and w.proxy.failures == []
    assert any("whose?" in t for t, _ in w.printed.take())
    assert w.store._JournalHubStore__nl == 0 and w.store.subSeqXcp is None


def test_lifecycle_is_told_after_the_api_lock_is_given_back(make_world):
    """The proxy may wait for another thread that logs an error meanwhile."""
    w = make_world(context=Context(cease=True))
    other = {}

    def on_failure():
        t, other["out"] = run_on_thread(lambda: w.log(LT.ERR, "meanwhile"))
        t.join(20)
        other["done"] = not t.is_alive()
        other["level"] = w.store._JournalHubStore__nl

    w.proxy.on_failure = on_failure
    w.log(LT.FTL, "first")
    assert other["done"] and other["level"] == 0 and "e" not in other["out"]
    assert any("meanwhile" in t for t, _ in w.printed.take())


def test_exception_of_the_lifecycle_leaves_nothing_held(make_world):
    w = make_world(context=Context(auto=True))

    def boom(*a, **k):
        raise RuntimeError("proxy broke")

    w.proxy._PxyHasLcCompAnyFailureState = boom
    with pytest.raises(RuntimeError, match="proxy broke"):
        w.log(LT.FTL, "fatal")
    assert w.store._JournalHubStore__nl == 0 and w.store.subSeqXcp is None
    t, out = run_on_thread(lambda: w.log(LT.ERR, "next"))  # another thread gets the lock
    t.join(20)
    assert not t.is_alive() and "e" not in out


# ---- the pending task id without lifecycle information -------------------------------------

def test_own_pending_id_is_cleared_before_a_plain_print(make_world):
    w = make_world(context=None)
    w.store.SetPendingTaskID(5)
    assert w.log(LT.ERR, "plain", opt=OPT.eSetErrorOnly) is None
    assert w.store.pendingTaskID is None
    assert any("plain" in t for t, _ in w.printed.take())


def test_pending_id_of_another_thread_is_left_alone(make_world):
    w = make_world(context=None)
    t, out = run_on_thread(lambda: w.store.SetPendingTaskID(5))
    t.join(20)
    assert not t.is_alive() and w.log(LT.ERR, "plain") is None
    assert w.store.pendingTaskID == 5


def test_error_in_processing_keeps_its_pending_id(make_world):
    """While one thread's error is in report processing, another thread's plain request
    neither clears its pending id nor waits for it."""
    ctx = Context()
    w = make_world(context=ctx)
    inside, leave = threading.Event(), threading.Event()
    seen = {}

    class Holding:
        told = []

        def _OnErrorNotification(self, errLog_):
            seen["pending"] = w.store.pendingTaskID
            inside.set()
            leave.wait(20)
            return True

        _currentErrorEntry = None

    main = threading.current_thread()

    def info():  # none for the test's own thread
        if threading.current_thread() is main:
            return None
        i = ctx()
        i.curTaskInfo.taskError = Holding()
        return i

    w.proxy.context = info
    t, out = run_on_thread(lambda: w.log(LT.ERR, "in processing"))
    try:
        assert inside.wait(20)
        assert w.log(LT.ERR, "plain meanwhile") is None
        assert w.store.pendingTaskID == 7
    finally:
        leave.set()
        t.join(20)
    assert not t.is_alive() and "e" not in out and seen["pending"] == 7
    assert w.store.pendingTaskID is None
