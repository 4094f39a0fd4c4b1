"""The fatal log: construction, call stack text, clean-up permission and sharing, forced
clean-up, clones and equality."""

import traceback

import pytest

from errlogtools import EC, EI, LT, Task, W, _FatalLog, _FaultJournal, jf, oec, qf, text

pytestmark = pytest.mark.timeout(60)

SUFFIX = text(W.eLogMsg_FaultJournal_TID_006)


def host_xcp():
    return qf._QyrBaseException(ValueError("disk"), tb_="tb", taskID_=3)


# ---- construction -------------------------------------------------------------------------

def test_plain_fatal_log(reports):
    e = _FatalLog(LT.FTL_BU, EC.VFE_00431, "T", 4, "short")
    assert e.isValid and oec(reports) == []
    assert (e._causedBySystemException, e._journalFaultEnclosedBy, e._nestedLogXcp) == (None, None, None)
    assert isinstance(e.callstack, str) and "test_plain_fatal_log" in e.callstack
    assert e.callstack == e.callstack.rstrip()


@pytest.mark.parametrize("logType, with_xcp, valid, kept, reported", [
    (LT.FTL_SOX, False, False, False, ["VFE_00432"]),
    (LT.XFTL_SOX, False, False, False, ["VFE_00432"]),
    (LT.FTL_SOX, True, True, True, []),
    (LT.FTL_SOE, True, True, False, []),
    ("FTL_SOX", True, False, False, ["VFE_00429"]),
    (None, False, False, False, ["VFE_00429"]),
])
def test_system_operation_exception(logType, with_xcp, valid, kept, reported, reports):
    x = host_xcp() if with_xcp else None
    e = _FatalLog(logType, qyrBaseXcp_=x)
    assert e.isValid is valid and oec(reports) == reported
    assert (e._causedBySystemException is x) if kept else e._causedBySystemException is None


@pytest.mark.parametrize("source", [
    lambda: _FaultJournal(LT.FTL),
    lambda: _gone_fatal(),
    lambda: "text",
], ids=["error log", "invalid fatal log", "no entry"])
def test_refused_clone_sources(source, reports):
    src = source()
    reports.clear()
    assert _FatalLog(LT.FTL, 5, "T", cloneby_=src).isInvalid
    assert oec(reports) == ["VFE_00431"]


def _gone_fatal():
    e = _FatalLog(LT.FTL)
    e.CleanUp()
    return e


# ---- call stack ---------------------------------------------------------------------------

def make_plain():
    return _FatalLog(LT.FTL)


def innermost_LogFatal():  # the marker sits in the innermost entry: nothing is cut
    return _FatalLog(LT.FTL)


def inner_frame():
    return _FatalLog(LT.FTL)


def through_LogFatal():  # the marker entry lies in between: the inner entries go
    return inner_frame()


def test_call_stack_without_marker_is_whole():
    outer = traceback.format_stack()[0]
    cs = make_plain().callstack
    assert cs.startswith(outer.split("\n")[0]) and "in make_plain" in cs and not cs.endswith(SUFFIX)


def test_call_stack_marker_in_the_innermost_entry_cuts_nothing():
    make = innermost_LogFatal  # no marker word on this frame's line
    cs = make().callstack
    assert "in innermost_LogFatal" in cs and not cs.endswith(SUFFIX)


def test_call_stack_is_cut_after_the_first_marker_entry():
    call = through_LogFatal
    cs = call().callstack
    assert "in inner_frame" not in cs and cs.endswith("in through_LogFatal\n    return inner_frame()" + SUFFIX)
    assert "\n\n" not in cs.replace(SUFFIX, "")


def test_clone_shares_the_call_stack_text():
    e = through_LogFatal()
    c = e._Clone()
    assert c.callstack is e.callstack


# ---- permission and sharing ---------------------------------------------------------------

@pytest.mark.parametrize("value", [1, None, "yes"])
def test_permission_takes_only_booleans(value):
    e = _FatalLog(LT.FTL)
    e._SetCleanUpPermission(False)
    e._SetCleanUpPermission(value)
    assert e._FatalLog__bP is False
    e.CleanUp()
    assert e.isValid


def test_withheld_record_survives_until_permitted():
    x = host_xcp()
    e = _FatalLog(LT.FTL_SOX, 20005, "T", 3, "s", qyrBaseXcp_=x)
    e._Adapt(bCleanupPermitted_=False)
    for _ in range(2):
        e.CleanUp()
        assert e.isValid and e.errorCode == 20005 and e._causedBySystemException is x and e.callstack
    e._SetCleanUpPermission(True)
    e.CleanUp()
    assert e.isInvalid and e._causedBySystemException is None and e.callstack is None
    assert x.uniqueID is None  # the wrapped exception is ended with the record


def test_shared_record_is_marked_first_then_ended(mtx):
    e = _FatalLog(LT.FTL)
    e._SetErrorImpact(EI.eByFatalError, mtx)
    e.CleanUp()
    assert e.isValid and e.errorImpact is EI.eNIBySharedCleanup and not e.hasErrorImpact
    e.CleanUp()
    assert e.isInvalid and mtx.counter == 0


def test_real_clean_up_leaves_the_log_exception():
    x = jf._JournalFaultFatal(shortMsg_="m")
    e = x._enclosedFatalEntry
    e.CleanUp()
    assert e.isInvalid and e._journalFaultEnclosedBy is None
    assert x.xcpType is not None and x._enclosedFatalEntry is None


@pytest.mark.parametrize("impact", [EI.eByFatalError, EI.eNIByLogTypePrecedence])
def test_forced_clean_up_ends_a_withheld_shared_record(impact, mtx):
    e = _FatalLog(LT.FTL)
    e._SetErrorImpact(impact, mtx)
    e._Adapt(bCleanupPermitted_=False)
    e._ForceCleanUp()
    assert e.isInvalid and mtx.counter == 0


def test_forced_clean_up_ends_what_a_clean_up_hook_defers(mtx):
    class Deferring(_FatalLog):
        def _CleanUp(self):
            pass  # never ends by itself

    e = Deferring(LT.FTL)
    e._SetErrorImpact(EI.eByFatalError, mtx)
    e.CleanUp()
    assert e.isValid
    e._ForceCleanUp()
    assert e.isInvalid and mtx.counter == 0
    e.CleanUp()


def test_forced_clean_up_holds_the_mutex_across_the_clean_up(mtx, parked):
    from errlogtools import run_on_thread
    e = _FatalLog(LT.FTL)
    e._SetErrorImpact(EI.eByFatalError, mtx)
    held = e._LockInstance()
    t, out = run_on_thread(e._ForceCleanUp)
    parked(mtx)
    assert e.isValid and e.errorImpact is EI.eByFatalError  # nothing happened yet
    held.Give()
    t.join(30)
    assert not t.is_alive() and "e" not in out and e.isInvalid and mtx.counter == 0


def test_forced_clean_up_of_an_invalid_record_does_nothing():
    e = _gone_fatal()
    e._ForceCleanUp()
    assert e.isInvalid


# ---- clones -------------------------------------------------------------------------------

def test_clone_of_an_enclosed_record_travels_with_a_new_log_exception():
    x = jf._JournalFaultBadUse(errCode_=20005, shortMsg_="m")
    e = x._enclosedFatalEntry
    c = e._Clone()
    assert c is not e and c._journalFaultEnclosedBy is not x and c._journalFaultEnclosedBy is not None
    assert c._journalFaultEnclosedBy._enclosedFatalEntry is c
    bare = e._Clone(bCalledByLogXcp_=True)
    assert bare._journalFaultEnclosedBy is None and bare.shortMessage == "m"
    x._DetachEnclosedFatalEntry()
    e._SetJournalFault(x)  # its log exception no longer holds it: a bare copy
    assert e._Clone()._journalFaultEnclosedBy is None


def test_bare_clone():
    task, x = Task(), host_xcp()
    e = _FatalLog(LT.FTL_SOX, 20005, "T", 3, "s", qyrBaseXcp_=x)
    e._Adapt(uniqueID_=17)
    e._SetErrorImpact(EI.eByAbortCmd)
    e._SetTaskInstance(task)
    c = e.Clone()
    assert type(c) is _FatalLog and c.isClone and not c._isShared and c.callstack is e.callstack
    assert c._causedBySystemException is not x and c._causedBySystemException == x
    assert (c.errorImpact, c._taskInstance, c.uniqueID, c.errorCode) == (EI.eByAbortCmd, task, 17, 20005)
    assert e._IsEqual(c) and c._IsEqual(e)
    assert _gone_fatal()._Clone() is None


# ---- equality -----------------------------------------------------------------------------

def with_uid(uid, enclosed=False):
    e = jf._JournalFaultFatal(shortMsg_="m")._enclosedFatalEntry if enclosed else _FatalLog(LT.FTL)
    if uid is not None:
        e._Adapt(uniqueID_=uid)
    return e


@pytest.mark.parametrize("lhs, rhs, equal", [
    (lambda: with_uid(5), lambda: with_uid(5), True),
    (lambda: with_uid(5, True), lambda: with_uid(5), True),
    (lambda: with_uid(5), lambda: with_uid(6), False),
    (lambda: with_uid(5, True), lambda: with_uid(6, True), False),
    (lambda: with_uid(None, True), lambda: with_uid(None, True), False),
    (lambda: with_uid(None, True), lambda: with_uid(None), False),
    (lambda: with_uid(None), lambda: with_uid(None, True), False),
    (lambda: with_uid(0), lambda: with_uid(0), False),
    (lambda: with_uid(5), lambda: _FaultJournal(LT.FTL), False),
    (lambda: with_uid(5), lambda: 5, False),
], ids=["same uid", "same uid, one enclosed", "different uids", "different uids, both enclosed",
        "no uids, both enclosed", "no uids, left enclosed", "no uids, right enclosed", "invalid uid", "error log",
        "no entry"])
def test_equality_is_identity_or_a_shared_valid_unique_id(lhs, rhs, equal):
    a, b = lhs(), rhs()
    assert a._IsEqual(b) is equal and a._IsEqual(a) is True


def test_log_exceptions_compare_their_fatal_logs():
    a, b = jf._JournalFaultFatal(shortMsg_="a"), jf._JournalFaultFatal(shortMsg_="b")
    assert a != b


def test_record_texts_show_impact_and_call_stack(mtx):
    """The text forms of an error log, a shared fatal log and its clone."""
    err = _FaultJournal(LT.ERR, EC.VFE_00424, "Worker", 12, "disk almost full")
    err._SetErrorImpact(EI.eByUserError)
    fatal = through_LogFatal()
    fatal._Adapt(shortMsg_="disk full", taskName_="Worker", taskID_=12)
    fatal._SetErrorImpact(EI.eByFatalError, mtx)
    clone = fatal.Clone()
    for e, impact in ((err, EI.eByUserError), (fatal, EI.eByFatalError), (clone, EI.eByFatalError)):
        line = str(e)
        print(f"\n{line}")
        assert "{0:03X}".format(impact.value) in line.split("\n")[0]
    assert fatal.callstack in str(fatal) and clone.callstack in str(clone) and fatal.callstack.endswith(SUFFIX)
    assert fatal.callstack not in str(err)


def test_private_fields_read_under_their_own_names():
    cause = qf._QyrBaseException(ValueError("v"))
    e = _FatalLog(LT.FTL_SOX, qyrBaseXcp_=cause)
    fields = lambda r: [getattr(r, "_FatalLog__" + n) for n in ("bx", "cs", "lx", "bP")]  # noqa: E731
    assert fields(e) == [cause, e.callstack, None, True] and e.callstack
    e._SetCleanUpPermission(False)
    e._SetJournalFault("log exception")
    assert fields(e)[2:] == ["log exception", False]
    e._ForceCleanUp()
    assert fields(e) == [None] * 4
