"""The failure record: its constructor, queries and text form, and the booking of a run's
set-up failure."""

import threading

import pytest

from runkit import D, EC, F, K, R, SF, install_history, pair, text, view
from threadkit import join_all

LCSF1, LCSF2 = EC.FE_LCSF_001.toSInt, EC.FE_LCSF_002.toSInt
DEFAULT = text(K.eLogMsg_LcFailure_TID_001)


def queries():
    return (F.IsLcErrorFree(), F.IsLcNotErrorFree(), F.IsConfigPhasePassed(), F.IsSetupPhasePassed(), F.AsStr())


def record():
    return F._LcFailure__GetInstance()


def test_before_any_history(fresh, front):
    assert queries() == (True, False, False, False, "")
    F.CheckSetLcSetupFailure(EC.FE_LCSF_001, "no history yet")
    rec = record()
    assert (rec.isValid, rec._LcFailure__isLcSetupFailure, rec._LcFailure__nrf) == (True, True, 0)
    assert queries()[:2] == (False, False)  # not error-free, and still not "not error-free"
    assert F.AsStr() == str(rec) == rec._LcFailure__sf.ToString()
    hist = install_history()  # from now on the history answers alone
    assert queries()[:2] == (True, False)
    hist._AddExecutionState(R.eSetupPassed, D(1))
    assert queries()[:4] == (True, False, True, True)
    assert front.take() == []


@pytest.mark.parametrize("msg,recorded", [
    (None, DEFAULT),
    (K.eLogMsg_LcFailure_TID_006, text(K.eLogMsg_LcFailure_TID_006)),
    ("plain text", "plain text"),
])
def test_booking_message(hist, front, msg, recorded):
    F.CheckSetLcSetupFailure(EC.FE_LCSF_001, msg)
    assert view() == ("None", recorded, LCSF1)
    assert hist.hasLcSetupFailure and F.IsLcNotErrorFree() and not F.IsLcErrorFree()
    assert front.take() == []


@pytest.mark.parametrize("msg,replaced,reported", [
    (None, "-", []),
    ("second", "second", []),
    (K.eLogMsg_LcFailure_TID_006, str(K.eLogMsg_LcFailure_TID_006), ["VFE_00328"]),  # passed on as given
])
def test_second_booking(hist, front, msg, replaced, reported):
    F.CheckSetLcSetupFailure(EC.FE_LCSF_001, "first")
    rec = record()
    F.CheckSetLcSetupFailure(EC.FE_LCSF_002, "ignored")
    assert view() == ("None", "first", LCSF1) and front.take() == []
    F.CheckSetLcSetupFailure(EC.FE_LCSF_002, msg, bForce_=True)
    assert record() is rec and view() == ("None", replaced, LCSF2)
    assert front.codes() == reported


@pytest.mark.parametrize("force", [False, True])
def test_booking_after_a_run_time_record(hist, front, force):
    F._SetCurrentVitality("state", object(), 1)
    rec = record()
    F.CheckSetLcSetupFailure(EC.FE_LCSF_001, "late", bForce_=force)
    booked = text(K.eMisc_Shared_FmtStr_009, int(EC.FE_LCSF_001), "late")
    assert front.take() == pair("VFE_00337", K.eLogMsg_LcFailure_TID_003, booked)
    assert record() is rec and not hist.hasLcSetupFailure


@pytest.mark.parametrize("force,reported", [(False, ["VFE_00338", "VFE_00338"]), (True, [])])
def test_booking_after_the_set_up_passed(hist, front, force, reported):
    hist._AddExecutionState(R.eSetupPassed, D(1))
    F.CheckSetLcSetupFailure(EC.FE_LCSF_001, "late", bForce_=force)
    assert front.codes() == reported
    assert view() == ("None", "late", LCSF1) and hist.hasLcSetupFailure


def test_booking_with_a_rejected_code(hist, front):
    F.CheckSetLcSetupFailure(12345, "m")
    assert view() == ("None", "m", EC.FE_LCSF_999.toSInt) and front.codes() == ["FE_LCSF_999"]


@pytest.mark.parametrize("arg,code,key,args", [
    (0, "VFE_00335", K.eLogMsg_RunVitalityHistory_TID_004, ["0"]),
    (-3, "VFE_00335", K.eLogMsg_RunVitalityHistory_TID_004, ["-3"]),
    ("text", "VFE_00335", K.eLogMsg_RunVitalityHistory_TID_004, ["text"]),
    (None, "VFE_00335", K.eLogMsg_RunVitalityHistory_TID_004, ["None"]),
    ("cleared", "VFE_00334", K.eLogMsg_RunVitalityHistory_TID_003, ["_LcSetupFailure"]),
])
def test_constructor_refusals(hist, front, arg, code, key, args):
    if arg == "cleared":
        arg = SF(EC.FE_LCSF_001, "m")
        arg._ClearLcFailure()
    rec = F(arg)
    assert (rec.isValid, rec._LcFailure__l, str(rec), record()) == (False, None, "", None)
    assert front.take() == pair(code, key, *args)


def test_constructor_needs_a_history_and_no_record(fresh, front):
    sf = SF(EC.FE_LCSF_001, "m")
    assert not F(sf).isValid
    assert front.take() == pair("VFE_00333", K.eLogMsg_RunVitalityHistory_TID_002)
    rec = F(sf, bIgnoreHist_=True)
    assert rec.isValid and record() is rec and rec._LcFailure__sf is sf
    assert not F(3, True).isValid and record() is rec
    assert front.take() == pair("VFE_00332", K.eLogMsg_RunVitalityHistory_TID_001)


def test_text_form_and_clearing(hist, front):
    rec = F(5)
    assert (rec._LcFailure__nrf, rec._LcFailure__isLcSetupFailure, F.AsStr()) == (5, False, "")
    F._LcFailure__theVitality = "state\ntext"
    assert F.AsStr() == str(rec) == "state\ntext"
    lock = rec._LcFailure__l
    with lock:  # the record's lock is re-entrant and stays usable after the clearing
        rec._LcFailure__ClearLcFailure()
        rec._LcFailure__ClearLcFailure()
    assert (rec.isValid, rec._LcFailure__l, rec._LcFailure__nrf, str(rec)) == (False, None, None, "")
    assert record() is rec  # the class operations drop it, not the record itself
    F._ClearInstance()
    assert record() is None and front.take() == []


@pytest.mark.timeout(30, method="thread")
def test_first_bookings_on_several_threads_give_one_record(hist, front):
    start = threading.Barrier(8)
    codes = [EC.FE_LCSF_001, EC.FE_LCSF_002, EC.FE_LCSF_003, EC.FE_LCSF_004, EC.FE_LCSF_005, EC.FE_LCSF_006,
             EC.FE_LCSF_007, EC.FE_LCSF_008]

    def book(code):
        start.wait(10)
        F.CheckSetLcSetupFailure(code, "from a thread")

    threads = [threading.Thread(target=book, args=(c,), daemon=True) for c in codes]
    for t in threads:
        t.start()
    join_all(threads)
    assert front.take() == []
    assert view()[2] in {c.toSInt for c in codes}
