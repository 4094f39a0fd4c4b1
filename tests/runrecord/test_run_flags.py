"""The execution-state flags of a run and the key-performance ids."""

import pytest

from runkit import KPI, R
from _raz.fwssys.fwcore.types.sharedkinds import _FwEnum, _FwIntFlag

VALUES = {
    "eIdle": 0, "ePreConfigPhase": 1, "eConfigPhase": 2, "eSemiBoostPhase": 4, "eFullBoostPhase": 8,
    "eCustomSetupPhase": 16, "eRuntimePhase": 32, "eMxtAutoStartPhase": 64, "eMxtPostStartPhase": 128,
    "eJoinPhase": 256, "eStopPhase": 512, "eShutdownPhase": 1024, "eSetupPassed": 65536,
    "eMxtStartPassed": 131072, "eShutdownPassed": 262144, "eStopPassed": 524288, "eJoinPassed": 1048576,
    "eLcSetupFailure": 268435456, "eLcRuntimeFailure": 536870912,
}


def test_members_values_and_kind():
    assert {n: m.value for n, m in R.__members__.items()} == VALUES
    assert list(R.__members__) == list(VALUES)
    assert issubclass(R, _FwIntFlag)
    mask = R.eSetupPassed | R.eLcRuntimeFailure
    assert type(mask) is R and type(~R.eIdle & mask) is R
    assert (mask.leftMostBitPosition, mask.rightMostBitPosition) == (29, 16)
    assert R.eStopPassed.compactName == "StopPassed"


def test_kpi_ids():
    assert issubclass(KPI, _FwEnum)
    assert [m.value for m in KPI] == list(range(2411, 2433))
    values = (KPI.eFwStartRequest.value, KPI.eJournalFaceCreate.value, KPI.eAutoStopEnabledEnd.value)
    assert values == (2411, 2427, 2432)
    assert KPI.eTextDBCreate.compactName == "TextDBCreate"


SP_RT = R.eSetupPassed | R.eRuntimePhase
SF_SP = R.eLcSetupFailure | R.eSetupPassed
MXT_BOTH = R.eMxtAutoStartPhase | R.eMxtPostStartPhase

PROPS = ["isFailureFree", "isTransitionalMxtStartPhase", "isFailureState", "hasPassedSetupPhase",
         "hasPassedMxtStartPhase", "hasPassedShutdownPhase", "hasPassedStopPhase", "hasPassedJoinPhase",
         "hasLcSetupFailure", "hasLcRuntimeFailure"]


@pytest.mark.parametrize("mask,true", [
    (R.eIdle, {"isFailureFree"}),
    (SP_RT, {"isFailureFree", "hasPassedSetupPhase"}),
    (SF_SP, {"hasPassedSetupPhase", "hasLcSetupFailure"}),
    (R.eLcSetupFailure, {"isFailureState", "hasLcSetupFailure"}),
    (R.eLcRuntimeFailure, {"isFailureState", "hasLcRuntimeFailure"}),
    (R.eLcSetupFailure | R.eLcRuntimeFailure, {"hasLcSetupFailure", "hasLcRuntimeFailure"}),
    (R.eMxtAutoStartPhase, {"isFailureFree", "isTransitionalMxtStartPhase"}),
    (R.eMxtPostStartPhase, {"isFailureFree", "isTransitionalMxtStartPhase"}),
    (MXT_BOTH, {"isFailureFree"}),
    (R.eMxtStartPassed | R.eShutdownPassed | R.eStopPassed | R.eJoinPassed,
     {"isFailureFree", "hasPassedMxtStartPhase", "hasPassedShutdownPhase", "hasPassedStopPhase",
      "hasPassedJoinPhase"}),
], ids=["idle", "setup+runtime", "setupfail+setup", "setupfail", "runtimefail", "both-fail", "mxt-auto",
        "mxt-post", "mxt-both", "passed-marks"])
def test_properties(mask, true):
    assert {p for p in PROPS if getattr(mask, p)} == true


@pytest.mark.parametrize("value,test,exclusively,answer", [
    (SP_RT, "IsRuntimePhase", False, True),
    (SP_RT, "IsRuntimePhase", True, False),
    (R.eRuntimePhase, "IsRuntimePhase", True, True),
    (SP_RT, "IsSetupPassed", False, True),
    (SP_RT, "IsMxtStartPassed", False, False),
    (SF_SP, "IsLcSetupFailure", False, True),
    (SF_SP, "IsLcSetupFailure", True, False),
    (R.eLcRuntimeFailure, "IsLcRuntimeFailure", True, True),
    (MXT_BOTH, "IsMxtAutoStartPhase", False, True),
    (MXT_BOTH, "IsMxtPostStartPhase", True, False),
    (R.eIdle, "IsIdle", False, True),
    (R.eIdle, "IsIdle", True, True),
    (R.ePreConfigPhase, "IsIdle", False, False),
])
def test_member_tests(value, test, exclusively, answer):
    assert getattr(value, test)(bExclusively_=exclusively) is answer


def test_plain_integer_is_no_mask(reports):
    assert R.IsSetupPassed(65536) is False
    assert reports.codes() == ["FE_00103"]
    reports.clear()
    assert R.IsSetupPassed(65536, bExclusively_=True) is True
    assert reports.codes() == []


@pytest.mark.parametrize("mask", [R.eIdle, R.ePreConfigPhase, SP_RT, R(0x3FFFFFFF)])
def test_idle_is_never_set(mask):
    assert R.IsLcExecutionStateSet(mask, R.eIdle) is False
    assert R.AddLcExecutionState(mask, R.eIdle) == mask
    assert R.RemoveLcExecutionState(mask, R.eIdle) == mask


def test_class_level_operations():
    both = [R.eSetupPassed, R.eRuntimePhase]
    assert R.IsLcExecutionStateSet(SP_RT, both) is True
    assert R.IsLcExecutionStateSet(R.eSetupPassed, both) is False
    added = R.AddLcExecutionState(R.eSetupPassed, [R.eRuntimePhase, R.eSetupPassed])
    assert added == SP_RT and type(added) is R
    assert R.RemoveLcExecutionState(SP_RT, R.eRuntimePhase) == R.eSetupPassed
    assert R.RemoveLcExecutionState(R.eSetupPassed, R.eRuntimePhase) == R.eSetupPassed
