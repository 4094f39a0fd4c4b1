"""Lifecycle definitions: scopes and the target scope, operation modes, component ids with
their groups, and the neutral state, guard and proxy interfaces."""

import pytest

from vitalkit import C, Task, W, text
from _raz.fwssys.fwcore.lc.vitalterms import (_ELcOperationModeID, _ELcScope, _IVitalBroker, _IVitality,
                                              _IVitalSentry, _LcConfig)
from _raz.fwssys.fwcore.types.sharedkinds import _FwIntEnum

pytestmark = pytest.mark.timeout(60)

# member: value, group head, short-name text identifier
COMP_IDS = {
    "eVitalChief": (-7311, "eVitalChief", W.eELcCompID_VitalChief),
    "eTMgr": (-7411, "eTMgr", W.eELcCompID_TMgr),
    "eFwSrv": (-7511, "eFwSrv", W.eELcCompID_FwSrv),
    "eXTask": (-7611, "eXTask", W.eELcCompID_XTask),
    "eMiscComp": (-7711, "eMiscComp", W.eELcCompID_MiscComp),
    "eLcDMgr": (-7312, "eVitalChief", W.eELcCompID_LcDMgr),
    "eLcPxy": (-7313, "eVitalChief", W.eELcCompID_LcPxy),
    "eCoreHead": (-7512, "eFwSrv", W.eELcCompID_CoreHead),
    "eFwDspr": (-7513, "eFwSrv", W.eELcCompID_FwDspr),
    "eProcMgr": (-7514, "eFwSrv", W.eELcCompID_ProcMgr),
    "eFwLogRD": (-7515, "eFwSrv", W.eELcCompID_FwLogRD),
    "eTmrMgr": (-7516, "eFwSrv", W.eELcCompID_TmrMgr),
    "eUThrd": (-7612, "eXTask", W.eELcCompID_UserThrd),
    "eMainXTask": (-7613, "eXTask", W.eELcCompID_XMainTask),
    "eFwRbl": (-7712, "eMiscComp", W.eELcCompID_FwRbl),
    "eUserRbl": (-7713, "eMiscComp", W.eELcCompID_UserRbl),
    "eUTRbl": (-7714, "eMiscComp", W.eELcCompID_UTRbl),
    "eFwThrd": (-7715, "eMiscComp", W.eELcCompID_FwThrd),
}


def test_component_ids_values_order_groups_and_names():
    assert issubclass(C, _FwIntEnum)
    assert [c.name for c in C] == list(COMP_IDS)
    for c in C:
        value, head, key = COMP_IDS[c.name]
        assert (c.value, c.lcCompGroupID) == (value, C[head]), c
        assert c.compactName == text(key), c
    # The short names are worded, each its own.
    assert len({c.compactName for c in C}) == len(C) and not any(c.compactName == c.name for c in C)


@pytest.mark.parametrize("prop, members", [
    ("isXtask", {"eXTask", "eMainXTask"}),
    ("isMainXtask", {"eMainXTask"}),
    ("isUThread", {"eUThrd"}),
    ("isCoreHead", {"eCoreHead"}),
    ("isTaskManager", {"eTMgr"}),
])
def test_component_id_predicates(prop, members):
    assert {c.name for c in C if getattr(c, prop)} == members


def test_scopes_and_operation_modes():
    assert [(s.name, s.value, s.compactName, s.lcTransitionalOrder) for s in _ELcScope] == [
        ("eIdle", 0, "Idle", 0), ("ePreIPC", 1, "PreIPC", 1), ("eSemiIPC", 2, "SemiIPC", 2),
        ("eFullIPC", 3, "FullIPC", 3)]
    preds = ("isIdle", "isPreIPC", "isSemiIPC", "isFullIPC", "isIPC")
    assert [[getattr(s, p) for p in preds] for s in _ELcScope] == [
        [True, False, False, False, False], [False, True, False, False, False],
        [False, False, True, False, True], [False, False, False, True, True]]
    assert [(m.name, m.value) for m in _ELcOperationModeID] == [
        ("eLcCeaseMode", -2), ("eIdle", -1), ("eLcNormal", 0), ("eLcPreShutdown", 1), ("eLcShutdown", 2)]


def test_the_target_scope_is_full_ipc_from_the_first_ask():
    assert _LcConfig.ToString() == text(W.eLcConfig_ToString, "FullIPC")
    assert _LcConfig._LcConfig__eTargetScope is _ELcScope.eFullIPC
    assert _LcConfig.GetTargetScope() is _LcConfig.GetTargetScope() is _ELcScope.eFullIPC


STATE_QUERIES = ["isLcOperable", "isLcCoreOperable", "isLcStarted", "isTaskManagerStarted", "isCoreHeadStarted",
                 "isMainXTaskStarted", "isLcStopped", "isTaskManagerStopped", "isCoreHeadStopped",
                 "isMainXTaskStopped", "isLcFailed", "isTaskManagerFailed", "isFwCompFailed", "isCoreHeadFailed",
                 "isXTaskFailed", "isMainXTaskFailed", "isMiscCompFailed", "hasLcAnyFailureState"]


def test_a_plain_state_interface_is_a_neutral_state():
    v = _IVitality(0)
    assert [getattr(v, q) for q in STATE_QUERIES] == [False] * 18 and v.vitalCausePane is None
    for c in C:
        assert v.HasLcCompFRC(c) is False and v.HasLcCompFRC(c, atask_=Task()) is False
        assert v.GetLcCompFrcView(c) is None and v.GetLcCompFrcView(c, Task()) is None
    v.CleanUp()  # banned: nothing happens
    assert v._isCUB is True and v._myPPass == 0


def test_a_plain_proxy_interface_answers_none_to_all_21_operations():
    before = _IVitalBroker._sgltn
    b = _IVitalBroker(3)
    assert _IVitalBroker._sgltn is before
    ops = [n for n in vars(_IVitalBroker) if n.startswith("_Pxy")]
    assert len(ops) == 21
    with_task = {"_PxyHasLcCompAnyFailureState": (C.eTMgr,), "_PxyGetLcCompFrcView": (C.eTMgr,),
                 "_PxyNotifyLcFailure": (C.eTMgr, None), "_PxySetLcOperationalState": (C.eTMgr, True, None)}
    for op in ops:
        assert getattr(b, op)(*with_task.get(op, ())) is None, op
    with pytest.raises(TypeError):
        b._PxySetLcOperationalState(C.eTMgr, True)  # atask_ has no default here


def test_a_python_guard_becomes_the_guard_of_the_process():
    class Guard(_IVitalSentry):
        def __init__(self, ppass_):
            assert _IVitalSentry._sgltn is not self
            super().__init__(ppass_)

        @property
        def isLcStarted(self):
            return True

    before = _IVitalSentry._sgltn
    try:
        g = Guard(11)
        assert _IVitalSentry._sgltn is g and Guard._sgltn is g and g.isLcStarted and not g.isLcStopped
        assert (g._GGetVitality(), g._GGetVitality(bBypassApiLock_=True), g._GSetLcOperationalState(C.eTMgr, True),
                g._GSetLcFailure(C.eTMgr, None, atask_=None, bSkipReply_=True, bInternalCall_=True)) == (None,) * 4
        plain = _IVitalSentry(12)
        assert _IVitalSentry._sgltn is plain
    finally:
        _IVitalSentry._sgltn = before


@pytest.mark.parametrize("core, expected", [(True, True), (False, False)])
def test_the_task_badge_tells_a_framework_task(core, expected):
    assert Task(core=core).jobEmblem.isCoreJob is expected
