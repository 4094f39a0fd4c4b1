"""The task enumerations: values, look-ups, predicates, mappings, rights masks and tags."""

import enum

import pytest

from _raz.fwssys.fwcore.ipc.tsk import jobkit as J
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from _raz.fwssys.fwcore.types.sharedkinds import _FwEnum, _FwIntEnum, _FwIntFlag
from _raz.fwssys.fwcore.types.sharedkindsplus import _EBitMask
from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault

P = J._ETaskXPhaseID
R = J._ETaskRightFlag


def _Table(cls):
    # Flag enumerations iterate their single-bit members only.
    return [(n, m.value) for n, m in cls.__members__.items()]


VALUES = {
    J._ETaskType: (_FwIntEnum, [("eCCoreWorker", 111), ("eCoreWorker", 211), ("eCoreHeadThread", 212),
                                ("eXTaskThread", 213), ("eMainXTaskThread", 214), ("eCoreJob", 311),
                                ("eCoreHeadTask", 312), ("eXTaskTask", 313), ("eMainXTaskTask", 314)]),
    J._ETaskRightFlag: (enum.IntFlag, [("eNone", 0), ("eCoreJob", 32768), ("eAppJob", 16384), ("eXTaskTask", 1),
                                       ("eUTTask", 2), ("eErrorObserver", 4), ("eDieXcpTarget", 8),
                                       ("eDieXcpDelegateTarget", 16)]),
    J._ETaskResFlag: (enum.IntFlag, [("eNone", 0), ("eTimer", 1)]),
    J._ETaskXPhaseID: (_FwIntEnum, [("eNA", 0), ("eDummyRunningAutoEnclThread", 11),
                                    ("eRunningNonDrivingXTaskSyncThread", 12),
                                    ("eRunningNonDrivingXTaskASyncThread", 13), ("eFwHandling", 21),
                                    ("eRblSetup", 31), ("eRblTeardown", 32), ("eRblRun", 33), ("eRblProcIntMsg", 34),
                                    ("eRblProcIntQueue", 35), ("eRblProcExtMsg", 36), ("eRblProcExtQueue", 37),
                                    ("eRblMisc", 38), ("eXTaskSetup", 41), ("eXTaskTeardown", 42), ("eXTaskRun", 43),
                                    ("eXTaskProcIntMsg", 44), ("eXTaskProcExtMsg", 45)]),
    J._ETaskApiContextID: (_FwIntEnum, [("eDontCare", 0), ("eSetup", 41), ("eTeardown", 42), ("eRun", 43),
                                        ("eProcIntQueue", 44), ("eProcExtQueue", 45)]),
    J._EProcessingFeasibilityID: (_FwIntEnum, [("eFeasible", 440), ("eUnfeasible", 441), ("eAborting", 442),
                                               ("eInCeaseMode", 443), ("eLcCoreInoperable", 444),
                                               ("eVitalBrokerUnavailable", 445), ("eOwnLcCompFailureSet", 446)]),
    J._EFwApiBookmarkID: (_FwIntEnum, [("eNA", 0), ("eXTaskApiRequestStart", 31), ("eXTaskApiRequestRestart", 32),
                                       ("eXTaskApiRequestStop", 33), ("eXTaskApiRequestJoin", 34),
                                       ("eXTaskApiBeginActionStart", 74), ("eXTaskApiBeginActionRestart", 75),
                                       ("eXTaskApiBeginActionStop", 76), ("eXTaskApiBeginActionJoin", 77)]),
    J._EFwsID: (_FwIntEnum, [("eCoreLoop", 3750), ("eCoreJournalRelay", 3751), ("eCoreRelay", 3752),
                             ("eCoreForkRoster", 3753), ("eFwsTmrMgr", 3754)]),
    J._ERblType: (_FwIntEnum, [("eUserRbl", 2750), ("eUTRbl", 2751), ("eXTaskRbl", 2752), ("eMainXTaskRbl", 2753),
                               ("eFwRbl", 2754), ("eCoreHeadRbl", 3750), ("eFwDsprRbl", 3752),
                               ("eFwProcMgrRbl", 3753), ("eFwLogRDRbl", 3751), ("eFwTmrMgrRbl", 3754)]),
    J._EUTaskApiID: (_FwIntEnum, [("eRunXTask", 0), ("eSetUpXTask", 1), ("eTearDownXTask", 2),
                                  ("eProcessInternalMessage", 3), ("eProcessExternalMessage", 4)]),
    J._EUTaskApiFuncTag: (_FwIntFlag, [("eNone", 0), ("eXFTRunXTask", 1), ("eXFTSetUpXTask", 2),
                                       ("eXFTTearDownXTask", 4)]),
    J._ETaskSelfCheckResultID: (_FwIntEnum, [("eScrNA", 0), ("eScrOK", 1), ("eScrStop", 2), ("eScrAbort", 3)]),
    J._ERunProgressID: (_FwIntEnum, [("eReadyToRun", 220), ("eExecuteSetupDone", 221), ("eExecuteRunDone", 222),
                                     ("eExecuteTeardownDone", 223), ("eRunDone", 224)]),
    J._ERblExecStepID: (_FwIntEnum, [("eSetUpExecutable", 3821), ("eTeardownExecutable", 3822),
                                     ("eRunExecutable", 3823), ("eCustomManagedExternalQueue", 3824),
                                     ("eAutoManagedExternalQueue", 3825),
                                     ("eAutoManagedExternalQueue_By_RunExecutable", 3826),
                                     ("eCustomManagedInternalQueue_By_RunExecutable", 3827),
                                     ("eCustomManagedInternalQueue_By_AutoManagedExternalQueue", 3828),
                                     ("eAutoManagedInternalQueue_By_RunExecutable", 3829),
                                     ("eAutoManagedInternalQueue_By_AutoManagedExternalQueue", 3830)]),
    J._ERblApiID: (_FwEnum, [(n, i) for i, n in enumerate([
        "eRunExecutable", "eSetUpExecutable", "eTearDownExecutable", "eProcessInternalMsg", "eProcessExternalMsg",
        "eProcessInternalQueue", "eProcessExternalQueue", "eOnTimeoutExpired", "eOnRunProgressNotification",
        "ePrepareCeasing", "eRunCeaseIteration", "eProcFwcErrorHandlerCallback"])]),
    J._ERblApiFuncTag: (_FwIntFlag, [("eNone", 0)] + [(n, 1 << i) for i, n in enumerate([
        "eRFTRunExecutable", "eRFTSetUpExecutable", "eRFTTearDownExecutable", "eRFTProcessInternalMsg",
        "eRFTProcessExternalMsg", "eRFTProcessInternalQueue", "eRFTProcessExternalQueue", "eRFTOnTimeoutExpired",
        "eRFTOnRunProgressNotification", "eRFTPrepareCeasing", "eRFTRunCeaseIteration",
        "eRFTProcFwcErrorHandlerCallback"])]),
    _ELcCompID: (_FwIntEnum, [("eVitalChief", -7311), ("eTMgr", -7411), ("eFwSrv", -7511), ("eXTask", -7611),
                              ("eMiscComp", -7711), ("eLcDMgr", -7312), ("eLcPxy", -7313), ("eCoreHead", -7512),
                              ("eFwDspr", -7513), ("eProcMgr", -7514), ("eFwLogRD", -7515), ("eTmrMgr", -7516),
                              ("eUThrd", -7612), ("eMainXTask", -7613), ("eFwRbl", -7712), ("eUserRbl", -7713),
                              ("eUTRbl", -7714), ("eFwThrd", -7715)]),
}


@pytest.mark.parametrize("cls", list(VALUES), ids=lambda c: c.__name__)
def test_members_in_declaration_order(cls):
    base, table = VALUES[cls]
    assert issubclass(cls, base)
    assert _Table(cls) == table
    for name, value in table:
        assert cls(value) is cls[name]
        if base is not _FwEnum:
            assert cls[name] == value and hash(cls[name]) == hash(value)
    assert cls.__module__ == J.__name__ or cls is _ELcCompID


@pytest.mark.parametrize("cls, value", [
    (J._ETaskType, 112), (J._ERblApiID, 12), (J._ERblApiID, -1), (J._ERblExecStepID, 3831),
    (J._EFwsID, 3755), (J._ERblType, 2749), (J._ERblType, 3755), (J._ETaskXPhaseID, 39),
])
def test_failing_look_ups(cls, value):
    with pytest.raises(ValueError):
        cls(value)


def test_plain_and_cross_enumeration_comparisons():
    assert J._ERblApiID.eRunExecutable != 0 and J._ERblApiID(0) is J._ERblApiID.eRunExecutable
    assert J._ETaskApiContextID.eSetup == P.eXTaskSetup and J._ETaskApiContextID.eDontCare == P.eNA
    assert J._EFwsID.eCoreRelay == J._ERblType.eFwDsprRbl == 3752
    assert J._ERblExecStepID(3822).name == "eTeardownExecutable"
    assert sorted(J._EFwsID, reverse=True) == [J._EFwsID.eFwsTmrMgr, J._EFwsID.eCoreForkRoster, J._EFwsID.eCoreRelay,
                                               J._EFwsID.eCoreJournalRelay, J._EFwsID.eCoreLoop]
    assert J._ETaskType.eCoreJob.compactName == "CoreJob"


def _TrueFor(cls, prop):
    return [m.name for m in cls if getattr(m, prop)]


@pytest.mark.parametrize("cls, prop, names", [
    (J._ETaskType, "isCCoreWorker", ["eCCoreWorker"]),
    (J._ETaskType, "isCoreWorker", ["eCoreWorker", "eCoreHeadThread", "eXTaskThread", "eMainXTaskThread"]),
    (J._ETaskType, "isCoreJob", ["eCoreJob", "eCoreHeadTask", "eXTaskTask", "eMainXTaskTask"]),
    (J._ETaskType, "isCoreHead", ["eCoreHeadThread", "eCoreHeadTask"]),
    (J._ETaskType, "isCoreHeadThread", ["eCoreHeadThread"]),
    (J._ETaskType, "isCoreHeadTask", ["eCoreHeadTask"]),
    (J._ETaskType, "isXTaskThread", ["eXTaskThread", "eMainXTaskThread"]),
    (J._ETaskType, "isMainXTaskThread", ["eMainXTaskThread"]),
    (J._ETaskType, "isXTaskTask", ["eXTaskTask", "eMainXTaskTask"]),
    (J._ETaskType, "isMainXTaskTask", ["eMainXTaskTask"]),
    (P, "_isNA", ["eNA"]),
    (P, "_isFwHandling", ["eFwHandling"]),
    (P, "_isRunnableExecution", ["eRblSetup", "eRblTeardown", "eRblRun", "eRblProcIntMsg", "eRblProcIntQueue",
                                 "eRblProcExtMsg", "eRblProcExtQueue", "eRblMisc"]),
    (P, "_isXTaskExecution", ["eXTaskSetup", "eXTaskTeardown", "eXTaskRun", "eXTaskProcIntMsg", "eXTaskProcExtMsg"]),
    (J._ETaskApiContextID, "isDontCare", ["eDontCare"]),
    (J._ETaskApiContextID, "isSetup", ["eSetup"]),
    (J._ETaskApiContextID, "isRun", ["eRun"]),
    (J._ETaskApiContextID, "isTeardown", ["eTeardown"]),
    (J._ETaskApiContextID, "isProcessingQueue", ["eProcIntQueue", "eProcExtQueue"]),
    (J._EFwApiBookmarkID, "_isXTaskApiRequest", ["eXTaskApiRequestStart", "eXTaskApiRequestRestart",
                                                 "eXTaskApiRequestStop", "eXTaskApiRequestJoin"]),
    (J._EFwApiBookmarkID, "_isXTaskApiBeginAction", ["eXTaskApiBeginActionStart", "eXTaskApiBeginActionRestart",
                                                     "eXTaskApiBeginActionStop", "eXTaskApiBeginActionJoin"]),
    (J._EFwsID, "isCoreLoop", ["eCoreLoop"]),
    (J._EFwsID, "isCoreRelay", ["eCoreRelay"]),
    (J._EFwsID, "isFwsPMgr", ["eCoreForkRoster"]),
    (J._EFwsID, "isCoreJournalRelay", ["eCoreJournalRelay"]),
    (J._EFwsID, "isFwsTmrMgr", ["eFwsTmrMgr"]),
    (J._ERblType, "isXTaskRunnable", ["eXTaskRbl", "eMainXTaskRbl"]),
    (J._ERblType, "isMainXTaskRunnable", ["eMainXTaskRbl"]),
    (J._ERblType, "isFwRunnable", ["eFwRbl", "eCoreHeadRbl", "eFwDsprRbl", "eFwProcMgrRbl", "eFwLogRDRbl",
                                   "eFwTmrMgrRbl"]),
    (J._ERblType, "isCoreHeadRunnable", ["eCoreHeadRbl"]),
    (J._ERblType, "isFwDispatcherRunnable", ["eFwDsprRbl"]),
    (J._ERblType, "isFwProcessMgrRunnable", ["eFwProcMgrRbl"]),
    (J._ERblType, "isFwLogRDRunnable", ["eFwLogRDRbl"]),
    (J._ERblType, "isCoreTickerMgrRunnable", ["eFwTmrMgrRbl"]),
    (J._ETaskSelfCheckResultID, "_isScrNOK", ["eScrStop", "eScrAbort"]),
    (J._ETaskSelfCheckResultID, "_isScrStop", ["eScrStop"]),
    (J._ETaskSelfCheckResultID, "_isScrAbort", ["eScrAbort"]),
    (J._ERunProgressID, "isReadyToRun", ["eReadyToRun"]),
    (J._ERunProgressID, "isExecuteSetupDone", ["eExecuteSetupDone"]),
    (J._ERunProgressID, "isPostRunPhase", ["eExecuteTeardownDone", "eRunDone"]),
    (J._EUTaskApiFuncTag, "isXTaskExecutionAPI", ["eXFTRunXTask", "eXFTSetUpXTask", "eXFTTearDownXTask"]),
    (J._ERblApiFuncTag, "isRunnableExecutionAPI", [m.name for m in J._ERblApiFuncTag if 0 < m.value < 512]),
])
def test_predicates(cls, prop, names):
    assert _TrueFor(cls, prop) == names
    assert all(type(getattr(m, prop)) is bool for m in cls)


def test_feasibility_predicates_are_one_per_member():
    props = ["isFeasible", "isUnfeasible", "isAborting", "isInCeaseMode", "isLcCoreInoperable",
             "isVitalBrokerUnavailable", "isOwnLcCompFailureSet"]
    for member, prop in zip(J._EProcessingFeasibilityID, props):
        assert [p for p in props if getattr(member, p)] == [prop]


@pytest.mark.parametrize("kind, fwc, lc", [
    ("eUserRbl", None, "eMiscComp"), ("eUTRbl", None, "eMiscComp"), ("eXTaskRbl", None, "eXTask"),
    ("eMainXTaskRbl", None, "eMainXTask"), ("eFwRbl", None, "eFwSrv"), ("eCoreHeadRbl", "eCoreLoop", "eCoreHead"),
    ("eFwDsprRbl", "eCoreRelay", "eFwDspr"), ("eFwProcMgrRbl", "eCoreForkRoster", "eProcMgr"),
    ("eFwLogRDRbl", "eCoreJournalRelay", "eFwLogRD"), ("eFwTmrMgrRbl", "eFwsTmrMgr", "eTmrMgr"),
])
def test_runnable_kind_mappings(kind, fwc, lc):
    k = J._ERblType[kind]
    assert k.toFwcID is (J._EFwsID[fwc] if fwc else None)
    assert k.toLcCompID is _ELcCompID[lc]


T = J._ERblApiFuncTag
X = J._EUTaskApiFuncTag


@pytest.mark.parametrize("tag, plain, ruzar", [
    (T.eRFTRunExecutable, P.eRblRun, P.eXTaskRun),
    (T.eRFTSetUpExecutable, P.eRblSetup, P.eXTaskSetup),
    (T.eRFTTearDownExecutable, P.eRblTeardown, P.eXTaskTeardown),
    (T.eRFTProcessInternalMsg, P.eRblProcIntMsg, P.eXTaskProcIntMsg),
    (T.eRFTProcessExternalMsg, P.eRblProcExtMsg, P.eXTaskProcExtMsg),
    (T.eRFTProcessInternalQueue, P.eRblProcIntQueue, P.eRblProcIntQueue),
    (T.eRFTProcessExternalQueue, P.eRblProcExtQueue, P.eRblProcExtQueue),
    (T.eRFTOnTimeoutExpired, P.eRblMisc, P.eRblMisc),
    (T.eRFTOnRunProgressNotification, P.eRblMisc, P.eRblMisc),
    (T.eRFTPrepareCeasing, P.eNA, P.eNA),
    (T.eRFTRunCeaseIteration, P.eNA, P.eNA),
    (T.eRFTProcFwcErrorHandlerCallback, P.eNA, P.eNA),
    (T.eNone, P.eNA, P.eNA),
    (T.eRFTRunExecutable | T.eRFTSetUpExecutable, P.eNA, P.eNA),
])
def test_runnable_tag_phases(tag, plain, ruzar):
    assert tag.MapToTaskExecutionPhaseID() is plain
    assert tag.MapToTaskExecutionPhaseID(False) is plain
    assert tag.MapToTaskExecutionPhaseID(bRUzar_=True) is ruzar
    assert tag.MapToTaskExecutionPhaseID(1) is ruzar


@pytest.mark.parametrize("tag, phase", [
    (X.eXFTRunXTask, P.eXTaskRun), (X.eXFTSetUpXTask, P.eXTaskSetup), (X.eXFTTearDownXTask, P.eXTaskTeardown),
    (X.eNone, P.eNA), (X(3), P.eNA),
])
def test_task_tag_phases(tag, phase):
    assert tag.MapToTaskExecutionPhaseID() is phase


def test_callback_names():
    texts = {m: _CoreWordingVault.GetText(_ECoreWordingKey(_ECoreWordingKey.eEUTaskApiID_RunXTask.value + m.value))
             for m in J._EUTaskApiID}
    assert [m.functionName for m in J._EUTaskApiID] == list(texts.values()) == [
        "RunXTask", "SetUpXTask", "TearDownXTask", "ProcessInternalMessage", "ProcessExternalMessage"]
    assert X.eXFTTearDownXTask.functionName == J._EUTaskApiID.eTearDownXTask.functionName
    assert X(3).functionName == "RunXTask"  # the lowest tag names a mask
    assert [m.functionName for m in J._ERblApiID] == ["_" + m.compactName for m in J._ERblApiID]
    assert T.eRFTOnTimeoutExpired.functionName == "_OnTimeoutExpired"
    assert T.eRFTProcFwcErrorHandlerCallback == 2048
    assert T.eRFTProcFwcErrorHandlerCallback.functionName == "_ProcFwcErrorHandlerCallback"
    assert (T.eRFTRunExecutable | T.eRFTSetUpExecutable).functionName == "_RunExecutable"
    assert (T.eRFTRunExecutable | T.eRFTPrepareCeasing).isRunnableExecutionAPI is False
    for no_name in (T.eNone, X.eNone):
        with pytest.raises(ValueError):
            no_name.functionName


@pytest.mark.parametrize("tags, tests", [
    (X, ["IsEnabledRunXTask", "IsEnabledSetUpXTask", "IsEnabledTearDownXTask"]),
    (T, ["IsEnabledRunExecutable", "IsEnabledSetUpExecutable", "IsEnabledTearDownExecutable",
         "IsEnabledOnTimeoutExpired", "IsEnabledProcessExternalMsg", "IsEnabledProcessInternalMsg",
         "IsEnabledProcessExternalQueue", "IsEnabledProcessInternalQueue", "IsEnabledOnRunProgressNotification",
         "IsEnabledProcFwcErrorHandlerCallback", "IsEnabledPrepareCeasing", "IsEnabledRunCeaseIteration"]),
], ids=["task", "runnable"])
def test_mask_operations(reports, tags, tests):
    empty = tags.DefaultApiMask()
    assert empty is tags.eNone
    assert not any(getattr(tags, t)(empty) for t in tests)
    for tag in [m for m in tags if m.value]:
        mask = tags.AddApiFuncTag(empty, apiFTag_=tag)
        assert empty is tags.eNone and type(mask) is tags
        enabled = [t for t in tests if getattr(tags, t)(eApiMask_=mask)]
        assert len(enabled) == 1, tag
        assert tags.IsEnabledApiFunction(mask, tag) is True
    first, second, third = list(tags)[:3]
    two = tags.AddApiFuncTag(tags.AddApiFuncTag(empty, second), third)
    assert int(two) == second.value | third.value == 6
    assert getattr(tags, tests[1])(two) and getattr(tags, tests[2])(two) and not getattr(tags, tests[0])(two)
    assert tags.IsEnabledApiFunction(first, first | second) is True  # they share the first bit
    assert reports.all() == []
    assert getattr(tags, tests[0])(1) is False        # a plain integer is no mask: FE_00103
    assert tags.IsEnabledApiFunction(first, 1) is False  # a plain integer tag: FE_00424
    assert [r[2] for r in reports.all()] == ["FE_00103", "FE_00424"]


# ---- rights and resources --------------------------------------------------------------------

MAIN_MASK = R._AddCoreJobRightFlag(R._CoreJobRightDefaultMask(), [R.eDieXcpTarget, R.eErrorObserver,
                                                                  R.eDieXcpDelegateTarget])
PROPS = ["hasCoreJobRight", "hasAppJobRight", "hasXTaskTaskRight", "hasErrorObserverTaskRight",
         "hasDieXcpTargetTaskRight", "hasDieExceptionDelegateTargetTaskRight", "hasForeignErrorListnerTaskRight"]


@pytest.mark.parametrize("mask, value, props, valid, core, app", [
    (R.eNone, 0, ["hasAppJobRight"], True, False, False),
    (R._CoreJobRightDefaultMask(), 32768, ["hasCoreJobRight"], True, True, False),
    (R._AppJobRightDefaultMask(), 16384, ["hasAppJobRight"], True, False, True),
    (MAIN_MASK, 32796, ["hasCoreJobRight", "hasErrorObserverTaskRight", "hasDieXcpTargetTaskRight",
                        "hasDieExceptionDelegateTargetTaskRight", "hasForeignErrorListnerTaskRight"], True, True, False),
    (R.eCoreJob | R.eAppJob, 49152, ["hasCoreJobRight"], True, False, False),
    (R(16416), 16416, ["hasAppJobRight"], False, False, False),   # bit 5 is named by no member
    (R(81920), 81920, ["hasAppJobRight"], True, False, True),     # bit 16 lies outside the right field
    (R.eErrorObserver, 4, ["hasAppJobRight", "hasErrorObserverTaskRight"], True, False, False),
    (R.eDieXcpDelegateTarget, 16, ["hasAppJobRight", "hasDieExceptionDelegateTargetTaskRight",
                                   "hasForeignErrorListnerTaskRight"], True, False, False),
])
def test_rights_masks(reports, mask, value, props, valid, core, app):
    assert type(mask) is R and int(mask) == value
    assert [p for p in PROPS if getattr(mask, p)] == props
    assert R._IsValidTaskRightMask(mask) is valid
    assert R._IsValidCoreJobRightMask(mask) is core
    assert R._IsValidAppJobRightMask(trMask_=mask) is app
    assert reports.all() == []


@pytest.mark.parametrize("call, result, codes", [
    (lambda: R._AddAppJobRightFlag(R.eCoreJob, R.eXTaskTask), None, ["VFE_00314"]),
    (lambda: R._AddAppJobRightFlag(R.eAppJob, R.eCoreJob), 49152, []),
    (lambda: R._AddAppJobRightFlag(R.eAppJob, [R.eUTTask, R.eXTaskTask]), 16387, []),
    (lambda: R._AddXTaskTaskRight(R(16416)), None, ["VFE_00315"]),
    (lambda: R._AddXTaskTaskRight(R.eCoreJob), 32769, []),
    (lambda: R._AddXTaskTaskRight(R.eAppJob | R.eXTaskTask), 16385, []),
    (lambda: R._AddUnitTestTaskRight(R(16416)), None, ["VFE_00316"]),
    (lambda: R._AddUnitTestTaskRight(R.eAppJob), 16386, []),
    (lambda: R._AddCoreJobRightFlag(R.eAppJob, R.eUTTask), 49154, []),
    (lambda: R._IsValidTaskRightMask(16384), False, ["FE_00103"]),
    (lambda: R._AddXTaskTaskRight(16384), None, ["FE_00103", "VFE_00315"]),
    (lambda: R._ETaskRightFlag__IsTaskRightFlagSet(R.eAppJob | R.eUTTask, [R.eAppJob, R.eUTTask]), True, []),
])
def test_rights_requests(reports, call, result, codes):
    got = call()
    if result is None:
        assert got is None
    else:
        assert got == result and type(got) in (R, bool)
    assert [r[2] for r in reports.all()] == codes


def test_resources(reports):
    S = J._ETaskResFlag
    assert S.eNone.value == _EBitMask.eNone.value
    assert S._GetRessourcesMask() is S.eNone and S._GetRessourcesMask(enableTimer_=1) is S.eTimer
    assert S._IsResourceFlagSet(S.eTimer, S.eTimer) is True
    assert S._IsResourceFlagSet(S.eNone, resFlags_=S.eTimer) is False
    assert S._AddResourceFlag(S.eNone, S.eTimer) is S.eTimer
    assert reports.all() == []
