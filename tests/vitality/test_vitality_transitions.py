"""The checked transition of the lifecycle state: pre-check, rule checks and apply step as
the lifecycle guard sees them (answer, mask, report, records, error impact, publication)."""

import pytest

from threadkit import Worker
from vitalkit import C, EI, F, R, Task, W, _FatalLog, _LcFailure, fatal, oec, other_thread, state, text

pytestmark = pytest.mark.timeout(60)


class NoClone(_FatalLog):
    """A fatal error that cannot be cloned."""

    def Clone(self):
        return None


def no_clone():
    e = NoClone(fatal().logType, None, None, None, "unclonable")
    e._SetErrorImpact(EI.eByFatalError)
    return e


def tied_to_task():
    e = fatal(uid=7, name="T1")
    e._SetTaskInstance(Task())
    return e


def invalid_task():
    t = Task()
    t.valid = False
    return t


def clone():
    return fatal().Clone()


T1 = lambda: Task("T1", 7)  # noqa: E731  (on the calling thread)
T2 = lambda: Task("T2", 8, thread=other_thread())  # noqa: E731
S, P = (lambda c: (c, True)), (lambda c: (c, False))  # started, stopped
X = lambda c, task=lambda: None: lambda: (c, None, fatal(), task())  # noqa: E731  (failed)
SYSEXIT = ["VFE_00413"]

# id: (steps, request factory (lcCID_, flag, frcError_, atask_), answer, applied, mask after, report, records after)
# "applied": the apply step ran and took the request (it is then published).
CASES = {
    "start lc": ([], lambda: (C.eVitalChief, True, None, None), True, True, F.ebfLcStarted, None, 0),
    "start lc again": ([S(C.eVitalChief)], lambda: (C.eVitalChief, True, None, None), True, False, F.ebfLcStarted,
                       None, 0),
    "start xtask: not kept": ([], lambda: (C.eXTask, True, None, None), True, False, F.ebfIdle, None, 0),
    "stop service: not kept": ([], lambda: (C.eFwDspr, False, None, None), True, False, F.ebfIdle, None, 0),
    "start user thread": ([], lambda: (C.eUThrd, True, None, None), True, True, F.ebfUThreadStarted, None, 0),
    "start core head": ([], lambda: (C.eCoreHead, True, None, T1()), True, True, F.ebfCoreHeadStarted, None, 0),
    "stop tmgr": ([S(C.eTMgr)], lambda: (C.eTMgr, False, None, None), True, True, F.ebfTMgrStopped, None, 0),
    "start after stop": ([S(C.eTMgr), P(C.eTMgr)], lambda: (C.eTMgr, True, None, None), False, False,
                         F.ebfTMgrStopped, ("eLogMsg_VitalityImpl_TID_005",), 0),
    "stop again": ([S(C.eTMgr), P(C.eTMgr)], lambda: (C.eTMgr, False, None, None), True, False, F.ebfTMgrStopped,
                   None, 0),
    "stop after failure": ([S(C.eTMgr), X(C.eTMgr)], lambda: (C.eTMgr, False, None, None), False, False,
                           F.ebfTMgrFailed, ("eLogMsg_VitalityImpl_TID_006",), 1),
    "start after failure": ([X(C.eXTask)], lambda: (C.eXTask, True, None, None), False, False, F.ebfXTaskFailed,
                            ("eLogMsg_VitalityImpl_TID_005",), 1),
    "failure after lc stop": ([S(C.eVitalChief), P(C.eVitalChief)], lambda: (C.eTMgr, None, fatal(), None), False,
                              False, F.ebfLcStopped, ("eLogMsg_VitalityImpl_TID_004",), 0),
    "lc stop again": ([S(C.eVitalChief), P(C.eVitalChief)], lambda: (C.eVitalChief, False, None, None), False, False,
                      F.ebfLcStopped, ("eLogMsg_VitalityImpl_TID_004",), 0),
    "id of wrong type": ([], lambda: (-7411, True, None, None), False, False, F.ebfIdle,
                         ("eLogMsg_VitalityImpl_TID_013",), 0),
    "invalid task": ([], lambda: (C.eTMgr, True, None, invalid_task()), False, False, F.ebfIdle,
                     ("eLogMsg_VitalityImpl_TID_014", 1), 0),
    "failure without error": ([], lambda: (C.eTMgr, None, None, None), False, False, F.ebfIdle,
                              ("eLogMsg_VitalityImpl_TID_014", 2), 0),
    "failure without impact": ([], lambda: (C.eTMgr, None, fatal(impact=None), None), False, False, F.ebfIdle,
                               ("eLogMsg_VitalityImpl_TID_014", 2), 0),
    "start flag no boolean": ([], lambda: (C.eTMgr, 1, None, None), False, False, F.ebfIdle,
                              ("eLogMsg_VitalityImpl_TID_014", 3), 0),
    "start with error": ([], lambda: (C.eTMgr, True, fatal(), None), False, False, F.ebfIdle,
                         ("eLogMsg_VitalityImpl_TID_014", 3), 0),
    "first failure": ([S(C.eMainXTask)], lambda: (C.eMainXTask, None, fatal(), None), True, True,
                      F.ebfMainXTaskFailed, None, 1),
    "failure of a clone": ([], lambda: (C.eMainXTask, None, clone(), T1()), True, True, F.ebfMainXTaskFailed, None, 1),
    "failure again": ([X(C.eVitalChief)], lambda: (C.eVitalChief, None, fatal(), None), True, False, F.ebfLcFailed,
                      None, 1),
    "same xtask again": ([X(C.eXTask, T1)], lambda: (C.eXTask, None, fatal(), T1()), False, False, F.ebfXTaskFailed,
                         None, 1),
    "further xtask": ([X(C.eXTask, T1)], lambda: (C.eXTask, None, fatal(), T2()), True, True, F.ebfXTaskFailed, None,
                      2),
    "further service": ([X(C.eFwDspr)], lambda: (C.eProcMgr, None, fatal(), None), True, True, F.ebfFwCompFailed,
                        None, 2),
    "not booked": ([S(C.eTMgr)], lambda: (C.eTMgr, None, tied_to_task(), None), False, False, F.ebfTMgrStarted,
                   ("eLogMsg_VitalityImpl_TID_008", 3), 0),
    "not cloned": ([S(C.eTMgr)], lambda: (C.eTMgr, None, no_clone(), None), False, False, F.ebfTMgrStarted,
                   ("eLogMsg_VitalityImpl_TID_010",), 0),
}


def message(v, report, cid, flag, err, task):
    """The report text the transition composes, for the state before the request."""
    key, *num = report
    if key.endswith("013"):
        return text(getattr(W, key), type(cid).__name__)
    req = R._ConvertFromLcCompID(cid, flag)
    params = text(W.eVitalityImpl_UpdateVitality_PreCheckSetRequest_FmtStr_01, hex(v._Vitality__m), cid.compactName,
                  flag, req.compactName, type(err).__name__, type(task).__name__)
    if key.endswith("014"):
        return text(getattr(W, key), *num, params)
    with_state = params + text(W.eMisc_Shared_FmtStr_012, str(v))
    if key.endswith("010"):
        return text(getattr(W, key), type(err).__name__, with_state, err)
    return text(getattr(W, key), *num, with_state)


@pytest.mark.parametrize("steps, request_, answer, applied, mask, report, records", CASES.values(),
                         ids=CASES.keys())
def test_transition(steps, request_, answer, applied, mask, report, records, reports, sysexit):
    sysexit(False)
    v = state(*steps)
    cid, flag, err, task = request_()
    impact = err.errorImpact if isinstance(err, _FatalLog) else None
    _LcFailure._SetCurrentVitality("before", None)
    reports.clear()
    assert v._SetVitality(cid, flag, frcError_=err, atask_=task) is answer
    assert v._Vitality__m == mask and v._Vitality__rm.size == records
    # A failure not booked for want of a task is reported by the list too (VFE_00409).
    assert oec(reports)[-1:] == (SYSEXIT if report else [])
    if isinstance(err, _FatalLog):
        # Only an applied failure of an error that is no clone hands its impact to the record.
        linked = applied and not err.isClone
        assert err.errorImpact == (EI.eNIByFrcLinkage if linked else impact)
    if applied:
        assert _LcFailure._GetCurrentVitality() == str(v)
        frc = _LcFailure._GetCurrentLcFRC()
        assert (frc is None) == (records == 0)
        assert frc is None or frc.lcCompID == v._Vitality__firstFrcRecord.lcCompID
    else:
        assert _LcFailure._GetCurrentVitality() == "before"

    # With the system-exit mode on, a report ends the call with SystemExit and changes
    # nothing; the state lock is free afterwards.
    sysexit(True)
    v = state(*steps)
    before = (v._Vitality__m, v._Vitality__rm.size, str(v))
    cid, flag, err, task = request_()
    if report is None:
        assert v._SetVitality(cid, flag, err, task) is answer
        return
    expected = message(v, report, cid, flag, err, task)
    with pytest.raises(SystemExit) as xi:
        v._SetVitality(cid, flag, err, task)
    assert xi.value.args == (expected,)
    assert (v._Vitality__m, v._Vitality__rm.size, str(v)) == before
    assert Worker(lambda: v.isLcStarted).join() is (before[0] & F.ebfLcStarted != 0)


def test_a_transition_on_the_same_thread_reads_its_own_queries():
    class Nested(_FatalLog):
        seen = None

        def Clone(self):
            # The apply step holds the state lock; a query on the same thread takes it again.
            Nested.seen = (v.isMainXTaskFailed, v.hasLcAnyFailureState)
            return super().Clone()

    v = state((C.eMainXTask, True))
    e = Nested(fatal().logType, None, None, None, "nested")
    e._SetErrorImpact(EI.eByFatalError)
    assert v._SetVitality(C.eMainXTask, None, e) and Nested.seen == (True, True)


# ---- members of the error entry the transition reaches in C++, replaced in Python ---------

def _first_failure():
    """(answer, the error's impact after, records) of a first failure of the main task."""
    v = state(S(C.eMainXTask))
    err = fatal()
    answer = v._SetVitality(C.eMainXTask, None, frcError_=err, atask_=None)
    return answer, err.errorImpact, v._Vitality__rm.size


# (member of the fatal log, Python replacement, answer replaced); as built: applied and linked
ENTRY_REPLACED = {
    "_UpdateErrorImpact": (lambda s, *a, **k: None, (True, EI.eByFatalError, 1)),
    "isClone": (property(lambda s: True), (True, EI.eByFatalError, 1)),
    "hasNoErrorImpact": (property(lambda s: True), (False, EI.eByFatalError, 0)),
    "_taskInstance": (property(lambda s: Task("T9", 9)), (False, EI.eByFatalError, 0)),
    "Clone": (lambda s: None, (False, EI.eByFatalError, 0)),
}


@pytest.mark.parametrize("name", ENTRY_REPLACED)
def test_an_error_entry_member_replaced_in_python_is_what_the_transition_asks(name, monkeypatch, reports, sysexit):
    sysexit(False)
    replacement, replaced = ENTRY_REPLACED[name]
    assert _first_failure() == (True, EI.eNIByFrcLinkage, 1)
    monkeypatch.setattr(_FatalLog, name, replacement)
    assert _first_failure() == replaced
