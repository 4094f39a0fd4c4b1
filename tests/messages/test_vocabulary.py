"""The message vocabulary, the header's construction outcomes and its broadcast flags."""

import enum

import pytest

from _raz.fwssys.fwcore.types.sharedkinds import _FwIntEnum, _FwIntFlag
from _raz.fwssys.fwmsg.msg.corelettertop import _CoreLetterHeader, _EMsgHeaderCtorErrorID
from msgkit import CH, CL, LB, MT, PR

ENUMS = {
    MT: [("eTDontCare", -100, "isTDontCare"), ("eTIntraProcess", -101, "isTIntraProcess"),
         ("eTIncoming", -102, "isTIncoming"), ("eTOutgoing", -103, "isTOutgoing")],
    CH: [("eChDontCare", -200, "isChDontCare"), ("eChIntraTask", -201, "isChIntraTask"),
         ("eChInterTask", -202, "isChInterTask"), ("eChInterProcess", -203, "isChInterProcess"),
         ("eChInterCPU", -204, "isChInterCPU"), ("eChNetwork", -205, "isChNetwork"),
         ("eChCustom", -206, "isChCustom")],
    CL: [("eCDontCare", -300, "isCDontCare"), ("eCFrameworkActivity", -301, "isCFrameworkActivity")],
    LB: [("eLDontCare", -400, "isLDontCare"), ("eLTmrMgrBackLogAddTimer", -401, "isLTmrMgrBackLogAddTimer"),
         ("eLTmrMgrBackLogRemoveTimer", -402, "isLTmrMgrBackLogRemoveTimer")],
    PR: [("ePDontCare", -500, "isPDontCare"), ("ePGlobalBroadcast", -501, "isPGlobalBroadcast"),
         ("ePFwBroadcast", -502, "isPFwBroadcast"), ("ePXTaskBroadcast", -503, "isPXTaskBroadcast"),
         ("ePCoreHead", -504, "isPCoreHead"), ("ePTmrMgr", -505, "isPTimerManager")],
}


@pytest.mark.parametrize("cls", list(ENUMS), ids=lambda c: c.__name__)
def test_members_values_and_one_predicate_per_member(cls):
    table = ENUMS[cls]
    assert issubclass(cls, _FwIntEnum) and [(m.name, m.value) for m in cls] == [(n, v) for n, v, _ in table]
    for name, value, pred in table:
        member = cls[name]
        assert member == value and hash(member) == hash(value) and member.compactName == name[1:]
        assert [m.name for m in cls if getattr(m, pred)] == [name]


def test_members_of_the_five_enumerations_are_all_distinct():
    values = [m.value for cls in ENUMS for m in cls]
    assert len(values) == len(set(values))
    assert all(enum.unique(cls) is cls for cls in ENUMS)
    assert LB.eLDontCare == -400 and LB.eLDontCare != CL.eCDontCare


def test_broadcast_peers():
    assert [p.name for p in PR if p.isPBroadcast] == ["ePGlobalBroadcast", "ePFwBroadcast", "ePXTaskBroadcast"]
    assert CH.eChInterCPU.compactName == "ChInterCPU" and PR.ePCoreHead.compactName == "PCoreHead"


def test_package_hands_out_the_definitions_and_interfaces():
    from _raz.fwssys.fwmsg import msg
    from _raz.fwssys.fwmsg.msg import coreletterface, letterterms
    for name in ("_EMessageType", "_EMessageChannel", "_EMessageCluster", "_EMessageLabel", "_EMessagePeer",
                 "_SubsysMsgUtil", "_MessageCluster"):
        assert getattr(msg, name) is getattr(letterterms, name)
    assert msg._ICoreLetterHeader is coreletterface._ICoreLetterHeader
    with pytest.raises(AttributeError):
        msg._NoSuchName


# ---- header construction outcomes -------------------------------------------------------

E = _EMsgHeaderCtorErrorID


def test_outcome_values_and_predicates():
    assert issubclass(E, enum.IntEnum) and not issubclass(E, _FwIntEnum) and not hasattr(E.eNone, "compactName")
    assert [m.value for m in E] == list(range(15))
    assert E.eReceiverMissingForDirectAddressing == 14 and E.eFetchingJobRoster == 6
    assert [m for m in E if not m.isError] == [E.eNone]
    assert [m for m in E if m.isIgnorableError] == [E.eFetchingJobRoster, E.eFetchingCurJobEmblem]
    for m in list(E)[1:]:
        pred = "is" + m.name[1:]
        assert [x for x in E if getattr(x, pred)] == [m]


# ---- broadcast flags ---------------------------------------------------------------------

F = _CoreLetterHeader._EFwMsgFlag


class OtherFlag(enum.IntFlag):
    a = 1
    b = 2


def test_flag_members_and_compact_names():
    assert issubclass(F, _FwIntFlag) and F.__qualname__ == "_CoreLetterHeader._EFwMsgFlag"
    assert [(m.name, m.value, m.compactName) for m in (F.ebfNone, F.ebfGlobalBroadcast, F.ebfFwBroadcast,
                                                       F.ebfXTaskBroadcast)] == [
        ("ebfNone", 0, "None"), ("ebfGlobalBroadcast", 1, "GlobalBroadcast"), ("ebfFwBroadcast", 2, "FwBroadcast"),
        ("ebfXTaskBroadcast", 4, "XTaskBroadcast")]
    assert (F.ebfFwBroadcast | F.ebfXTaskBroadcast).leftMostBitPosition == 2


@pytest.mark.parametrize("mask,any_,glob,fw,xt", [
    (F.ebfNone, False, False, False, False),
    (F.ebfGlobalBroadcast, True, True, False, False),
    (F.ebfFwBroadcast, True, False, True, False),
    (F.ebfXTaskBroadcast, True, False, False, True),
])
def test_flag_tests(reports, mask, any_, glob, fw, xt):
    assert (F.IsBroadcast(mask), F.IsGlobalBroadcast(mask), F.IsFwBroadcast(mask), F.IsXTaskBroadcast(mask)) == (
        any_, glob, fw, xt)
    assert reports.all() == []


def test_flag_additions():
    added = F.AddFwMsgBitFlag(F.ebfNone, F.ebfGlobalBroadcast)
    assert added is F.ebfGlobalBroadcast and F.AddFwMsgBitFlag(added, F.ebfGlobalBroadcast) is added
    assert F.AddFwMsgBitFlag(eFwMsgBitMask_=F.ebfFwBroadcast, eFwMsgBitFlag_=F.ebfXTaskBroadcast) == 6


def test_flags_of_another_type(reports):
    # Only the broadcast test in general takes any flag type without a report.
    assert F.IsBroadcast(OtherFlag.b) and reports.all() == []
    assert F.IsGlobalBroadcast(OtherFlag.a) is False
    assert reports.codes() == ["FE_00424"]
    reports.clear()
    assert F.AddFwMsgBitFlag(F.ebfNone, OtherFlag.a) is None
    assert reports.codes() == ["FE_00425"]
