"""The framework message header: construction under the addressing rules on a task's
thread (one case per outcome, with its reports in order), broadcast flags, equality and
hash, clone, text form and clean-up."""

import enum
import pickle

import pytest

from _raz.fwssys.assys import corecommons
from _raz.fwssys.fwmsg.msg.coreletterface import _ICoreLetterHeader
from _raz.fwssys.fwmsg.msg.corelettertop import _CoreLetterHeader as H
from _raz.fwssys.fwmsg.msg.corelettertop import _EMsgHeaderCtorErrorID as E
from msgkit import APP, CH, CL, FW, LB, MIN, MT, PR, DuckRoster, Roster, install, text, uninstall
from qyrbelrte.api import EXmsgPredefinedID as X
from threadkit import Worker

F = H._EFwMsgFlag
A = MIN  # a user-defined label
ME, NOXQ, NOIQ, PEER = FW, FW + 1, APP, APP + 1  # the calling task and three others
UNKNOWN = APP + 50


class Other(enum.IntEnum):
    peer = PEER
    minimum = MIN


@pytest.fixture
def roster(request):
    r = getattr(request, "param", Roster)()
    r.Add(ME)
    r.Add(NOXQ, xq=False)
    r.Add(NOIQ, iq=False)
    r.Add(PEER)
    r.peers[PR.ePCoreHead] = r.badges[NOXQ]
    r.Enter(ME)
    install(r)
    yield r
    uninstall()
    r.CleanUp()


def header(t=MT.eTIntraProcess, ch=CH.eChInterTask, c=CL.eCDontCare, lb=A, s=PR.ePDontCare, r=PEER, skip=False):
    return H(t, ch, c, lb, s, r, bSkipCheck_=skip)


def fields(h):
    return (h.typeID, h.channelID, h.clusterID, h.labelID, h.senderID, h.receiverID)


# ---- construction, one case per outcome ----------------------------------------------------

FATAL, USER, ERR = "_LogOEC(fatal)", "_LogOEC(user)", "_LogErrorEC"

# (outcome, header arguments, feature switches, reports of the check step, text id and
# values of the refusal report)
REFUSED = [
    (E.eInvalidMsgID, dict(c=MIN - 1), {}, [(ERR, "UE_00137"), (FATAL, "VFE_00542")],
     ("TID_003", "-101", "-202", str(MIN - 1), str(A), "ePDontCare", str(PEER))),
    (E.eInvalidMsgID, dict(s=PR.ePGlobalBroadcast), {}, [(ERR, "UE_00139"), (FATAL, "VFE_00542")],
     ("TID_003", "-101", "-202", "eCDontCare", str(A), "ePGlobalBroadcast", str(PEER))),
    # plain integers out of range: judged and reported as any other value
    (E.eInvalidMsgID, dict(lb=MIN - 1), {}, [(ERR, "UE_00138"), (FATAL, "VFE_00542")],
     ("TID_003", "-101", "-202", "eCDontCare", str(MIN - 1), "ePDontCare", str(PEER))),
    (E.eInvalidMsgID, dict(r=0), {}, [(ERR, "UE_00139"), (FATAL, "VFE_00542")],
     ("TID_003", "-101", "-202", "eCDontCare", str(A), "ePDontCare", "0")),
    (E.eInvalidMsgID, dict(s=-1), {}, [(ERR, "UE_00139"), (FATAL, "VFE_00542")],
     ("TID_003", "-101", "-202", "eCDontCare", str(A), "-1", str(PEER))),
    (E.eBadMsgType, dict(t=MT.eTDontCare, c=None), {}, [(USER, "UE_00002"), (FATAL, "VFE_00542")],
     ("TID_002", "-100", "-202")),
    (E.eBadMsgChannel, dict(ch=CH.eChInterProcess), {}, [(USER, "UE_00003"), (FATAL, "VFE_00542")],
     ("TID_002", "-101", "-203")),
    (E.eDifferentPeersForInternalMsg, dict(ch=CH.eChIntraTask, r=ME), {}, [(FATAL, "VFE_00544")],
     ("TID_005", "ePDontCare", str(ME))),
    (E.eFetchingSenderJobEmblem, dict(s=PR.ePTmrMgr), {}, [(FATAL, "VFE_00546")], ("TID_007", "ePTmrMgr")),
    (E.eFetchingSenderJobEmblem, dict(s=UNKNOWN), {}, [(FATAL, "VFE_00547")], ("TID_007", str(UNKNOWN))),
    (E.eFetchingReceiverJobEmblem, dict(r=PR.ePTmrMgr), {}, [(FATAL, "VFE_00552")], ("TID_008", "ePTmrMgr")),
    (E.eFetchingReceiverJobEmblem, dict(r=UNKNOWN), {}, [(FATAL, "VFE_00553")], ("TID_008", str(UNKNOWN))),
    (E.eMissingSpecificLabelForUnspecifiedReceiver, dict(lb=LB.eLDontCare, r=PR.ePXTaskBroadcast), {},
     [(FATAL, "VFE_00551")], ("TID_009", "ePXTaskBroadcast")),
    (E.eSenderMissingExtQueueSupport, dict(s=NOXQ), {"_IsSenderExternalQueueSupportMandatory": True},
     [(FATAL, "VFE_00549")], ("TID_010", str(NOXQ))),
    (E.eSenderMissingIntQueueSupport, dict(ch=CH.eChIntraTask, s=NOIQ, r=NOIQ), {}, [(FATAL, "VFE_00548")],
     ("TID_011", str(NOIQ))),
    (E.eReceiverMissingExtQueueSupport, dict(r=NOXQ), {}, [(FATAL, "VFE_00554")], ("TID_012", str(NOXQ))),
    (E.eReceiverMissingExtQueueSupport, dict(r=PR.ePCoreHead), {}, [(FATAL, "VFE_00554")],
     ("TID_012", str(NOXQ))),
    (E.eReceiverMissingForDirectAddressing, dict(r=PR.ePDontCare), {}, [(FATAL, "VFE_00550")],
     ("TID_006", "ePDontCare")),
]


@pytest.mark.parametrize("outcome,args,switches,checks,message", REFUSED,
                         ids=[f"{o.name}-{i}" for i, (o, *_) in enumerate(REFUSED)])
def test_refused_header(roster, reports, monkeypatch, outcome, args, switches, checks, message):
    for name, value in switches.items():
        monkeypatch.setattr(corecommons, name, lambda value=value: value)
    h = header(**args)
    assert not h.isValid and fields(h) == (None,) * 6 and h._CoreLetterHeader__bm is None
    assert h._bCleanedUp is True
    key, *values = message
    prefix = text("eLogMsg_MessageHeader_TID_001", int(outcome))
    fatal = outcome in (E.eBadMsgType, E.eBadMsgChannel)
    last = ("journalface", "_LogFatalEC" if fatal else "_LogErrorEC", "FE_00050" if fatal else "UE_00135",
            text(f"eLogMsg_MessageHeader_{key}", prefix, *values))
    assert [r[1:3] for r in reports.all()[:-1]] == checks and reports.all()[-1] == last
    assert all(bDoWarn is False for _, bDoWarn in roster.asked)
    h.CleanUp()
    assert fields(h) == (None,) * 6


@pytest.mark.parametrize("where", ["no task manager", "unknown thread", "invalid badge"])
def test_no_header_and_no_report_without_a_calling_task(roster, reports, where):
    if where == "no task manager":
        uninstall()
    if where == "invalid badge":
        roster.badges[ME].CleanUp()
    if where == "unknown thread":
        h = Worker(header).join()
    else:
        h = header(s=PEER, r=ME)
    assert not h.isValid and reports.all() == []


def test_each_header_reads_the_switch_the_module_holds_then(roster, reports, monkeypatch):
    own = corecommons._IsSenderExternalQueueSupportMandatory
    for answer in (True, False, True, None):
        switch = own if answer is None else (lambda a=answer: a)
        monkeypatch.setattr(corecommons, "_IsSenderExternalQueueSupportMandatory", switch)
        h = header(s=NOXQ)
        assert h.isValid is (answer is not True)
        h.CleanUp()


# (header arguments, feature switches, sender, receiver, flag)
ACCEPTED = [
    (dict(), {}, ME, PEER, F.ebfNone),
    (dict(ch=CH.eChCustom, c=Other.minimum), {}, ME, PEER, F.ebfNone),
    (dict(s=PEER, r=ME), {}, PEER, ME, F.ebfNone),  # another task's id as sender
    (dict(s=NOXQ), {}, NOXQ, PEER, F.ebfNone),  # a sender without external queue
    (dict(s=Other.peer, r=Other.peer), {}, PEER, PEER, F.ebfNone),  # members reduced to their values
    (dict(s=PR.ePCoreHead, r=ME), {}, NOXQ, ME, F.ebfNone),
    (dict(r=PR.ePGlobalBroadcast), {}, ME, PR.ePGlobalBroadcast, F.ebfGlobalBroadcast),
    (dict(r=PR.ePFwBroadcast), {}, ME, PR.ePFwBroadcast, F.ebfFwBroadcast),
    (dict(r=PR.ePXTaskBroadcast), {}, ME, PR.ePXTaskBroadcast, F.ebfXTaskBroadcast),
    (dict(ch=CH.eChIntraTask, r=PR.ePDontCare), {}, ME, ME, F.ebfNone),
    (dict(ch=CH.eChIntraTask, s=PEER, r=PEER), {}, PEER, PEER, F.ebfNone),
    (dict(r=PR.ePDontCare), {"_IsAnonymousAddressingEnabled": True}, ME, PR.ePDontCare, F.ebfNone),
]


# A task manager of no runtime class is reached by name alike.
@pytest.mark.parametrize("roster", [Roster, DuckRoster], indirect=True, ids=["typed", "duck-typed"])
@pytest.mark.parametrize("args,switches,sender,receiver,flag", ACCEPTED)
def test_accepted_header(roster, reports, monkeypatch, args, switches, sender, receiver, flag):
    for name, value in switches.items():
        monkeypatch.setattr(corecommons, name, lambda value=value: value)
    h = header(**args)
    assert h.isValid and reports.all() == []
    assert (h.senderID, h.receiverID, h._CoreLetterHeader__bm) == (sender, receiver, flag)
    assert type(h.senderID) is type(sender) and type(h.receiverID) is type(receiver)
    assert (h.typeID, h.channelID, h.clusterID, h.labelID) == (MT.eTIntraProcess, args.get("ch", CH.eChInterTask),
                                                                 args.get("c", CL.eCDontCare), A)
    internal = args.get("ch") is CH.eChIntraTask
    assert (h.isInternalMsg, h.isBroadcastMsg, h.isQyrMsgHeader, h.isFwMsgHeader) == (
        internal, flag != F.ebfNone, False, True)
    assert (h.isGlobalBroadcastMsg, h.isFwBroadcastMsg, h.isXTaskBroadcastMsg) == (
        flag is F.ebfGlobalBroadcast, flag is F.ebfFwBroadcast, flag is F.ebfXTaskBroadcast)


def test_skipped_checks_take_the_ids_as_passed(reports):
    h = header(s=PR.ePDontCare, r=PR.ePGlobalBroadcast, c="any", skip=True)  # no task manager either
    assert h.isValid and fields(h) == (MT.eTIntraProcess, CH.eChInterTask, "any", A, PR.ePDontCare,
                                       PR.ePGlobalBroadcast)
    assert h._CoreLetterHeader__bm is F.ebfNone and not h.isBroadcastMsg and not h.isGlobalBroadcastMsg
    assert reports.all() == []


def test_arguments_by_keyword():
    h = H(typeID_=MT.eTIntraProcess, channelID_=CH.eChInterTask, clusterID_=1, labelID_=2, senderID_=3,
          receiverID_=4, bSkipCheck_=True)
    assert fields(h) == (MT.eTIntraProcess, CH.eChInterTask, 1, 2, 3, 4)


# ---- equality and hash ---------------------------------------------------------------------

def test_equal_headers_of_one_task_hash_equal(roster):
    a, b = header(), header()
    assert a == b and not (a != b) and hash(a) == hash(b) and len({a, b}) == 1
    assert {a: 1}[b] == 1


def test_a_dont_care_sender_on_two_tasks_gives_unequal_headers(roster):
    a = header()

    def on_peer():
        roster.Enter(PEER)
        return header(r=ME)

    b, c = Worker(on_peer).join(), header(r=ME)
    assert b.isValid and b.senderID == PEER and c.senderID == ME
    assert b != c and not (b == c)
    assert a != c


def test_values_compare_alike_across_kinds():
    a = header(c=Other.minimum, r=Other.peer, skip=True)
    b = header(c=MIN, r=PEER, skip=True)
    assert a == b and hash(a) == hash(b)


def test_invalid_headers_are_unequal_to_all_and_have_no_hash(roster, reports):
    bad = header(c=MIN - 1)
    reports.clear()
    good = header()
    for left, right in [(bad, bad), (bad, good), (good, bad), (good, 5), (good, "x")]:
        assert not (left == right) and left != right
    with pytest.raises(TypeError):
        hash(bad)
    with pytest.raises(TypeError):
        {bad}
    twin = header()
    assert twin == good
    twin.CleanUp()
    assert twin != good and good.isValid
    with pytest.raises(TypeError):
        hash(twin)
    assert reports.all() == []


# ---- clone --------------------------------------------------------------------------------

@pytest.mark.parametrize("args", [dict(), dict(ch=CH.eChIntraTask, r=PR.ePDontCare), dict(r=PR.ePFwBroadcast),
                                  dict(s=PEER, r=PR.ePCoreHead, ch=CH.eChCustom, lb=LB.eLTmrMgrBackLogAddTimer)],
                         ids=["addressed", "internal", "broadcast", "peers resolved"])
def test_clone_is_an_equal_new_header(roster, reports, args):
    if args.get("r") is PR.ePCoreHead:
        roster.peers[PR.ePCoreHead] = roster.badges[PEER]
    h = header(**args)
    copy = h.Clone()
    assert copy is not h and copy == h and hash(copy) == hash(h)
    assert copy._CoreLetterHeader__bm is h._CoreLetterHeader__bm
    copy.CleanUp()
    assert h.isValid and reports.all() == []


def test_clone_refused(roster, reports):
    h, refused = header(s=PEER, r=ME), header(c=MIN - 1)
    reports.clear()
    del roster.badges[PEER]  # the sender's task has ended
    assert h.Clone() is None and h.isValid
    assert [r[2] for r in reports.all()] == ["VFE_00547", "UE_00135"]
    reports.clear()
    assert Worker(h.Clone).join() is None  # no task on that thread: silent
    uninstall()
    assert h.Clone() is None and refused.Clone() is None
    assert reports.all() == []


# ---- text form, clean-up, interface --------------------------------------------------------

def test_text_form(roster):
    h = header()
    values = text("eMisc_Shared_FmtStr_024", "-101", "-202", "eCDontCare", str(A), str(ME), str(PEER))
    assert h.ToString(True) == values and h._ToString(bValuesOnly_=True) == values
    assert h.ToString() == text("eMessageHeader_ToString_01", values) == str(h)
    h.CleanUp()
    assert h.ToString(True) == text("eMisc_Shared_FmtStr_024", *["None"] * 6)


def test_clean_up(roster, reports):
    h = header(r=PR.ePXTaskBroadcast)
    h.CleanUp()
    assert not h.isValid and fields(h) == (None,) * 6
    assert not (h.isBroadcastMsg or h.isXTaskBroadcastMsg or h.isInternalMsg) and h.isFwMsgHeader
    assert h.Clone() is None
    h.CleanUp()
    assert reports.all() == []


def test_pickled_header_comes_back_with_its_fields(roster):
    h = header(r=PR.ePFwBroadcast)
    back = pickle.loads(pickle.dumps(h))
    assert back is not h and back == h and back.isFwBroadcastMsg and fields(back) == fields(h)


@pytest.mark.parametrize("c,lb,r,answers", [
    (CL.eCDontCare, LB.eLDontCare, PR.ePDontCare, (True, True, True)),
    (X.DontCare, X.DontCare, X.DontCare, (True, True, True)),
    (X.DontCare.value, CL.eCDontCare, PR.ePXTaskBroadcast, (False, False, False)),  # plain or foreign values
    (CL.eCFrameworkActivity, A, X.Broadcast, (False, False, False)),
])
def test_dont_care_queries_of_the_interface(c, lb, r, answers):
    h = header(c=c, lb=lb, r=r, skip=True)
    assert (h.isDontCareCluster, h.isDontCareLabel, h.isDontCareReceiver) == answers
    h.CleanUp()
    assert (h.isDontCareCluster, h.isDontCareLabel, h.isDontCareReceiver) == (False, False, False)


def test_interface_answers_none_and_reads_a_subclass_by_attribute():
    class Mine(_ICoreLetterHeader):
        isValid = True
        clusterID = CL.eCDontCare

    base = _ICoreLetterHeader()
    assert (base.isValid, base.typeID, base.Clone(), base._ToString(), base.ToString()) == (None, None, None, None, "")
    assert not base.isDontCareCluster
    mine = Mine()
    assert mine.isDontCareCluster and not mine.isDontCareLabel
    base.CleanUp()
    mine.CleanUp()
