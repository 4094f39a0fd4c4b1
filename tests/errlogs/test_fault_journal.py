"""The error log: construction checks, impact rules, sharing under the instance mutex,
task binding, clones and clean-up."""

import pytest

from errlogtools import ANON, EC, EI, INVALID, LT, Task, W, _FatalLog, _FaultJournal, _JournalItem, oec, run_on_thread, \
    text

pytestmark = pytest.mark.timeout(60)


@pytest.mark.parametrize("args, valid, code, reported", [
    ((LT.ERR,), True, ANON, []),
    ((LT.ERR, EC.VFE_00424), True, EC.VFE_00424, []),
    ((LT.FTL_BU, -12), True, -12, []),
    ((LT.ERR, INVALID), True, None, ["VFE_00430"]),
    ((LT.ERR, 2.5), True, None, ["VFE_00430"]),
    ((LT.WNG, 5), False, None, ["VFE_00429"]),
    (("ERR", 5), False, None, ["VFE_00429"]),
    ((None,), False, None, ["VFE_00429"]),
], ids=["anonymous", "member", "integer", "invalid code", "float code", "no error type", "text type", "none type"])
def test_construction(args, valid, code, reported, reports):
    e = _FaultJournal(*args)
    assert e.isValid is valid and e.errorCode == code
    assert oec(reports) == reported
    assert (e.errorImpact, e._taskInstance, e._isClone, e._isShared, e._journalFaultEnclosedBy) == (None, None, False,
                                                                                                   False, None)


def test_refused_code_of_an_api_type_is_an_application_error(reports):
    e = _FaultJournal(LT.XERR, "abc")
    assert e.isValid and e.errorCode is None
    assert reports.all() == [("plainjournalface", "_XLogErrorEC", "UE_00260",
                              text(W.eLogMsg_FaultJournal_TID_001, "str", "abc"))]


def test_skip_setup_reports_nothing(reports):
    e = _FaultJournal("no type", "no code", doSkipSetup_=True)
    assert e.isInvalid and e.errorCode is None and reports.all() == []


def test_clone_sources(reports):
    src = _FaultJournal(LT.ERR, 20005, "T", 3, "s")
    c = _FaultJournal(LT.ERR, 30007, cloneby_=src)
    assert c.isValid and c.errorCode == 20005 and (c.dtaskName, c.dtaskUID, c.shortMessage) == ("T", 3, "s")
    assert oec(reports) == []
    plain = _JournalItem(LT.ERR, "T", 3, "plain")
    c = _FaultJournal(LT.ERR, cloneby_=plain)
    assert c.isValid and c.errorCode == ANON and c.shortMessage == "plain" and oec(reports) == ["VFE_00422"]
    reports.clear()
    gone = _FaultJournal(LT.ERR)
    gone.CleanUp()
    c = _FaultJournal(LT.ERR, cloneby_=gone)
    assert c.isInvalid and c.errorCode is None and oec(reports) == []


# ---- impact rules -------------------------------------------------------------------------

@pytest.mark.parametrize("first, update, stored", [
    (EI.eByAbortCmd, EI.eNIByFrcLinkage, EI.eNIByFrcLinkageDueAbortCmd),
    (EI.eByFatalError, EI.eNIByFrcLinkage, EI.eNIByFrcLinkage),
    (EI.eByFatalError, EI.eNIByFrcLinkageDueAbortCmd, EI.eNIByFrcLinkageDueAbortCmd),
    (EI.eNIByOwnerCondition, EI.eByFatalError, EI.eByFatalError),
    (EI.eByUserError, EI.eByUserError, EI.eByUserError),
])
def test_update_rewrites_only_a_linkage_of_an_abort(first, update, stored, reports):
    e = _FaultJournal(LT.ERR)
    e._SetErrorImpact(first)
    e._UpdateErrorImpact(update)
    assert e.errorImpact is stored and oec(reports) == []


@pytest.mark.parametrize("call, code", [
    (lambda e: e._SetErrorImpact(20), "VFE_00424"),
    (lambda e: e._SetErrorImpact("eByUserError"), "VFE_00424"),
    (lambda e: e._UpdateErrorImpact(EI.eNIByLogTypePrecedence), "VFE_00428"),
    (lambda e: e._UpdateErrorImpact(None), "VFE_00427"),
])
def test_refused_impact_changes(call, code, reports):
    e = _FaultJournal(LT.ERR)
    call(e)
    assert oec(reports) == [code] and e.errorImpact is None and not e._isShared


def test_first_impact_is_set_once(mtx, reports):
    e = _FaultJournal(LT.ERR)
    e._SetErrorImpact(EI.eByFatalError)
    e._SetErrorImpact(EI.eByUserError, mtx)
    assert oec(reports) == ["VFE_00425"] and e.errorImpact is EI.eByFatalError and not e._isShared


@pytest.mark.parametrize("impact, has, hasNo, frc", [
    (None, False, True, False),
    (EI.eByUserError, True, False, False),
    (EI.eByAbortCmd, True, False, False),
    (EI.eNIByExistingUserError, False, True, False),
    (EI.eNIByFrcLinkage, False, True, True),
    (EI.eNIByFrcLinkageDueAbortCmd, False, True, True),
])
def test_impact_predicates(impact, has, hasNo, frc):
    e = _FaultJournal(LT.ERR)
    if impact is not None:
        e._SetErrorImpact(impact)
    assert (e.hasErrorImpact, e.hasNoErrorImpact, e.hasNoImpactByFrcLinkage, e.isPendingResolution) == (has, hasNo,
                                                                                                        frc, has)
    e.CleanUp()
    assert (e.hasErrorImpact, e.hasNoErrorImpact, e.hasNoImpactByFrcLinkage, e.isPendingResolution) == (False, True,
                                                                                                        False, False)


# ---- sharing ------------------------------------------------------------------------------

def test_shared_record_locks_its_instance_mutex(mtx, reports):
    e = _FaultJournal(LT.FTL)
    e._SetErrorImpact(EI.eByFatalError, mtx)
    assert e._isShared and mtx.counter == 0
    assert e._LockInstance() is mtx and e._LockInstance() is mtx and mtx.counter == 2
    assert e.isPendingResolution and e.errorImpact is EI.eByFatalError and mtx.counter == 2
    mtx.Give()
    mtx.Give()
    e._SetErrorImpact(EI.eByFatalError, mtx)
    assert oec(reports) == ["VFE_00425"]
    assert _FaultJournal(LT.FTL)._LockInstance() is None


@pytest.mark.parametrize("query", ["errorImpact", "hasErrorImpact", "isPendingResolution"])
def test_impact_reads_wait_for_the_holder_of_the_mutex(query, mtx, parked):
    e = _FaultJournal(LT.FTL)
    e._SetErrorImpact(EI.eByFatalError, mtx)
    held = e._LockInstance()
    t, out = run_on_thread(lambda: getattr(e, query))
    parked(mtx)
    # Test and change in one bracket: the reader sees only the result.
    assert e.isPendingResolution
    e._UpdateErrorImpact(EI.eNIByOwnerCondition)
    held.Give()
    t.join(30)
    assert not t.is_alive() and out["r"] == {"errorImpact": EI.eNIByOwnerCondition, "hasErrorImpact": False,
                                             "isPendingResolution": False}[query]


def test_invalid_record_never_locks(mtx):
    e = _FaultJournal(LT.FTL)
    e._SetErrorImpact(EI.eByFatalError, mtx)
    mtx.Take()
    e.CleanUp()
    t, out = run_on_thread(lambda: (e.errorImpact, e.isPendingResolution, e._LockInstance()))
    t.join(30)
    assert out["r"] == (None, False, None)
    assert mtx.Give() and mtx.counter == 0 and mtx.Take() and mtx.Give()


def test_cleaned_up_record_given_a_mutex_is_not_shared(mtx):
    # The impact operations make no validity test: what they store stays unseen as sharing.
    e = _FaultJournal(LT.ERR)
    e.CleanUp()
    e._SetErrorImpact(EI.eByUserError, mtx)
    assert (e._isShared, e._LockInstance(), e.errorImpact) == (False, None, EI.eByUserError)


# ---- task binding, clones, clean-up -------------------------------------------------------

@pytest.mark.parametrize("task, adapt, name, uid", [
    (Task("W", 9), True, "W", 9),
    (Task("W", 9, valid=False), True, "T", 3),
    (Task("W", 9), False, "T", 3),
    (Task(None, None), True, "T", 3),
])
def test_task_binding(task, adapt, name, uid):
    e = _FaultJournal(LT.ERR, taskName_="T", taskID_=3)
    e._SetTaskInstance(task, adapt)
    assert e._taskInstance is task and (e.dtaskName, e.dtaskUID) == (name, uid)
    e._SetTaskInstance(None)
    assert e._taskInstance is None


def test_clone_of_a_shared_record(mtx):
    task = Task()
    e = _FaultJournal(LT.FTL, 20005, "T", 3, "s")
    e._Adapt(uniqueID_=41)
    e._SetErrorImpact(EI.eByFatalError, mtx)
    e._SetTaskInstance(task)
    c = e.Clone()
    assert type(c) is _FaultJournal and c is not e
    assert (c.errorCode, c.uniqueID, c.logType, c.errorImpact, c._taskInstance) == (20005, 41, LT.FTL,
                                                                                   EI.eByFatalError, task)
    assert c.isClone and not c._isShared and not e.isClone and e._isShared
    c._UpdateErrorImpact(EI.eNIByLogTypePrecedence)
    assert e.errorImpact is EI.eByFatalError
    assert _FaultJournal(LT.ERR).Clone().errorImpact is None
    gone = _FaultJournal(LT.ERR)
    gone.CleanUp()
    assert gone.Clone() is None


@pytest.mark.parametrize("given, stored", [
    (EI.eByAbortCmd, EI.eByAbortCmd),
    (int(EI.eNIByFrcLinkage), EI.eNIByFrcLinkage),  # looked up by its value
    (None, None),
    (10 ** 6, None),  # a value no impact has
])
def test_clone_marking_takes_the_impact_by_value(given, stored):
    task = Task()
    e = _FaultJournal(LT.ERR)
    e._MakeClone(given, task)
    assert e.errorImpact is stored and e.isClone and e._taskInstance is task


def test_clone_marking_of_what_has_no_value_changes_nothing():
    e = _FaultJournal(LT.ERR)
    with pytest.raises(TypeError):
        e._MakeClone("eByFatalError", Task())
    assert (e.isClone, e._taskInstance, e.errorImpact) == (False, None, None)


def test_clean_up_leaves_the_mutex_to_its_owner(mtx):
    e = _FaultJournal(LT.FTL, 20005)
    e._SetErrorImpact(EI.eByFatalError, mtx)
    e._SetTaskInstance(Task())
    e.CleanUp()
    assert e.isInvalid and (e.errorCode, e.errorImpact, e._taskInstance, e._errorCode2String) == (None,) * 4
    assert not e._isShared and e._LockInstance() is None
    assert mtx.Take() and mtx.Give()


@pytest.mark.parametrize("code, shown", [(None, None), (ANON, None), (-10457, "-10457"), (20005, "20005")])
def test_code_text(code, shown):
    e = _FaultJournal(LT.ERR, code)
    assert e._errorCode2String == shown and e.isAnonymousError is (code in (None, ANON))


def test_fatal_log_is_an_error_log():
    assert issubclass(_FatalLog, _FaultJournal)


def test_private_fields_read_under_their_own_names(mtx):
    task = Task()
    e = _FaultJournal(LT.ERR, 20005)
    e._SetErrorImpact(EI.eByUserError, mtx)
    e._SetTaskInstance(task)
    c = e._Clone()
    fields = lambda r: [getattr(r, "_FaultJournal__" + n) for n in ("c", "ei", "m", "i", "bC")]  # noqa: E731
    assert fields(e) == [20005, EI.eByUserError, mtx, task, None]
    assert fields(c) == [20005, EI.eByUserError, None, task, True]
    e.CleanUp()
    assert fields(e) == [None] * 5
