"""The current lifecycle state handed in by the lifecycle state machine, the run-time
failure record it makes, the failure view for the front end, clearing and injection."""

import pytest

from runkit import EC, F, H, K, PASS, Pane, pair, view
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as DI


def record():
    return F._LcFailure__GetInstance()


def test_nothing_handed_in_yet(fresh):
    assert (F._GetCurrentVitality(), F._GetCurrentLcFRC(), F._GetLcFailure()) == (None, None, None)


def test_transition_without_root_cause(hist, front):
    F.CheckSetLcSetupFailure(EC.FE_LCSF_001, "set-up")
    rec = record()
    F._SetCurrentVitality("idle", None)
    assert (F._GetCurrentVitality(), F._GetCurrentLcFRC(), record()) == ("idle", None, rec)
    assert view() == ("idle", "set-up", EC.FE_LCSF_001.toSInt)
    assert hist.hasLcSetupFailure and not hist.hasLcRuntimeFailure and front.take() == []


def test_root_causes_count_in_one_run_time_record(hist, front):
    pane = Pane("first fatal", -3001)
    F._SetCurrentVitality("failed once", pane, 1)
    rec = record()
    assert (rec._LcFailure__nrf, hist.hasLcRuntimeFailure, F._GetCurrentLcFRC()) == (1, True, pane)
    assert view() == ("failed once", "first fatal", -3001)
    F._SetCurrentVitality("failed twice", Pane("first fatal", -3001), 2)
    assert record() is rec and rec._LcFailure__nrf == 2
    assert view() == ("failed twice", "first fatal", -3001)
    first, second = F._GetLcFailure(), F._GetLcFailure()
    assert first is not second and (str(first), first.errorCode) == (str(second), second.errorCode)
    F._SetCurrentVitality("no cause left", pane, 0)
    assert (record(), F._GetLcFailure(), rec.isValid) == (None, None, False)
    assert hist.hasLcRuntimeFailure and front.take() == []


def test_view_without_an_error_source_is_none(hist, front):
    F._SetCurrentVitality("failed", Pane(), 1)
    F._SetCurrentVitality("later", None)  # the record stays, its root-cause view is gone
    assert record() is not None and F._GetLcFailure() is None


def test_root_cause_while_a_set_up_failure_is_recorded(hist, front):
    F.CheckSetLcSetupFailure(EC.FE_LCSF_001, "set-up")
    rec = record()
    F._SetCurrentVitality("newest", Pane(), 1)
    assert front.take() == pair("VFE_00977", K.eLogMsg_LcFailure_TID_007)
    assert record() is rec and rec._LcFailure__nrf == 0 and not hist.hasLcRuntimeFailure
    assert view() == ("newest", "set-up", EC.FE_LCSF_001.toSInt)


def test_first_root_cause_without_a_count(hist, front):
    F._SetCurrentVitality("failed", Pane(), 0)
    assert front.take() == (pair("VFE_00335", K.eLogMsg_RunVitalityHistory_TID_004, "0")
                            + pair("VFE_00978", K.eLogMsg_LcFailure_TID_010))
    assert record() is None and hist.hasLcRuntimeFailure


def test_first_root_cause_without_a_history(fresh, front):
    F._SetCurrentVitality("failed", Pane(), 1)
    assert front.take() == (pair("VFE_00333", K.eLogMsg_RunVitalityHistory_TID_002)
                            + pair("VFE_00978", K.eLogMsg_LcFailure_TID_010))
    assert (record(), F._GetLcFailure(), F.IsLcErrorFree()) == (None, None, True)


def test_clear_instance_keeps_the_rest(hist, front):
    F._ClearInstance()
    pane = Pane()
    F._SetCurrentVitality("failed", pane, 1)
    F._DepInjection(DI.eInject, True)
    F._LcFailure__bLcResultPrinted = True
    rec = record()
    F._ClearInstance()
    assert (record(), rec.isValid, F._GetCurrentVitality(), F._GetCurrentLcFRC()) == (None, False, "failed", pane)
    assert F._GetRunVitalityHistory() is hist and hist.hasLcRuntimeFailure
    assert (F._LcFailure__bFWLLSM, F._LcFailure__bLcResultPrinted) == (True, True)
    F._ClearInstance()


def test_history_installation(hist):
    for other in (None, "history", PASS):
        F._SetRunVitalityHistory(other)
        assert F._GetRunVitalityHistory() is hist
    newer = H(PASS)
    F._SetRunVitalityHistory(newer)
    assert F._GetRunVitalityHistory() is newer and F._LcFailure__theRunVitalityHist is newer
    with pytest.raises(TypeError):
        F._LcFailure__theRunVitalityHist = "history"


@pytest.mark.parametrize("cmd,flag,silent", [
    (DI.eReInject, True, False),
    (DI.eDeInject, True, False),
    (DI.eInject, True, True),
    (DI.eInject, False, False),
])
def test_silent_mode_injection(fresh, cmd, flag, silent):
    F._DepInjection(cmd, flag)
    assert F._LcFailure__bFWLLSM is silent
    F._DepInjection(DI.eFinalize, not silent)
    assert F._LcFailure__bFWLLSM is silent
