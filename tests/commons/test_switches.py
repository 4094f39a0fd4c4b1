"""Subsystem switches: the fixed feature mask and its flag tests, and the queries that
combine it with the runtime configuration policy in force."""

import enum

import pytest

from commontools import CES, F, P, S, SSC, cc

TESTS = {  # flag test -> its flag
    "_IsSubsysTmrMgrSet": F.eSubsysTmrMgr,
    "_IsIntQueueSupportSet": F.eIntQueueSupport,
    "_IsSelfExtMessaging": F.eSelfExtMessaging,
    "_IsAutoCreateClusterSet": F.eAutoCreateCluster,
    "_IsAnonymousAddressingSet": F.eAnonymousAddressing,
    "_IsNegativeDispatchFiltersSet": F.eNegativeDispatchFilters,
    "_IsMandatorySenderExtQueueSet": F.eMandatorySenderExtQueue,
    "_IsCustomPayloadSerDesSet": F.eCustomPayloadSerDes,
}
FIXED = SSC._SSC__SUBSYSTEM_CONFIG_BM
IS_SET = F._ESSCF__IsSubsysFlagSet


class Foreign(enum.IntFlag):
    eSixteen = 16


class TestFeatureFlags:
    def test_enumeration(self):
        assert [(m.name, m.value) for m in F.__members__.values()] == [
            ("eNone", 0), ("eSubsysTmrMgr", 2), ("eIntQueueSupport", 4), ("eSelfExtMessaging", 8),
            ("eAutoCreateCluster", 16), ("eAnonymousAddressing", 32), ("eCustomPayloadSerDes", 64),
            ("eNegativeDispatchFilters", 128), ("eMandatorySenderExtQueue", 256)]
        assert issubclass(F, enum.IntFlag) and F.__qualname__ == "_SSC._ESSCF"
        assert type(F.eAutoCreateCluster | F.eIntQueueSupport) is F
        assert (F.eAutoCreateCluster._compactName, F.eNone._compactName) == ("AutoCreateCluster", "None")

    def test_the_fixed_mask_holds_automatic_cluster_creation_only(self):
        assert type(FIXED) is F and FIXED == F.eAutoCreateCluster and FIXED.value == 16

    @pytest.mark.parametrize("mask, expected", [
        (FIXED, {"_IsAutoCreateClusterSet"}),
        (F(510), set(TESTS)),
        (F.eNone, set()),
        (16, set()),                 # a plain integer is no flag value
        (Foreign.eSixteen, set()),   # nor is a value of another flag enumeration
        (None, set()),
    ], ids=["fixed", "all", "none", "int16", "foreign", "None"])
    def test_flag_tests(self, mask, expected):
        assert {name for name in TESTS if getattr(F, name)(mask)} == expected

    @pytest.mark.parametrize("flags, expected", [
        ([], True),
        ([F.eAutoCreateCluster], True),
        ([F.eAutoCreateCluster, F.eAutoCreateCluster], True),
        ([F.eAutoCreateCluster, F.eIntQueueSupport], False),   # every item must pass
        (F.eAutoCreateCluster | F.eIntQueueSupport, True),      # one item sharing a bit
        ((F.eAutoCreateCluster,), False),                       # a tuple is one item of another type
        ([16], False),
        (F.eNone, False),
    ], ids=repr)
    def test_flag_test_of_several_items(self, flags, expected):
        assert IS_SET(FIXED, flags) is expected


# Policy request -> answers of the module's queries (the policy in force, read at each call).
ENABLED = dict(_IsSubsysMsgDisabled=False, _IsSubsysMPDisabled=False, _IsSubsysTmrDisabled=True,
               _IsSubsysMPXcpTrackingDisabled=False, _IsLogRDConsoleSinkEnabled=True,
               _IsLogRDActiveServiceRequired=False, _IsAutoCreateClusterEnabled=True,
               _IsInternalQueueSupportEnabled=False, _IsSelfExternalMessagingEnabled=False,
               _IsAnonymousAddressingEnabled=False, _IsNegativeDispatchFiltersEnabled=False,
               _IsCustomPayloadSerDesEnabled=False, _IsSenderExternalQueueSupportMandatory=False)
POLICIES = [
    (None, {}),
    (P.eDisableSubSystemMessaging, dict(_IsSubsysMsgDisabled=True)),
    (P.eDisableSubSystemMultiProcessing, dict(_IsSubsysMPDisabled=True, _IsSubsysMPXcpTrackingDisabled=True)),
    (P.eDisableExceptionTrackingOfChildProcesses, dict(_IsSubsysMPXcpTrackingDisabled=True)),
    (P.eDisableLogRDConsoleSink, dict(_IsLogRDConsoleSinkEnabled=False)),
    (P.eEnableLogRDTcpSink, dict(_IsLogRDActiveServiceRequired=True)),
]


@pytest.mark.parametrize("request_, changed", POLICIES, ids=lambda v: getattr(v, "name", "-"))
def test_queries_follow_the_policy_in_force(policy, request_, changed):
    rec = policy._ConfigureRtePolicy(request_, fwrdTcpSinkIpAddr_="127.0.0.1", fwrdTcpSinkPort_=40999)
    assert rec._isValid
    assert {q: getattr(cc, q)() for q in ENABLED} == dict(ENABLED, **changed)
    assert SSC._IsSubsysXMsgEnabled() is not changed.get("_IsSubsysMsgDisabled", False)
    assert SSC._IsSubsysXmpEnabled() is not changed.get("_IsSubsysMPDisabled", False)
    assert SSC._IsSubsysTmrConfigured() is False


@pytest.mark.parametrize("frozen", [False, True], ids=["open", "frozen"])
def test_queries_read_a_record_made_after_a_clean_up(policy, frozen):
    first = cc._GetRteConfig()
    policy._ConfigureRtePolicy(P.eDisableSubSystemMessaging)
    if frozen:
        assert CES._GetInstance(bFreeze_=True) is first
        # A request on the frozen record changes nothing the switches answer.
        policy._ConfigureRtePolicy(P.eDisableSubSystemMultiProcessing)
        assert SSC._IsSubsysXmpEnabled() is True
    assert SSC._IsSubsysXMsgEnabled() is False
    assert cc._IsSubsysMsgDisabled() is True
    first.CleanUp()
    # A new record comes into being at the next question, unconfigured ...
    assert SSC._IsSubsysXMsgEnabled() is True
    second = cc._GetRteConfig()
    assert second is not first and second is CES._GetInstance() and SSC._SSC__RTE_CFG is second
    # ... and what is configured on it is seen by the class queries and the functions alike.
    policy._ConfigureRtePolicy(P.eDisableSubSystemMultiProcessing)
    assert (SSC._IsSubsysXmpEnabled(), cc._IsSubsysMPDisabled()) == (False, True)


def test_frozen_state_of_the_record(policy):
    assert cc._IsRteCfgFrozen() is False
    CES._GetInstance(bFreeze_=True)
    assert cc._IsRteCfgFrozen() is True


@pytest.mark.parametrize("sid, disabled", [
    (S.eCore, False), (S.eLogging, False), (S.eIPC, False), (S.eSupervisor, False), (S.eErrH, False),
    (S.eTmr, True), (S.eMsg, False), (S.eMP, False),
    (400, True), ("eMsg", True), (None, True),  # anything that is no subsystem id
], ids=repr)
def test_is_subsystem_disabled(policy, sid, disabled):
    assert cc._IsSubsysDisabled(sid) is disabled
    assert cc._CoreCommons._IsSubsysDisabled(eSSysID_=sid) is disabled
