"""Dispatch filters: construction under its checks (one case per outcome, with its reports
in order), the queries, equality and hash, the factories, the copy, the text form and the
clean-up."""

import enum

import pytest

import qyrbelrte.api
from _raz.fwssys.assys import corecommons
from _raz.fwssys.fwcore.types.sharedkinds import _FwIntEnum
from _raz.fwssys.fwmsg.disp.relaysieve import _DispatchFilter as F
from _raz.fwssys.fwmsg.disp.relaysieve import _EDFCtorErrID as E
from msgkit import APP, CH, CL, FW, LB, MIN, MT, PR, text

FATAL, USER, ERR = "_LogOEC(fatal)", "_LogOEC(user)", "_LogErrorEC"
GETTERS = ("typeID", "channelID", "clusterID", "labelID", "senderID", "receiverID")
FLAGS = ("isValid", "isDefaultDispatchFilter", "isDontCareType", "isDontCareChanel", "isDontCareCluster",
         "isDontCareLabel", "isDontCareSender", "isDontCareReceiver", "isInternalMessageFilter",
         "isExternalMessageFilter", "isCustomMessageFilter", "isBroadcastFilter", "isGlobalBroadcastFilter",
         "isFwBroadcastFilter", "isXTaskBroadcastFilter")
NEGATIVE = {"_IsNegativeDispatchFiltersEnabled": True}


class Other(enum.IntEnum):
    app = APP
    minimum = MIN


class FrontEnd(enum.IntEnum):
    """Front-end ids whose `DontCare` lies among the user-defined ids, so that a filter can
    hold it."""

    MinUserDefinedID = MIN
    DontCare = MIN + 5


def make(t=MT.eTIntraProcess, ch=CH.eChInterTask, c=CL.eCDontCare, lb=LB.eLDontCare, s=PR.ePDontCare, r=APP,
         d=False):
    return F(t, ch, c, lb, s, r, d)


def ids(f):
    return tuple(getattr(f, g) for g in GETTERS)


@pytest.fixture
def switches(monkeypatch):
    def set_(values):
        for name, value in values.items():
            monkeypatch.setattr(corecommons, name, lambda value=value: value)

    return set_


# ---- construction -------------------------------------------------------------------------

# (outcome, arguments, reports of the checks, code, text id and values of the last report)
REFUSED = [
    (E.eBadMsgType, dict(t=MT.eTDontCare), [(USER, "UE_00148"), (FATAL, "VFE_00523")],
     ("FE_00031", "TID_002", "-100", "-202")),
    (E.eBadMsgType, dict(t=MT.eTIncoming, ch=CH.eChDontCare), [(USER, "UE_00148"), (FATAL, "VFE_00523")],
     ("FE_00031", "TID_002", "-102", "-200")),
    (E.eBadMsgType, dict(t=-101), [(USER, "UE_00148"), (FATAL, "VFE_00523")],  # a number is no type
     ("FE_00031", "TID_002", "-101", "-202")),
    (E.eBadMsgChannel, dict(ch=CH.eChNetwork), [(USER, "UE_00149"), (FATAL, "VFE_00523")],
     ("FE_00031", "TID_002", "-101", "-205")),
    (E.eBadInternalMsgFilter, dict(ch=CH.eChIntraTask, s=FW), [(FATAL, "VFE_00522"), (FATAL, "VFE_00523")],
     ("FE_00031", "TID_004", "-201", str(FW), str(APP))),
    (E.eInvalidParams, dict(c=MIN - 1), [(ERR, "UE_00137"), (FATAL, "VFE_00523")],
     ("UE_00120", "TID_003", "-101", "-202", str(MIN - 1), "eLDontCare", "ePDontCare", str(APP))),
    (E.eInvalidParams, dict(lb=MIN - 1), [(ERR, "UE_00138"), (FATAL, "VFE_00523")],
     ("UE_00120", "TID_003", "-101", "-202", "eCDontCare", str(MIN - 1), "ePDontCare", str(APP))),
    (E.eInvalidParams, dict(s=PR.ePGlobalBroadcast), [(ERR, "UE_00139"), (FATAL, "VFE_00523")],
     ("UE_00120", "TID_003", "-101", "-202", "eCDontCare", "eLDontCare", "ePGlobalBroadcast", str(APP))),
    (E.eInvalidParams, dict(r=7), [(ERR, "UE_00139"), (FATAL, "VFE_00523")],  # no task's id
     ("UE_00120", "TID_003", "-101", "-202", "eCDontCare", "eLDontCare", "ePDontCare", "7")),
    (E.eCodingMismatchBroadcastDispatchFilter, dict(r=PR.ePFwBroadcast), [(USER, "VUE_00039")],
     ("UE_00120", "TID_006", "eCDontCare", "eLDontCare", "ePDontCare", "ePFwBroadcast")),
    (E.eBadDefaultDispatchFilter, dict(r=PR.ePCoreHead, d=True), [(USER, "VUE_00040")],
     ("UE_00120", "TID_005", "eCDontCare", "eLDontCare", "ePDontCare", "ePCoreHead")),
    (E.eBadDefaultDispatchFilter, dict(c=MIN, d=True), [(USER, "VUE_00040")],
     ("UE_00120", "TID_005", str(MIN), "eLDontCare", "ePDontCare", str(APP))),
    (E.eBadDefaultDispatchFilter, dict(s=FW, d=True), [(USER, "VUE_00040")],
     ("UE_00120", "TID_005", "eCDontCare", "eLDontCare", str(FW), str(APP))),
    # On the internal channel the receiver is the sender: never a task id as a default wants.
    (E.eBadDefaultDispatchFilter, dict(ch=CH.eChIntraTask, r=PR.ePDontCare, d=True), [(USER, "VUE_00040")],
     ("UE_00120", "TID_005", "eCDontCare", "eLDontCare", "ePDontCare", "ePDontCare")),
]


@pytest.mark.parametrize("outcome,args,checks,last", REFUSED,
                         ids=[f"{o.name}-{i}" for i, (o, *_) in enumerate(REFUSED)])
def test_refused_filter(reports, outcome, args, checks, last):
    f = make(**args)
    assert not f.isValid and ids(f) == (None,) * 6 and f._bCleanedUp is True
    code, key, *values = last
    fn = "_LogFatalEC" if code.startswith("FE") else "_LogErrorEC"
    message = text(f"eLogMsg_DispatchFilter_{key}", text("eLogMsg_DispatchFilter_TID_001", int(outcome)), *values)
    assert [r[1:3] for r in reports.all()[:-1]] == checks
    assert reports.all()[-1] == ("journalface", fn, code, message)


ACCEPTED = [
    (dict(), {}),
    (dict(ch=CH.eChCustom, c=MIN, lb=Other.minimum, s=FW), {}),
    (dict(ch=CH.eChIntraTask, s=FW, r=FW), {}),
    (dict(r=Other.app, d=True), {}),  # a member of another integer enumeration is a number
    (dict(ch=CH.eChCustom, d=True), {}),
    (dict(c=MIN, s=FW, r=PR.ePGlobalBroadcast, d=True), NEGATIVE),
]


@pytest.mark.parametrize("args,enabled", ACCEPTED)
def test_accepted_filter_holds_the_objects_passed(reports, switches, args, enabled):
    switches(enabled)
    passed = dict(dict(t=MT.eTIntraProcess, ch=CH.eChInterTask, c=CL.eCDontCare, lb=LB.eLDontCare,
                       s=PR.ePDontCare, r=APP, d=False), **args)
    f = make(**passed)
    assert f.isValid and reports.all() == []
    assert all(got is want for got, want in zip(ids(f), [passed[k] for k in ("t", "ch", "c", "lb", "s", "r")]))
    assert f.isDefaultDispatchFilter is passed["d"] and f._DispatchFilter__bD is passed["d"]
    f.CleanUp()


def test_arguments_by_keyword():
    f = F(typeID_=MT.eTIntraProcess, channelID_=CH.eChInterTask, clusterID_=CL.eCDontCare, labelID_=LB.eLDontCare,
          senderID_=PR.ePDontCare, receiverID_=APP, bDefaultFilter_=True)
    assert f.isValid and f.isDefaultDispatchFilter


def test_messaging_off_leaves_every_filter_invalid_without_a_report(reports, switches):
    switches({"_IsSubsysMsgDisabled": True})
    made = [make(), make(t=MT.eTDontCare), F.CreateDispatchFilter(), F._CreateDefaultDispatchFilter(receiverID_=APP)]
    assert made[2:] == [None, None] and reports.all() == []
    for f in made[:2]:
        assert not f.isValid and ids(f) == (None,) * 6 and f._bCleanedUp is False  # not cleaned up either
        f.CleanUp()


def test_constructor_outcomes():
    assert issubclass(E, enum.IntEnum) and not issubclass(E, _FwIntEnum)
    assert [(m.name, m.value) for m in E] == [
        ("eNone", 0), ("eBadMsgType", 1), ("eBadMsgChannel", 2), ("eInvalidParams", 3), ("eBadInternalMsgFilter", 4),
        ("eBadDefaultDispatchFilter", 5), ("eCodingMismatchBroadcastDispatchFilter", 6)]
    for m in E:
        answers = {q for q in vars(E) if q.startswith("is") and getattr(m, q)}
        assert answers == (set() if m is E.eNone else {"isError", "is" + m.name[1:]})


# ---- queries ------------------------------------------------------------------------------

BASE = {"isValid", "isDontCareCluster", "isDontCareLabel", "isDontCareSender", "isExternalMessageFilter"}

# (arguments, switches, front-end ids, the flags that answer true)
QUERIES = {
    "default filter": (dict(d=True), {}, False, BASE | {"isDefaultDispatchFilter"}),
    "all don't care": (dict(r=PR.ePDontCare), {}, False, BASE | {"isDontCareReceiver"}),
    "specific ids": (dict(ch=CH.eChCustom, c=MIN, lb=MIN, s=FW), {}, False, {"isValid", "isCustomMessageFilter"}),
    "internal": (dict(ch=CH.eChIntraTask, s=FW, r=FW), {}, False,
                 {"isValid", "isDontCareCluster", "isDontCareLabel", "isInternalMessageFilter"}),
    "core head": (dict(r=PR.ePCoreHead), {}, False, BASE),
    "global broadcast": (dict(r=PR.ePGlobalBroadcast), NEGATIVE, False,
                         BASE | {"isBroadcastFilter", "isGlobalBroadcastFilter"}),
    "framework broadcast": (dict(r=PR.ePFwBroadcast), NEGATIVE, False,
                            BASE | {"isBroadcastFilter", "isFwBroadcastFilter"}),
    "task broadcast": (dict(r=PR.ePXTaskBroadcast), NEGATIVE, False,
                       BASE | {"isBroadcastFilter", "isXTaskBroadcastFilter"}),
    "front-end DontCare": (dict(c=FrontEnd.DontCare, lb=FrontEnd.DontCare), {}, True, BASE),
    "its value as a number": (dict(c=int(FrontEnd.DontCare), lb=int(FrontEnd.DontCare)), {}, True,
                              BASE - {"isDontCareCluster", "isDontCareLabel"}),
    "refused": (dict(t=MT.eTDontCare), {}, False, set()),
}


@pytest.mark.parametrize("args,enabled,front_end,answers", QUERIES.values(), ids=QUERIES.keys())
def test_queries(monkeypatch, switches, args, enabled, front_end, answers):
    switches(enabled)
    if front_end:
        monkeypatch.setattr(qyrbelrte.api, "EXmsgPredefinedID", FrontEnd)
    f = make(**args)
    assert {q for q in FLAGS if getattr(f, q)} == answers
    assert all(type(getattr(f, q)) is bool for q in FLAGS)
    if front_end:
        assert f.clusterID is args["c"] and f.labelID is args["lb"]
    f.CleanUp()
    assert not any(getattr(f, q) for q in FLAGS) and ids(f) == (None,) * 6


def test_dont_care_answers_follow_the_front_end_class_in_place(monkeypatch):
    """A filter holding the front end's `DontCare` answers by the class in place at each
    query: one put there after the filter was made, or the first one put back."""
    monkeypatch.setattr(qyrbelrte.api, "EXmsgPredefinedID", FrontEnd)
    f = make(c=FrontEnd.DontCare, lb=FrontEnd.DontCare)
    asked = ("isDontCareCluster", "isDontCareLabel")
    assert all(getattr(f, q) for q in asked)
    monkeypatch.undo()
    assert not any(getattr(f, q) for q in asked)
    monkeypatch.setattr(qyrbelrte.api, "EXmsgPredefinedID", FrontEnd)
    assert all(getattr(f, q) for q in asked)
    f.CleanUp()


# ---- equality and hash --------------------------------------------------------------------

def test_equal_filters_hash_equal_and_the_default_flag_counts():
    a, b, d = make(), make(), make(d=True)
    assert a == b and not (a != b) and hash(a) == hash(b) and {a: 1}[b] == 1
    assert a != d and not (a == d) and hash(d) - hash(a) == 1  # the flag adds one to the sum
    assert make(c=Other.minimum, r=Other.app) == make(c=MIN, r=APP)
    assert hash(make(c=Other.minimum, r=Other.app)) == hash(make(c=MIN, r=APP))


@pytest.mark.parametrize("left,right", [
    (dict(s=FW, r=APP), dict(s=APP, r=FW)),
    (dict(c=MIN, lb=MIN + 1), dict(c=MIN + 1, lb=MIN)),
])
def test_a_swapped_pair_hashes_alike_and_is_unequal(left, right):
    a, b = make(**left), make(**right)
    assert hash(a) == hash(b) and a != b and not (a == b)


def test_invalid_filters_are_unequal_to_all_and_have_no_hash():
    bad, good, cleaned = make(t=MT.eTDontCare), make(), make()
    cleaned.CleanUp()
    for left, right in [(bad, bad), (cleaned, cleaned), (bad, good), (good, cleaned), (good, None), (good, 5)]:
        assert not (left == right) and left != right
    for f in (bad, cleaned):
        with pytest.raises(TypeError):
            hash(f)


# ---- factories, copy, text form and clean-up ----------------------------------------------

def test_factories(reports):
    f = F.CreateDispatchFilter()
    want = (MT.eTIntraProcess, CH.eChInterTask, CL.eCDontCare, LB.eLDontCare, PR.ePDontCare, PR.ePDontCare)
    assert all(got is w for got, w in zip(ids(f), want)) and not f.isDefaultDispatchFilter
    assert F.CreateDispatchFilter(None, None, None, None, None, None) == f  # none is absent
    assert F.CreateDispatchFilter(MT.eTIntraProcess, CH.eChCustom, MIN, MIN, FW, APP).isCustomMessageFilter
    assert reports.all() == []
    assert F._CreateDefaultDispatchFilter() is None  # the default needs a task id as receiver
    assert F._CreateDefaultDispatchFilter(clusterID_=MIN, receiverID_=APP) is None
    assert reports.codes() == ["VUE_00040", "UE_00120"] * 2
    d1, d2 = F._CreateDefaultDispatchFilter(receiverID_=APP), F._CreateDefaultDispatchFilter(receiverID_=APP)
    assert d1 is not d2 and d1 == d2 and hash(d1) == hash(d2) and d1.isDefaultDispatchFilter
    assert F.CreateDispatchFilter(receiverID_=APP) != d1


def test_clone():
    d = F._CreateDefaultDispatchFilter(receiverID_=APP)
    c = d.Clone()
    assert c.isValid and not c.isDefaultDispatchFilter and ids(c) == ids(d) and c != d
    o = make(ch=CH.eChCustom, c=MIN, s=FW)
    copy = o.Clone()
    assert copy is not o and copy == o and hash(copy) == hash(o)
    o.CleanUp()
    assert o.Clone() is None and make(t=MT.eTDontCare).Clone() is None


def test_text_form():
    d = F._CreateDefaultDispatchFilter(receiverID_=APP)
    values = text("eMisc_Shared_FmtStr_026", "eCDontCare", "eLDontCare", "ePDontCare", str(APP))
    assert d.ToString() == str(d) == text("eMessageFilter_ToString_01", values)
    assert d.ToString(True) == d._ToString(bValuesOnly_=True) == values
    # Type, channel and the default flag do not show.
    assert make(ch=CH.eChCustom).ToString() == d.ToString()


def test_clean_up_empties_the_fields_once():
    f = make(c=MIN, s=FW)
    f.CleanUp()
    fields = [getattr(f, "_DispatchFilter" + n) for n in ("__c", "__l", "__s", "__r", "__ch", "__t", "__bD")]
    assert fields == [None] * 7 and not f.isValid
    f.CleanUp()
    assert not f.isValid
