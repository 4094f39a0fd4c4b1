"""The lifecycle state's vocabulary: state flags and their operations, transition requests
and the pre-check result record."""

import pytest

from vitalkit import C, F, R, W, text, vy
from _raz.fwssys.fwcore.types.sharedkinds import _FwIntEnum, _FwIntFlag, _EDepInjCmd

pytestmark = pytest.mark.timeout(60)

FLAGS = ["ebfIdle", "ebfLcStarted", "ebfTMgrStarted", "ebfFwCompStarted", "ebfCoreHeadStarted", "ebfUThreadStarted",
         "ebfXTaskStarted", "ebfMainXTaskStarted", "ebfMiscCompStarted", "ebfMiscCompStopped", "ebfMainXTaskStopped",
         "ebfXTaskStopped", "ebfUThreadStopped", "ebfCoreHeadStopped", "ebfFwCompStopped", "ebfTMgrStopped",
         "ebfLcStopped", "ebfLcFailed", "ebfTMgrFailed", "ebfFwCompFailed", "ebfCoreHeadFailed", "ebfUThreadFailed",
         "ebfXTaskFailed", "ebfMainXTaskFailed", "ebfMiscCompFailed"]


def test_state_flags_values_and_order():
    assert issubclass(F, _FwIntFlag)
    assert list(F.__members__) == FLAGS
    assert [F[n].value for n in FLAGS] == [0] + [1 << i for i in range(24)]
    assert (F.ebfMiscCompStopped, F.ebfLcStopped, F.ebfLcFailed, F.ebfMiscCompFailed) == (256, 32768, 65536, 8388608)
    assert F.ebfLcStarted.compactName == "ebfLcStarted" and F.LcDefaultMask() is F.ebfIdle


TESTS = {"IsLcStarted": F.ebfLcStarted, "IsTMgrStarted": F.ebfTMgrStarted, "IsCoreHeadStarted": F.ebfCoreHeadStarted,
         "IsMainXTaskStarted": F.ebfMainXTaskStarted, "IsLcStopped": F.ebfLcStopped, "IsTMgrStopped": F.ebfTMgrStopped,
         "IsCoreHeadStopped": F.ebfCoreHeadStopped, "IsMainXTaskStopped": F.ebfMainXTaskStopped,
         "IsLcFailed": F.ebfLcFailed, "IsTMgrFailed": F.ebfTMgrFailed, "IsFwCompFailed": F.ebfFwCompFailed,
         "IsCoreHeadFailed": F.ebfCoreHeadFailed, "IsUThreadFailed": F.ebfUThreadFailed,
         "IsXTaskFailed": F.ebfXTaskFailed, "IsMainXTaskFailed": F.ebfMainXTaskFailed,
         "IsMiscCompFailed": F.ebfMiscCompFailed}


def test_each_flag_test_sees_its_own_bit_only():
    for name, flag in TESTS.items():
        test = getattr(F, name)
        assert test(flag) and test(eLcBitMask_=flag | F.ebfTMgrStopped), name
        assert not test(~flag & 0xFFFFFF | F.ebfIdle), name


@pytest.mark.parametrize("mask, idle, exclusive", [
    (F.ebfIdle, True, True), (0, True, True), (F.ebfXTaskFailed, False, True), (4, False, True),
    (F.ebfLcStarted | F.ebfTMgrStarted, False, False), (3, False, False), (None, False, False), ("x", False, False),
])
def test_idle_and_exclusive_masks(mask, idle, exclusive, reports):
    assert (F.IsLcIdle(mask), F.IsLcBitMaskExclusive(mask)) == (idle, exclusive)
    assert reports.all() == []  # these two never report


@pytest.mark.parametrize("mask, failed", [
    (65535, False), (F.ebfLcStopped, False), (F.ebfLcFailed, True), (F.ebfMiscCompFailed, True), (65536, True),
])
def test_any_failed_flag_is_a_comparison(mask, failed):
    assert F.IsAnyFailedBitFlagSet(mask) is failed


def test_any_failed_flag_of_none_is_the_host_type_error():
    with pytest.raises(TypeError):
        F.IsAnyFailedBitFlagSet(None)


def test_adding_removing_and_testing_flags():
    assert F.AddLcBitFlag(F.ebfIdle, F.ebfLcStarted) is F.ebfLcStarted
    assert F.AddLcBitFlag(F.ebfLcStarted, F.ebfLcStarted) == F.ebfLcStarted
    assert F.RemoveLcBitFlag(F.ebfLcStarted, F.ebfLcStarted) is F.ebfIdle
    assert F.RemoveLcBitFlag(F.ebfLcStarted, F.ebfTMgrStarted) == F.ebfLcStarted
    both = F.ebfLcStarted | F.ebfLcStopped
    assert F.IsLcBitFlagSet(F.ebfLcStopped, both) and not F.IsLcBitFlagSet(F.ebfTMgrStarted, both)
    assert not F.IsLcBitFlagSet(F.ebfLcStarted | F.ebfTMgrStarted, F.ebfIdle)  # a flag without bits


@pytest.mark.parametrize("call, answer, code", [
    (lambda: F.AddLcBitFlag(0, F.ebfLcStarted), None, "FE_00103"),
    (lambda: F.AddLcBitFlag(F.ebfIdle, _EDepInjCmd.eInject), None, "FE_00103"),
    (lambda: F.AddLcBitFlag(F.ebfIdle, vy._EFrcRecTaskType.eByThrd), None, "FE_00425"),
    (lambda: F.RemoveLcBitFlag(F.ebfIdle, vy._EFrcRecTaskType.eByThrd), None, "FE_00426"),
    (lambda: F.IsLcBitFlagSet(1, F.ebfLcStarted), False, "FE_00103"),
    (lambda: F.IsLcStarted(None), False, "FE_00103"),
    (lambda: F.IsLcStarted(vy._EFrcRecTaskType.eByThrd), False, "FE_00424"),
], ids=["int mask", "no flag", "add other class", "remove other class", "set int mask", "test none",
        "test other class"])
def test_bad_masks_and_flags_are_reported(call, answer, code, reports):
    assert call() is answer
    assert code in reports.codes()


# request: value, kind
REQUESTS = {
    "eLcFailed": (-7311, "F"), "eLcStarted": (7311, "S"), "eLcStopped": (7310, "T"),
    "eTMgrFailed": (-7411, "F"), "eTMgrStarted": (7411, "S"), "eTMgrStopped": (7410, "T"),
    "eFwSrvFailed": (-7511, "F"), "eFwSrvStarted": (7511, "S"), "eFwSrvStopped": (7510, "T"),
    "eXTaskFailed": (-7611, "F"), "eXTaskStarted": (7611, "S"), "eXTaskStopped": (7610, "T"),
    "eMiscCompFailed": (-7711, "F"), "eMiscCompStarted": (7711, "S"), "eMiscCompStopped": (7710, "T"),
}


def test_transition_requests_values_kinds_and_names():
    assert issubclass(R, _FwIntEnum) and R.GetEnumsNum() == 15
    assert [r.name for r in R] == list(REQUESTS)
    for r in R:
        value, kind = REQUESTS[r.name]
        assert r.value == value
        assert (r.isStartTransitionRequest, r.isStopTransitionRequest, r.isFailureTransitionRequest) == (
            kind == "S", kind == "T", kind == "F"), r
        assert r.compactName == text(getattr(W, "eVitalityImpl_EVitalityTransReq_" + r.name[1:])) == r.name[1:]


@pytest.mark.parametrize("cid, flag, req", [
    (C.eVitalChief, True, R.eLcStarted), (C.eVitalChief, False, R.eLcStopped), (C.eVitalChief, None, R.eLcFailed),
    (C.eLcPxy, True, R.eLcStarted), (C.eCoreHead, None, R.eFwSrvFailed), (C.eUThrd, False, R.eXTaskStopped),
    (C.eMainXTask, False, R.eXTaskStopped), (C.eFwThrd, True, R.eMiscCompStarted), (C.eTMgr, False, R.eTMgrStopped),
    (C.eTMgr, 1, R.eTMgrStarted), (C.eTMgr, "x", R.eTMgrStarted), (C.eTMgr, 0, R.eTMgrStopped),
    (C.eTMgr, "", R.eTMgrStopped), (-7311, True, None), (None, None, None),
])
def test_requests_from_component_ids(cid, flag, req):
    assert R._ConvertFromLcCompID(cid, flag) is req


ARGS = dict(a1_="task", a2_="error", a3_=R.eTMgrStopped, a4_=C.eTMgr, a5_="params", a6_="params+state",
            a7_=F.ebfTMgrStopped, a8_=F.ebfTMgrFailed, a9_=F.ebfTMgrStopped, a10_=F.ebfTMgrStarted, a11_=True,
            a12_=False, a13_=None)
PROPS = dict(absTask="a1_", fatalError="a2_", lcTrans="a3_", lcCompID="a4_", paramsStr="a5_",
             paramsCurStateStr="a6_", ebfRequest="a7_", ebfCpFailed="a8_", ebfCpStopped="a9_", ebfRequestInv="a10_",
             bStopSeeded="a11_", bFailSeeded="a12_", bRequestSeeded="a13_")


def test_the_pre_check_result_keeps_what_it_is_given():
    for rec in (vy._TransReqPreCheckResult(**ARGS), vy._TransReqPreCheckResult(*ARGS.values())):
        for prop, arg in PROPS.items():
            assert getattr(rec, prop) is ARGS[arg], prop
        assert rec._TransReqPreCheckResult__bS is True and rec._TransReqPreCheckResult__tr is R.eTMgrStopped
        with pytest.raises(AttributeError):
            rec.lcTrans = R.eLcFailed
        with pytest.raises(AttributeError):
            rec.extra = 1


@pytest.mark.parametrize("args", [list(ARGS.values())[:12], list(ARGS.values()) + [1]])
def test_the_pre_check_result_takes_exactly_thirteen_values(args):
    with pytest.raises(TypeError):
        vy._TransReqPreCheckResult(*args)


def test_reporter_kinds():
    T = vy._EFrcRecTaskType
    assert issubclass(T, _FwIntFlag) and [(t.name, t.value) for t in T.__members__.values()] == [
        ("eByHThrd", 0), ("eByThrd", 1), ("eByTsk", 2)]

