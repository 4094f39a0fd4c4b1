"""The log entry: construction, clone and skip paths, queries, clean-up and adaptation."""

import pickle
import threading
from datetime import datetime

import pytest

from entrytools import C, EI, JI, LR, LT, PH, _FatalLog, _FaultJournal, _JournalLine, jt, made_on_thread, switch_set

FIELDS = ["logType", "filePath", "functionName", "lineNo", "uniqueID", "longMessage", "shortMessage", "dtaskName",
          "dtaskUID", "xrNumber"]
MAIN = threading.current_thread().name
PRIVATE = ["__t", "__fp", "__fn", "__no", "__uid", "__ml", "__ms", "__tst", "__tn", "__tid", "__xrn", "__xph", "__lr"]


def private_fields(e):
    return {f: getattr(e, "_JournalItem" + f) for f in PRIVATE}


@pytest.mark.parametrize("kw, expected", [
    (dict(taskName_="  worker  "), dict(dtaskName="worker")),
    (dict(taskName_="   "), dict(dtaskName=MAIN)),
    (dict(taskName_="w", bXTaskTask_=False), dict(dtaskName=None)),
    (dict(bXTaskTask_=False), dict(dtaskName=None)),
    (dict(taskName_="w", bXTaskTask_=True), dict(dtaskName="w")),
    (dict(shortMsg_="  m  "), dict(shortMessage="m", message="m")),
    (dict(shortMsg_="   "), dict(shortMessage="")),
    (dict(shortMsg_=None, longMsg_=" long "), dict(shortMessage="", longMessage=" long ", message="")),
    (dict(shortMsg_=5), dict(shortMessage=5)),
    (dict(taskID_=7), dict(dtaskUID=7)),
    (dict(taskID_=True), dict(dtaskUID=True)),
    (dict(taskID_="7"), dict(dtaskUID=None)),
    (dict(xrn_=3), dict(xrNumber=3, taskXPhase=PH.eNA, uniqueID=0)),
])
def test_set_up(kw, expected):
    e = JI(LT.INF, **kw)
    assert e.isValid and not e.isInvalid
    assert {k: getattr(e, k) for k in expected} == expected


def test_free_entries_keep_their_message_unchanged():
    assert JI(LT.FREE, shortMsg_="  as is ").shortMessage == "  as is "


def test_task_name_switch_off_leaves_the_task_name_empty(switches):
    switches(False, TaskName=False)
    assert JI(LT.INF).dtaskName is None
    assert JI(LT.XINF).dtaskName == MAIN  # the user set still asks for it


@pytest.mark.parametrize("kw, code", [
    (dict(logType_=None), "VFE_00434"),
    (dict(logType_=30), "VFE_00434"),
    (dict(logType_=LR.LR_INF), "VFE_00434"),
    (dict(logType_=LT.INF, taskName_=5), "VFE_00435"),
    (dict(logType_=LT.INF, cloneby_="not an entry"), "VFE_00433"),
])
def test_refused_construction(kw, code, reports):
    e = JI(**kw)
    assert e.isInvalid and e._bCleanedUp and e._journalLine is None
    assert reports.codes() == [code]


@pytest.mark.parametrize("kw", [dict(doSkipSetup_=True), dict(cloneby_=JI(LT.INF, doSkipSetup_=True))])
def test_invalid_without_report(kw, reports):
    e = JI(LT.INF, **kw)
    assert e.isInvalid and e._journalLine is None and [getattr(e, f) for f in FIELDS] == [None] * len(FIELDS)
    assert not any((e.isError, e.isUserError, e.isFatalError, e.isKPI, e.isWarning, e.isFreeLog, e.isFwApiLog))
    assert e.taskXPhase is PH.eNA and reports.codes() == []
    assert set(private_fields(e).values()) == {None}


def test_private_fields_of_a_new_entry_and_after_clean_up():
    before = datetime.now()
    e = JI(LT.WNG, " t ", 4, " s ", " l ", xrn_=9)
    after = datetime.now()
    fields = private_fields(e)
    assert before <= fields.pop("__tst") <= after  # the local date and time of its making
    assert fields.pop("__lr") is e._journalLine
    assert fields == {"__t": LT.WNG, "__fp": None, "__fn": None, "__no": None, "__uid": jt._LogUtil.GetInvalidUniqueID(),
                      "__ml": " l ", "__ms": "s", "__tn": "t", "__tid": 4, "__xrn": 9, "__xph": None}
    e._Adapt(eTaskExecPhaseID_=PH.eRblRun)
    assert e._JournalItem__xph is PH.eRblRun
    e.CleanUp()
    assert set(private_fields(e).values()) == {None}


def test_clone_copies_the_fields_and_shares_the_record():
    src = JI(LT.ERR, taskName_="t", taskID_=4, shortMsg_="s", longMsg_="l", xrn_=9)
    src._Adapt(uniqueID_=33, eTaskExecPhaseID_=PH.eRblRun)
    c = JI(LT.DBG, cloneby_=src)
    assert [getattr(c, f) for f in FIELDS] == [getattr(src, f) for f in FIELDS]
    assert (c.timestampMS, c.taskXPhase) == (src.timestampMS, PH.eRblRun)
    assert c._journalLine is src._journalLine and c._journalLine._recItem is src
    assert not c.isClone  # a plain entry keeps no clone flag


@pytest.mark.parametrize("lt, groups, color, lr", [
    (LT.INF, set(), C.NONE, LR.LR_INF),
    (LT.XINF, set(), C.NONE, LR.LR_INF),
    (LT.KPI, {"isKPI"}, C.BLUE, LR.LR_KPI),
    (LT.WNG, {"isWarning"}, C.YELLOW, LR.LR_WNG),
    (LT.WNG_URGENT, {"isWarning"}, C.RED, LR.LR_WNG),
    (LT.ERR, {"isError", "isUserError"}, C.RED, LR.LR_ERR),
    (LT.XWNG, {"isWarning"}, C.YELLOW, LR.LR_WNG),
    (LT.XERR, {"isError", "isUserError"}, C.RED, LR.LR_ERR),
    (LT.XERR_NSY, {"isError", "isUserError"}, C.RED, LR.LR_ERR),
    (LT.XFTL, {"isError", "isFatalError"}, C.RED, LR.LR_FTL),
    (LT.FTL_SOX, {"isError", "isFatalError"}, C.RED, LR.LR_FTL),
    (LT.FREE, {"isFreeLog"}, C.NONE, LR.LR_FREE),
])
def test_groups_colour_and_record_type(lt, groups, color, lr):
    e = JI(lt, shortMsg_="m")
    flags = {"isError", "isUserError", "isFatalError", "isKPI", "isWarning", "isFreeLog"}
    assert {f for f in flags if getattr(e, f)} == groups
    assert e.isFwApiLog == lt.isFwApiLogType and e._logTypeGrpID is jt_group(lt)
    rec = e._journalLine
    assert isinstance(rec, _JournalLine) and rec is e._journalLine
    assert (rec._recColor, rec._recType, rec._recItem) == (color, lr, e)
    assert rec._recToStr == e._recStr == e.ToString() == str(e)


def jt_group(lt):
    from entrytools import jt
    return jt._LogUtil.GetLogTypeGroup(lt)


@pytest.mark.parametrize("lt, tid, mine", [
    (LT.ERR, 7, {7: True, 8: False, None: False}),
    (LT.INF, 7, {7: False, 8: False, None: False}),
])
def test_my_task_error(lt, tid, mine):
    e = JI(lt, taskID_=tid)
    for asked, answer in mine.items():
        assert e.IsMyTaskError(asked) is answer and e.IsForeignTaskError(asked) is (not answer)


def test_plain_entries_do_not_clone(reports):
    e = JI(LT.INF)
    assert e.Clone() is None and e._Clone() is None
    assert reports.codes() == ["VUE_00038", "VUE_00038"]


def test_clean_up_once_and_regardless_of_permission():
    e = JI(LT.INF, shortMsg_="m")
    rec = e._journalLine
    e._SetCleanUpPermission(False)
    e.CleanUp()
    assert e.isInvalid and e._journalLine is None and [getattr(e, f) for f in FIELDS] == [None] * len(FIELDS)
    assert rec._recItem is e  # the record is only let go of
    e.CleanUp()
    e._CleanUpLE()
    e._ForceCleanUp()


@pytest.mark.parametrize("lt, ended", [(LT.WNG, True), (LT.INF, True), (LT.ERR, False), (LT.FTL, False)])
def test_a_record_ends_a_plain_entry_only(lt, ended):
    e = JI(lt, shortMsg_="m")
    rec = e._journalLine
    rec._CleanUp()
    assert e.isInvalid is ended and rec._recItem is None and rec._recToStr is None
    rec._CleanUp()


def test_adapt():
    e = JI(LT.INF, shortMsg_="m", taskName_="t", taskID_=1)
    before = [getattr(e, f) for f in FIELDS]
    e._Adapt()
    assert [getattr(e, f) for f in FIELDS] == before
    e._Adapt(logType_=LT.ERR, shortMsg_="  new ", uniqueID_=5, bCleanupPermitted_=False,
             eTaskExecPhaseID_=PH.eFwHandling, taskName_="u", taskID_="not checked")
    assert (e.logType, e.shortMessage, e.uniqueID, e.taskXPhase, e.dtaskName, e.dtaskUID) == (
        LT.ERR, "  new ", 5, PH.eFwHandling, "u", "not checked")
    assert e.isError and e._journalLine._recColor is C.NONE  # the record stays as it was made
    e.CleanUp()
    e._Adapt(logType_=LT.ERR, shortMsg_="again", uniqueID_=6)  # an ended entry stays ended
    assert (e.isInvalid, e.logType, e.shortMessage, e.uniqueID) == (True, None, None, None)


def test_class_level_injection(switches):
    assert JI._IsCompactOutputFormatEnabled() and JI._JournalItem__bCOFE
    fw, user = switch_set(False), switch_set(True)
    assert fw == (True,) * 12
    assert user == (False, True, True, True, False, True, True, True, True, False, False, False)
    JI._DepInjection(0, False)
    assert JI._JournalItem__bLHE is False and switch_set(False) == fw and switch_set(True) == user
    JI._DepInjection(0, None, True, includeTaskName_=None, includeEuNum_=True)
    assert switch_set(True) == (True, True, None, False, True, True, True, True, True, True, False, False)
    JI._DepInjection(0, None, True, includeCallstack_=None)
    assert switch_set(True)[7] is False
    assert switch_set(False) == fw  # the other set is never touched
    JI._DepInjection(0, None, False)
    assert switch_set(False) == (True, True, False, False, True, True, True, True, True, True, True, True)


def test_task_name_is_fixed_by_the_thread_that_makes_the_entry(switches):
    switches(False, TaskName=False)
    e = made_on_thread("maker", lambda: JI(LT.INF, shortMsg_="m"))
    assert e.dtaskName is None
    switches(False, TaskName=True)
    assert "[maker]" in str(e) and e.dtaskName == "maker"  # printed here, named there


def test_an_entry_without_task_shows_no_task_name(switches):
    e = JI(LT.INF, shortMsg_="m", bXTaskTask_=False)
    assert str(e).endswith("[INF] m") and e.dtaskName is None


def test_pickled_entries_keep_their_fields():
    e = _FatalLog(LT.FTL_BU, 20005, "t", 3, "s", "l", xrn_=2)
    e._Adapt(uniqueID_=12, eTaskExecPhaseID_=PH.eRblRun)
    e._SetErrorImpact(EI.eByFatalError)
    c = pickle.loads(pickle.dumps(e))
    assert type(c) is _FatalLog and c is not e
    assert [getattr(c, f) for f in FIELDS] == [getattr(e, f) for f in FIELDS]
    assert (c.errorCode, c.errorImpact, c.callstack, c.timestampMS, str(c)) == (
        20005, EI.eByFatalError, e.callstack, e.timestampMS, str(e))
    assert c._journalLine is not e._journalLine and c._journalLine._recColor is C.RED
    f = pickle.loads(pickle.dumps(_FaultJournal(LT.ERR, 20005)))
    assert type(f) is _FaultJournal and f.errorCode == 20005


def test_python_subclass_overrides_the_text_hook():
    class Mine(JI):
        def _ToString(self):
            return "mine"

    e = Mine(LT.INF)
    assert str(e) == e._recStr == e._journalLine._recToStr == "mine"


@pytest.mark.parametrize("cls", [JI, _FaultJournal, _FatalLog])
def test_half_made_entries(cls, reports):
    e = cls.__new__(cls)
    with pytest.raises(TypeError, match="not initialised"):
        e.isValid
    # As a clone source it counts as an invalid entry: no copy, no report.
    assert JI(LT.ERR, cloneby_=e).isInvalid and _FatalLog(LT.FTL, cloneby_=e).isInvalid
    assert reports.codes() == ["VFE_00431"]
