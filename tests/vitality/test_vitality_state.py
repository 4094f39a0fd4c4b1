"""The lifecycle state object: construction, the state queries and their answers after the
owner's clean-up, the failure root-cause views and the text form."""

import pytest

from vitalkit import C, EC, F, R, Task, W, fatal, jt, oec, state, text, vy

pytestmark = pytest.mark.timeout(60)

QUERIES = ["isLcOperable", "isLcCoreOperable", "isLcStarted", "isTaskManagerStarted", "isCoreHeadStarted",
           "isMainXTaskStarted", "isLcStopped", "isTaskManagerStopped", "isCoreHeadStopped", "isMainXTaskStopped",
           "isLcFailed", "isTaskManagerFailed", "isFwCompFailed", "isCoreHeadFailed", "isUThreadFailed",
           "isXTaskFailed", "isMainXTaskFailed", "isMiscCompFailed", "isLcStartedExclusive", "hasLcAnyFailureState",
           "_isLcIdle"]

STARTED = lambda c: (c, True)  # noqa: E731
STOPPED = lambda c: (c, False)  # noqa: E731
FAILED = lambda c: lambda: (c, None, fatal())  # noqa: E731


@pytest.mark.parametrize("steps, mask, true_queries", [
    ([], F.ebfIdle, {"_isLcIdle"}),
    ([STARTED(C.eVitalChief)], F.ebfLcStarted,
     {"isLcStarted", "isLcStartedExclusive", "isLcOperable", "isLcCoreOperable"}),
    ([STARTED(C.eVitalChief), STARTED(C.eTMgr)], F.ebfLcStarted | F.ebfTMgrStarted,
     {"isLcStarted", "isTaskManagerStarted", "isLcOperable", "isLcCoreOperable"}),
    ([STARTED(C.eMainXTask)], F.ebfMainXTaskStarted, {"isMainXTaskStarted"}),
    ([FAILED(C.eMiscComp)], F.ebfMiscCompFailed, {"isMiscCompFailed", "hasLcAnyFailureState"}),
    ([STARTED(C.eVitalChief), STOPPED(C.eVitalChief)], F.ebfLcStopped, {"isLcStopped"}),
    ([FAILED(C.eVitalChief)], F.ebfLcFailed, {"isLcFailed", "hasLcAnyFailureState"}),
    ([STARTED(C.eVitalChief), STARTED(C.eTMgr), STARTED(C.eCoreHead), FAILED(C.eFwRbl)],
     F.ebfLcStarted | F.ebfTMgrStarted | F.ebfCoreHeadStarted | F.ebfMiscCompFailed,
     {"isLcStarted", "isTaskManagerStarted", "isCoreHeadStarted", "isMiscCompFailed", "hasLcAnyFailureState",
      "isLcCoreOperable"}),
    ([STARTED(C.eUThrd), FAILED(C.eUThrd)], F.ebfUThreadFailed, {"isUThreadFailed", "hasLcAnyFailureState"}),
], ids=["idle", "lc started", "lc and tmgr started", "main xtask started", "misc failed", "lc stopped", "lc failed",
        "core operable only", "user thread failed"])
def test_state_queries(steps, mask, true_queries):
    v = state(*steps)
    assert v._Vitality__m == mask
    assert {q for q in QUERIES if getattr(v, q)} == true_queries


INVALID_TRUE = {"isLcStopped", "isCoreHeadStopped", "isMainXTaskStopped", "isLcFailed", "isFwCompFailed",
                "isCoreHeadFailed", "hasLcAnyFailureState"}


def test_the_owner_clean_up_and_the_invalid_answers(reports):
    v = state(STARTED(C.eVitalChief), FAILED(C.eXTask))
    rec = v._Vitality__firstFrcRecord
    v.CleanUp()
    v.CleanUpByOwnerRequest(2)
    assert v.isLcStarted and v._Vitality__rm.size == 1  # neither cleaned it up
    v.CleanUpByOwnerRequest(1)
    assert {q for q in QUERIES if getattr(v, q)} == INVALID_TRUE
    assert (v._Vitality__l, v._Vitality__m, v._Vitality__rm, v._Vitality__firstFrcRecord) == (None,) * 4
    assert (v.vitalCausePane, v.HasLcCompFRC(C.eXTask), v.GetLcCompFrcView(C.eXTask)) == (None, False, None)
    assert (v._ToString(), v._ToString(True), v.ToString(), str(v)) == (None, None, "", "")
    assert not rec.isValid and v._Vitality__isInvalid
    reports.clear()
    assert v._SetVitality(C.eTMgr, True) is False and reports.all() == []
    v.CleanUpByOwnerRequest(1)  # a second time: nothing


def test_a_pass_that_is_no_integer_is_reported_and_the_state_still_works(reports):
    v = vy._Vitality("pass")
    assert oec(reports) == ["VFE_00486"]
    assert v._isLcIdle and v._SetVitality(C.eTMgr, True) and v.isTaskManagerStarted
    v.CleanUpByOwnerRequest("pass")
    assert v.isTaskManagerStarted


def test_failure_views_are_new_copies_of_the_root_cause():
    e = fatal(code=EC.VFE_00454)
    v = state(STARTED(C.eVitalChief), (C.eMainXTask, None, e, Task()))
    a, b = v.vitalCausePane, v.vitalCausePane
    assert a is not b and a.lcCompID is C.eMainXTask and a.errorCode == EC.VFE_00454
    a.CleanUp()
    assert b.isValid and v._Vitality__firstFrcRecord.isValid
    view = v.GetLcCompFrcView(C.eMainXTask, atask_=Task())
    assert view.isValid and view.isReportedByCoreJob and v.HasLcCompFRC(C.eMainXTask, Task())
    assert v.GetLcCompFrcView(C.eTMgr) is None and not v.HasLcCompFRC(C.eTMgr)


# ---- text form -------------------------------------------------------------------------------

SEP = text(W.eMisc_Shared_FmtStr_027)


def swap(name, old, new):
    return name.replace(text(old), text(new), 1)


def head(mask, entries):
    return text(W.eVitalityImpl_ToString_02, mask, entries)


@pytest.mark.parametrize("steps, expected", [
    ([], lambda: head("0x0", text(W.eVitalityImpl_ToString_01))),
    ([STARTED(C.eVitalChief), STARTED(C.eTMgr), STARTED(C.eCoreHead)],
     lambda: head("0xb", " " + R.eLcStarted.compactName + SEP + R.eTMgrStarted.compactName + SEP
                  + swap(R.eFwSrvStarted.compactName, W.eMisc_Shared_Name_Srv, W.eMisc_Shared_Name_Main))),
    ([STARTED(C.eTMgr)], lambda: head("0x2", SEP + R.eTMgrStarted.compactName)),
    ([STARTED(C.eVitalChief), STARTED(C.eMainXTask), STOPPED(C.eMainXTask), STARTED(C.eUThrd)],
     lambda: head("0x211", " " + R.eLcStarted.compactName + SEP
                  + swap(R.eXTaskStopped.compactName, W.eMisc_Shared_Name_XTask, W.eMisc_Shared_Name_MainXTask))),
], ids=["idle", "lc tmgr core head", "tmgr only", "main xtask stopped, user thread unshown"])
def test_text_form(steps, expected):
    v = state(*steps)
    assert v.ToString() == str(v) == v._ToString() == v._ToString(True) == v.ToString(True) == expected()
    print("\n" + str(v))


@pytest.mark.parametrize("code, shown", [(EC.VFE_00454, None), (None, "-"), (jt._LogErrorCode._GetAnonymousErrorCode(),
                                                                             "-")])
def test_text_form_of_a_failure(code, shown):
    v = state(STARTED(C.eVitalChief), (C.eUThrd, None, fatal(code=code)))
    rec = v._Vitality__firstFrcRecord
    full = (head("0x100001", " " + R.eLcStarted.compactName + SEP
                 + swap(R.eXTaskFailed.compactName, W.eMisc_Shared_Name_XTask, W.eMisc_Shared_Name_UThread))
            + text(W.eVitalityImpl_ToString_04, code if shown is None else shown) + "\n\t" + rec.ToString())
    # The compact form is not granted while a component has failed.
    assert v.ToString() == v._ToString(bCompact_=True) == full
    print("\n" + full)


def test_text_form_in_release_mode(release_mode):
    v = state(STARTED(C.eVitalChief))
    release_mode(True)
    assert v.ToString() == text(W.eVitalityImpl_ToString_03, " " + R.eLcStarted.compactName)
    assert state().ToString() == text(W.eVitalityImpl_ToString_03, text(W.eVitalityImpl_ToString_01))


@pytest.mark.parametrize("msg", ["refused: TMgrStarted", ""])
def test_the_misuse_report(msg, reports, sysexit):
    sysexit(False)
    assert vy._Vitality._RaiseException(msg) is None
    assert oec(reports) == ["VFE_00413"] and not any(msg and msg in str(r) for r in reports.all())
    sysexit(True)
    with pytest.raises(SystemExit) as xi:
        vy._Vitality._RaiseException(xcpMsg_=msg)
    assert xi.value.args == (msg,)
