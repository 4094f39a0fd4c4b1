"""Enumeration predicates made from member ranges and member sets: each answers, for every
member, what its definition by value says (the edges of a range included or not)."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.tsk import jobkit
from _raz.fwssys.fwcore.lc import vitalwatchboard
from _raz.fwssys.fwcore.types import sharedkinds

CASES = [
    (jobkit._ETaskType, "isCoreWorker", lambda m: 211 <= m.value <= 214),
    (jobkit._ETaskType, "isXTaskThread", lambda m: 213 <= m.value <= 214),
    (jobkit._ETaskType, "isXTaskTask", lambda m: 313 <= m.value <= 314),
    (jobkit._ETaskType, "isCoreJob", lambda m: m.value >= 311),
    (jobkit._ETaskType, "isCoreHead", lambda m: m.name in ("eCoreHeadThread", "eCoreHeadTask")),
    (jobkit._ETaskXPhaseID, "_isRunnableExecution", lambda m: 31 <= m.value <= 38),
    (jobkit._ETaskXPhaseID, "_isXTaskExecution", lambda m: m.value >= 41),
    (jobkit._ETaskApiContextID, "isProcessingQueue", lambda m: m.value > 43),
    (jobkit._EFwApiBookmarkID, "_isXTaskApiRequest", lambda m: 31 <= m.value <= 34),
    (jobkit._EFwApiBookmarkID, "_isXTaskApiBeginAction", lambda m: 74 <= m.value <= 77),
    (jobkit._ERblType, "isXTaskRunnable", lambda m: m.name in ("eXTaskRbl", "eMainXTaskRbl")),
    (jobkit._ERblType, "isFwRunnable", lambda m: m.value >= 2754),
    (jobkit._ETaskSelfCheckResultID, "_isScrNOK", lambda m: m.value > 1),
    (jobkit._ERunProgressID, "isPostRunPhase", lambda m: m.value > 222),
    (jobkit._EFwsID, "isFwsPMgr", lambda m: m.name == "eCoreForkRoster"),
    (jobkit._EProcessingFeasibilityID, "isInCeaseMode", lambda m: m.name == "eInCeaseMode"),
    (vitalwatchboard._ELcCeaseTLBState, "_isCeasing", lambda m: 85492 < m.value < 85495),
    (vitalwatchboard._ELcCeaseGateFlag, "_isPreShutdownGate", lambda m: m.name == "ebfPreShutdownGate"),
    (sharedkinds._ESubSysID, "_isPublicSubsystem", lambda m: m.name in ("eTmr", "eMsg", "eMP")),
]


@pytest.mark.parametrize("cls, pred, expected", CASES, ids=[f"{c.__name__}.{p}" for c, p, _ in CASES])
def test_predicate_answers_its_definition_for_every_member(cls, pred, expected):
    assert {m.name: getattr(m, pred) for m in cls} == {m.name: expected(m) for m in cls}


def test_flags_keep_their_bits():
    rights = jobkit._ETaskRightFlag.__members__
    assert [(n, m.value) for n, m in rights.items()] == [
        ("eNone", 0), ("eCoreJob", 0x8000), ("eAppJob", 0x4000), ("eXTaskTask", 0x1), ("eUTTask", 0x2),
        ("eErrorObserver", 0x4), ("eDieXcpTarget", 0x8), ("eDieXcpDelegateTarget", 0x10)]
    # A callback's tag is 1 shifted left by the callback's id.
    tags = {n: m.value for n, m in jobkit._ERblApiFuncTag.__members__.items()}
    assert tags == {"eNone": 0, **{"eRFT" + i.name[1:]: 1 << i.value for i in jobkit._ERblApiID}}
