"""The id checks of the messaging subsystem: what they accept, and the one report with
which each refusal is made."""

import enum

import pytest

from _raz.fwssys.fwmsg.msg.letterterms import _SubsysMsgUtil as U
from msgkit import APP, CL, FW, LB, MIN, PR, MT, text
from qyrbelrte.api import EXmsgPredefinedID as X


class Other(enum.IntEnum):
    low = MIN - 1
    min = MIN
    app = APP


class Plain(enum.Enum):
    member = 1


class Incomparable(int):
    def __ge__(self, other):
        raise RuntimeError("no order")


def lst(s):
    return text("eLogMsg_Shared_TID_004", s)


def cl(s):
    return text("eLogMsg_SubsysMsgUtil_TID_003", s)


def lb(s, cluster=""):
    return text("eLogMsg_SubsysMsgUtil_TID_002", cluster, s)


def pr(s):
    return text("eLogMsg_SubsysMsgUtil_TID_004", s)


# (check, argument, keywords, answer, report text or None)
CASES = [
    # clusters
    (U.IsValidClusterID, CL.eCDontCare, {}, True, None),
    (U.IsValidClusterID, CL.eCFrameworkActivity, {}, True, None),
    (U.IsValidClusterID, MIN, {}, True, None),
    (U.IsValidClusterID, MIN - 1, {}, False, cl(str(MIN - 1))),
    (U.IsValidClusterID, Other.min, {}, True, None),
    (U.IsValidClusterID, Other.low, {}, False, cl("low")),
    (U.IsValidClusterID, X.MinUserDefinedID, {}, True, None),
    (U.IsValidClusterID, X.DontCare, {}, False, cl("DontCare")),
    (U.IsValidClusterID, LB.eLDontCare, {}, False, cl("eLDontCare")),  # a label is judged by its value
    (U.IsValidClusterID, True, {}, MIN <= 1, None if MIN <= 1 else cl("True")),
    (U.IsValidClusterID, [MIN, CL.eCDontCare], {}, False, lst(f"[{MIN}, <_EMessageCluster.eCDontCare: -300>]")),
    (U.IsValidClusterID, [MIN, CL.eCDontCare], {"bAllowAsList_": True}, True, None),
    (U.IsValidClusterID, [MIN, MIN - 1, MIN], {"bAllowAsList_": True}, False, cl(f"[{MIN}, {MIN - 1}, {MIN}]")),
    (U.IsValidClusterID, [], {"bAllowAsList_": True}, False, cl("[]")),
    (U.IsValidClusterID, (MIN, MIN), {"bAllowAsList_": True}, False, cl(f"({MIN}, {MIN})")),
    (U.IsValidClusterID, None, {}, False, cl("None")),
    (U.IsValidClusterID, str(MIN), {}, False, cl(str(MIN))),
    (U.IsValidClusterID, float(MIN), {}, False, cl(str(float(MIN)))),
    (U.IsValidClusterID, Plain.member, {}, False, cl("member")),
    (U.IsValidClusterID, Incomparable(MIN), {}, False, cl(str(MIN))),
    # labels
    (U.IsValidLabelID, LB.eLDontCare, {}, True, None),
    (U.IsValidLabelID, LB.eLTmrMgrBackLogRemoveTimer, {}, True, None),
    (U.IsValidLabelID, MIN, {}, True, None),
    (U.IsValidLabelID, CL.eCDontCare, {}, False, lb("eCDontCare")),
    (U.IsValidLabelID, MIN - 1, {}, False, lb(str(MIN - 1))),
    (U.IsValidLabelID, MIN - 1, {"grpIDCalledFor_": CL.eCFrameworkActivity}, False,
     lb(str(MIN - 1), text("eLogMsg_SubsysMsgUtil_TID_001", "eCFrameworkActivity"))),
    (U.IsValidLabelID, [MIN], {"grpIDCalledFor_": 7}, False, lst(f"[{MIN}]")),
    (U.IsValidLabelID, [LB.eLDontCare, MIN], {"bAllowAsList_": True}, True, None),
    (U.IsValidLabelID, [], {"bAllowAsList_": True}, False, lb("[]")),
    # peers
    (U.IsValidPeerID, PR.ePGlobalBroadcast, {}, True, None),
    (U.IsValidPeerID, PR.ePGlobalBroadcast, {"bSender_": True}, False, pr("ePGlobalBroadcast")),
    (U.IsValidPeerID, PR.ePXTaskBroadcast, {"bSender_": True}, False, pr("ePXTaskBroadcast")),
    (U.IsValidPeerID, PR.ePDontCare, {"bSender_": True}, True, None),
    (U.IsValidPeerID, PR.ePTmrMgr, {"bSender_": True}, True, None),
    (U.IsValidPeerID, -501, {}, False, pr("-501")),  # no peer member: judged as a task id
    (U.IsValidPeerID, FW, {}, True, None),
    (U.IsValidPeerID, APP, {"bSender_": True}, True, None),
    (U.IsValidPeerID, Other.app, {}, True, None),
    (U.IsValidPeerID, FW - 1, {}, False, pr(str(FW - 1))),  # the start-up thread
    (U.IsValidPeerID, "x", {}, False, pr("x")),
    (U.IsValidPeerID, [FW, APP], {}, False, lst(f"[{FW}, {APP}]")),
    (U.IsValidPeerID, [FW, PR.ePFwBroadcast], {"bAllowAsList_": True}, True, None),
    (U.IsValidPeerID, [FW, PR.ePFwBroadcast], {"bAllowAsList_": True, "bSender_": True}, False,
     pr(f"[{FW}, <_EMessagePeer.ePFwBroadcast: -502>]")),
    (U.IsValidPeerID, [], {"bAllowAsList_": True}, False, pr("[]")),
]


@pytest.mark.parametrize("check,arg,kw,answer,report", CASES,
                         ids=[f"{c.__name__}-{i}" for i, (c, *_) in enumerate(CASES)])
def test_id_check(reports, check, arg, kw, answer, report):
    assert check(arg, **kw) is answer
    code = {"IsValidClusterID": "UE_00137", "IsValidLabelID": "UE_00138", "IsValidPeerID": "UE_00139"}[check.__name__]
    assert reports.all() == ([] if report is None else [("journalface", "_LogErrorEC", code, report)])


def test_arguments_by_keyword_and_by_position():
    assert U.IsValidLabelID(anID_=[MIN], bAllowAsList_=True, grpIDCalledFor_=None)
    assert U.IsValidPeerID(PR.ePFwBroadcast, False, True) is False


@pytest.mark.parametrize("arg,sender,kind,answer", [
    ("x", False, True, False), ("x", False, False, False),
    (PR.ePFwBroadcast, True, True, False), (PR.ePFwBroadcast, False, True, True), (PR.ePCoreHead, True, True, True),
    (FW, False, True, True), (FW - 1, False, True, False), (APP, True, False, True),
    (Other.app, False, True, True), (None, False, False, False),
])
def test_task_ids_never_report(reports, arg, sender, kind, answer):
    assert U.IsValidTaskID(arg, bSender_=sender, bDoTypeCheck_=kind) is answer
    assert reports.all() == []


@pytest.mark.parametrize("value,shown", [
    (CL.eCFrameworkActivity, "eCFrameworkActivity"), (X.DontCare, "DontCare"), (Plain.member, "member"),
    (MT.eTIntraProcess, "eTIntraProcess"), (1001, "1001"), (None, "None"), ("abc", "abc"),
    ([LB.eLTmrMgrBackLogAddTimer, 5], "[<_EMessageLabel.eLTmrMgrBackLogAddTimer: -401>, 5]"),
])
def test_stringize_id(value, shown):
    assert U.StringizeID(value) == shown and U.StringizeID(someID_=value) == shown


def test_the_check_class_is_a_plain_class_without_fields():
    u = U()
    assert type(u).__mro__ == (U, object) and U.__slots__ == ()
    with pytest.raises(AttributeError):
        u.x = 1
