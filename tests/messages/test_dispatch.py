"""Dispatch targets and registration cards: their refusals, validity that follows the
agent, identity, clean-up, and the matching of message headers (framework and
application-level) against a card."""

import enum
import sys

import pytest

from _raz.fwssys.assys import corecommons
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchRegCard as Card
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchTarget as Target
from _raz.fwssys.fwmsg.disp.relayenvoyface import _IDispAgent
from _raz.fwssys.fwmsg.disp.relaysieve import _DispatchFilter
from _raz.fwssys.fwmsg.msg.corelettertop import _CoreLetterHeader
from _raz.fwssys.fwmsg.msg.lettertopcore import _XMsgHeaderImpl
from msgkit import APP, CH, CL, FW, LB, MIN, MT, PR, Agent
from qyrbelrte.api import EXmsgPredefinedID as X
from taskstandins import installed

FATAL = ("plainjournalface", "_LogOEC(fatal)")
ME, PEER, OTHER = FW, APP, APP + 1
A, L, L2 = MIN, MIN + 1, MIN + 2  # a user-defined cluster and two labels


def callback(xmsg_):
    return None


def wrapper():
    return _CoreInvocable.CreateInstance(callback)


def stale_wrapper():
    w = wrapper()
    w.CleanUp()
    return w


def filt(t=MT.eTIntraProcess, ch=CH.eChInterTask, c=CL.eCDontCare, lb=LB.eLDontCare, s=PR.ePDontCare, r=PEER):
    return _DispatchFilter(t, ch, c, lb, s, r)


def fatal_codes(reports):
    return [r[2] for r in reports.all() if r[:2] == FATAL]


# ---- targets ------------------------------------------------------------------------------

STOPPED = Agent()
STOPPED.operating = False

# (agent, callable) refused by the target
TARGET_REFUSALS = {
    "no agent": (lambda: None, lambda: None),
    "no agent, a wrapper": (lambda: None, wrapper),
    "not an agent": (object, lambda: None),
    "agent not operating": (lambda: STOPPED, lambda: None),
    "a plain callable": (Agent, lambda: callback),
    "a wrapper cleaned up": (Agent, stale_wrapper),
}


@pytest.mark.parametrize("agent,cb", TARGET_REFUSALS.values(), ids=TARGET_REFUSALS.keys())
def test_refused_target(reports, agent, cb):
    a, c = agent(), cb()
    t = Target(agent_=a, callback_=c, bAutoDestroy_=True)
    assert not t.isValid and t._bCleanedUp and reports.codes() == ["VFE_00528"]
    assert (t._dispatchAgent, t._dispatchCallback, t._DispatchTarget__bA) == (None, None, None)
    assert not t._isCallbackDispatch and t._ToString() is None and t != t and not (t == t)
    with pytest.raises(TypeError):
        hash(t)
    if isinstance(c, _CoreInvocable) and c is not None:
        assert c._bCleanedUp is (cb is stale_wrapper)  # what was passed is never cleaned up here


def test_targets_follow_their_agent():
    agent, w = Agent(name="receiver"), wrapper()
    plain, back = Target(agent), Target(agent, w)
    assert plain.isValid and not plain._isCallbackDispatch and plain._dispatchCallback is None
    assert back._isCallbackDispatch and back._dispatchCallback is w and back._dispatchAgent is agent
    assert hash(plain) == id(agent) and hash(back) == id(w) and plain.ToString() == "receiver"
    assert plain._DispatchTarget__IsValid() and not plain._DispatchTarget__IsValid(agent_=object())
    agent.operating = False
    assert not plain.isValid and not back._isCallbackDispatch and plain != plain and plain.ToString() == ""
    assert plain._dispatchAgent is agent and back._dispatchCallback is w  # still held
    with pytest.raises(TypeError):
        hash(back)
    agent.operating = True
    assert plain.isValid and plain == Target(agent)
    for t in (plain, back):
        t.CleanUp()


class KeepsTheInterface(_IDispAgent):
    """An agent whose class keeps every query of the interface."""


class OperatesInPython(KeepsTheInterface):
    _isOperating = property(lambda self: True)


class StopsInPython(Agent):
    _isOperating = property(lambda self: False)


# (agent class, whether it operates): a target reads its agent's `_isOperating` as the agent
# answers it, the interface's own query (read in C++) as well as one defined in Python.
AGENT_CLASSES = {
    "the interface itself": (_IDispAgent, False),
    "a subclass keeping the interface's queries": (KeepsTheInterface, False),
    "a subclass operating in Python": (OperatesInPython, True),
    "a stand-in that stops in Python": (StopsInPython, False),
}


@pytest.mark.parametrize("cls,operating", AGENT_CLASSES.values(), ids=AGENT_CLASSES.keys())
def test_a_target_reads_its_agent_as_the_agent_answers(reports, cls, operating):
    agent = cls()
    assert agent._isOperating is operating
    t = Target(agent_=agent, callback_=None, bAutoDestroy_=True)
    assert t.isValid is operating and reports.codes() == ([] if operating else ["VFE_00528"])
    assert t._DispatchTarget__IsValid(agent_=agent) is operating
    t.CleanUp()


@pytest.mark.parametrize("left,right,equal", [
    (lambda a, b, w: Target(a), lambda a, b, w: Target(a), True),
    (lambda a, b, w: Target(a, w), lambda a, b, w: Target(a, w), True),
    (lambda a, b, w: Target(a), lambda a, b, w: Target(a, w), False),
    (lambda a, b, w: Target(a, w), lambda a, b, w: Target(a, wrapper()), False),  # two wrappers of one function
    (lambda a, b, w: Target(a), lambda a, b, w: Target(b), False),
    (lambda a, b, w: Target(a, w), lambda a, b, w: Target(b, w), False),
])
def test_target_identity(left, right, equal):
    a, b, w = Agent(FW), Agent(FW), wrapper()  # equal in all but identity
    x, y = left(a, b, w), right(a, b, w)
    assert (x == y) is equal and (x != y) is not equal and (x == 5) is False
    if equal:
        assert hash(x) == hash(y)


def test_same_agent():
    a = Agent()
    plain, back, other = Target(a), Target(a, wrapper()), Target(Agent())
    assert plain._IsSameAgent(back) and not plain._IsSameAgent(other) and not plain._IsSameAgent(a)
    a.operating = False
    assert not plain._IsSameAgent(back) and plain._IsSameAgent(back, bSkipPreCheck_=True)
    plain.CleanUp()
    other.CleanUp()
    assert plain._IsSameAgent(other, bSkipPreCheck_=True)  # both agents none


@pytest.mark.parametrize("auto", [True, False])
def test_clean_up_ends_only_a_wrapper_of_its_own(auto):
    a, w = Agent(), wrapper()
    t = Target(a, w, bAutoDestroy_=auto)
    assert t._DispatchTarget__bA is auto
    t.CleanUp()
    t.CleanUp()
    assert w.isValid is not auto and a.operating and (t._dispatchAgent, t._dispatchCallback) == (None, None)
    assert t._DispatchTarget__bA is None


# ---- cards --------------------------------------------------------------------------------

# (filter, agent, callback, code)
CARD_REFUSALS = {
    "no filter": (lambda: object(), Agent, lambda: None, "VFE_00524"),
    "invalid filter": (lambda: filt(t=MT.eTDontCare), Agent, lambda: None, "VFE_00524"),
    "not an agent": (filt, object, lambda: None, "VFE_00525"),
    "agent not operating": (filt, lambda: STOPPED, lambda: None, "VFE_00525"),
    "no callable": (filt, Agent, lambda: 5, "VFE_00526"),
}


@pytest.mark.parametrize("f,agent,cb,code", CARD_REFUSALS.values(), ids=CARD_REFUSALS.keys())
def test_refused_card(reports, f, agent, cb, code):
    given = f()
    reports.clear()
    card = Card(given, agent(), cb())
    assert not card.isValid and card._bCleanedUp and (card.dispatchFilter, card.dispatchTarget) == (None, None)
    assert reports.codes() == [code] and fatal_codes(reports) == [code]
    assert not card.IsMatchingMsg(_CoreLetterHeader(MT.eTIntraProcess, CH.eChInterTask, A, L, ME, PEER, True))
    assert card != card and not (card == card) and card._ToString() is None
    with pytest.raises(TypeError):
        hash(card)
    card.CleanUp()
    if isinstance(given, _DispatchFilter) and given.isValid:
        assert given.isValid  # a refused card leaves the filter alone


def test_cards_own_their_filter_and_the_wrappers_they_make():
    a, w, f = Agent(), wrapper(), filt()
    given, made = Card(f, a, w), Card(filt(), a, callback)
    assert given.dispatchFilter is f and given.dispatchTarget._dispatchCallback is w
    own = made.dispatchTarget._dispatchCallback
    assert isinstance(own, _CoreInvocable) and own.isValid and made.dispatchTarget._DispatchTarget__bA
    assert given.ToString() == f.ToString() and given._DispatchRegCard__f is f
    given.CleanUp()
    made.CleanUp()
    assert not f.isValid and w.isValid and not own.isValid


def test_card_identity():
    a, w = Agent(), wrapper()
    x, y, z = Card(filt(), a, w), Card(filt(), a, w), Card(filt(), a)
    assert x == y and not (x != y) and hash(x) == hash(y) and x != z
    assert x != x.dispatchFilter and x != x.dispatchTarget
    a.operating = False  # a card whose target is invalid has no hash value
    with pytest.raises(TypeError):
        hash(x)


# ---- matching -----------------------------------------------------------------------------

@pytest.fixture
def roster():
    with installed(ME, PEER, OTHER) as r:
        yield r


class Other(enum.IntEnum):
    minimum = MIN


SENT = dict(t=MT.eTIntraProcess, ch=CH.eChInterTask, c=A, lb=L, s=ME, r=PEER)


def fw(**kw):
    """A framework header holding the ids as given."""
    v = dict(SENT, **kw)
    return _CoreLetterHeader(v["t"], v["ch"], v["c"], v["lb"], v["s"], v["r"], bSkipCheck_=True)


def api(c=A, lb=L, r=PEER, s=ME, internal=False):
    """An application-level header, checked as a real send."""
    h = _XMsgHeaderImpl(c, lb, r, s, bInternal_=internal)
    assert h.isValid and not h.isFwMsgHeader
    return h


def cast(peer):
    """A framework broadcast from the calling task ME, checked as a real send."""
    h = _CoreLetterHeader(MT.eTIntraProcess, CH.eChInterTask, CL.eCDontCare, L, PR.ePDontCare, peer)
    assert h.isBroadcastMsg
    return h


FW_AGENT, APP_AGENT = (lambda: Agent(FW + 7)), (lambda: Agent(PEER, fw=False))
OWN, OWN_APP = (lambda: Agent(ME)), (lambda: Agent(ME, fw=False))  # the sender's own agent
SELF_ON = {"_DispatchRegCard__bSELF_BROADCASTING_ENABLED": True}
ANONY_ON = {"_DispatchRegCard__bANONY_ADDR_ENABLED": True}

# (filter ids, header, agent, cluster table, class constants, match)
MATCHES = {
    "addressed": ({}, lambda: fw(), APP_AGENT, {}, {}, True),
    "to another receiver": ({}, lambda: fw(r=OTHER), APP_AGENT, {}, {}, False),
    "filter for any receiver": (dict(r=PR.ePDontCare), lambda: fw(r=OTHER), APP_AGENT, {}, {}, True),
    "no receiver named": ({}, lambda: fw(r=PR.ePDontCare), APP_AGENT, {}, {}, False),
    "no receiver named, anonymous addressing": ({}, lambda: fw(r=PR.ePDontCare), APP_AGENT, {}, ANONY_ON, True),
    "type, framework header": ({}, lambda: fw(t=MT.eTIncoming), APP_AGENT, {}, {}, False),
    "channel, framework header": ({}, lambda: fw(ch=CH.eChCustom), APP_AGENT, {}, {}, False),
    "internal channel, framework header": (dict(r=ME), lambda: fw(ch=CH.eChIntraTask, r=ME), OWN, {}, {}, False),
    "internal channel, API header": (dict(r=ME), lambda: api(r=ME, internal=True), OWN, {}, {}, True),
    "API header": ({}, lambda: api(), APP_AGENT, {}, {}, True),
    "API header, any cluster and label": (dict(c=A, lb=L), lambda: api(c=X.DontCare, lb=X.DontCare), APP_AGENT,
                                          {}, {}, True),
    "the filter's sender": (dict(s=ME), lambda: fw(), APP_AGENT, {}, {}, True),
    "another sender": (dict(s=OTHER), lambda: fw(), APP_AGENT, {}, {}, False),
    "another sender, API header": (dict(s=OTHER), lambda: api(), APP_AGENT, {}, {}, False),
    "another cluster": (dict(c=L2), lambda: fw(), APP_AGENT, {}, {}, False),
    "cluster and label both specific": (dict(c=A, lb=L), lambda: fw(), APP_AGENT, {A: [L]}, {}, True),
    "label in the filter's cluster": (dict(c=A), lambda: fw(), APP_AGENT, {A: [L]}, {}, True),
    "label not in the filter's cluster": (dict(c=A), lambda: fw(), APP_AGENT, {A: [L2]}, {}, False),
    "label of no cluster yet": (dict(c=A), lambda: fw(), APP_AGENT, {}, {}, False),
    "filter's label in the header's cluster": (dict(lb=L), lambda: fw(), APP_AGENT, {A: [L]}, {}, True),
    "filter's label not in it": (dict(lb=L), lambda: fw(), APP_AGENT, {A: [L2]}, {}, False),
    "header's label don't care": (dict(c=A), lambda: fw(lb=LB.eLDontCare), APP_AGENT, {}, {}, True),
    "header's cluster don't care": (dict(lb=L), lambda: fw(c=CL.eCDontCare), APP_AGENT, {}, {}, True),
    "user-defined ids at the minimum": (dict(c=MIN, lb=MIN), lambda: fw(c=Other.minimum, lb=MIN), APP_AGENT,
                                        {MIN: [MIN]}, {}, True),
    "global broadcast, framework agent": ({}, lambda: cast(PR.ePGlobalBroadcast), FW_AGENT, {}, {}, True),
    "global broadcast, application agent": ({}, lambda: cast(PR.ePGlobalBroadcast), APP_AGENT, {}, {}, True),
    "global broadcast, its sender": ({}, lambda: cast(PR.ePGlobalBroadcast), OWN, {}, {}, False),
    "global broadcast, its sender, self broadcasting": ({}, lambda: cast(PR.ePGlobalBroadcast), OWN, {}, SELF_ON,
                                                        True),
    "framework broadcast, framework agent": ({}, lambda: cast(PR.ePFwBroadcast), FW_AGENT, {}, {}, True),
    "framework broadcast, application agent": ({}, lambda: cast(PR.ePFwBroadcast), APP_AGENT, {}, {}, False),
    "framework broadcast, its sender": ({}, lambda: cast(PR.ePFwBroadcast), OWN, {}, {}, False),
    "task broadcast, application agent": ({}, lambda: cast(PR.ePXTaskBroadcast), APP_AGENT, {}, {}, True),
    "task broadcast, framework agent": ({}, lambda: cast(PR.ePXTaskBroadcast), FW_AGENT, {}, {}, False),
    "API broadcast, framework agent": ({}, lambda: api(r=X.Broadcast), FW_AGENT, {}, {}, False),
    "API broadcast, application agent": ({}, lambda: api(r=X.Broadcast), APP_AGENT, {}, {}, True),
    "API broadcast, its sender": ({}, lambda: api(r=X.Broadcast), OWN_APP, {}, {}, False),
    "broadcast, any filter receiver": (dict(r=OTHER), lambda: cast(PR.ePXTaskBroadcast), APP_AGENT, {}, {}, True),
}


@pytest.mark.parametrize("ids,header,agent,table,constants,match", MATCHES.values(), ids=MATCHES.keys())
def test_matching(roster, reports, cluster_map, monkeypatch, ids, header, agent, table, constants, match):
    for cluster, labels in table.items():
        cluster_map.UpdateCluster(cluster, labels, bAllowAsListOfLabels_=True)
    for name, value in constants.items():
        monkeypatch.setattr(Card, name, value)
    card, h = Card(filt(**ids), agent()), header()
    reports.clear()
    assert card.IsMatchingMsg(h) is match and reports.all() == []
    card.CleanUp()


class SubHeader(_XMsgHeaderImpl):
    """An application-level header of a subclass: read by its attributes."""


API_MATCHES = {k: v for k, v in MATCHES.items() if "API" in k}


@pytest.mark.parametrize("ids,header,agent,table,constants,match", API_MATCHES.values(), ids=API_MATCHES.keys())
def test_matching_reads_a_header_subclass_alike(roster, reports, cluster_map, monkeypatch, ids, header, agent, table,
                                               constants, match):
    """The runtime's own header is matched on the answers it keeps; a subclass's header,
    read through its attributes, matches the same way."""
    for cluster, labels in table.items():
        cluster_map.UpdateCluster(cluster, labels, bAllowAsListOfLabels_=True)
    for name, value in constants.items():
        monkeypatch.setattr(Card, name, value)
    monkeypatch.setattr(sys.modules[__name__], "_XMsgHeaderImpl", SubHeader)
    card, h = Card(filt(**ids), agent()), header()
    assert type(h) is SubHeader
    reports.clear()
    assert card.IsMatchingMsg(h) is match and reports.all() == []
    card.CleanUp()


def test_dont_care_header_fields_follow_the_front_end_class(roster, monkeypatch):
    """A framework header holding the front end's `DontCare` as its cluster answers by the
    front end's class in place at each match."""
    import qyrbelrte.api

    class Ids(enum.IntEnum):
        MinUserDefinedID = MIN
        DontCare = MIN + 5

    monkeypatch.setattr(qyrbelrte.api, "EXmsgPredefinedID", Ids)
    card, h = Card(filt(c=A), APP_AGENT()), fw(c=Ids.DontCare, lb=LB.eLDontCare)
    assert card.IsMatchingMsg(h) is True
    monkeypatch.setattr(qyrbelrte.api, "EXmsgPredefinedID", X)
    assert card.IsMatchingMsg(h) is False  # now a cluster of its own, not the filter's
    monkeypatch.setattr(qyrbelrte.api, "EXmsgPredefinedID", Ids)
    assert card.IsMatchingMsg(h) is True
    card.CleanUp()


def test_no_match_for_what_is_no_valid_header(roster, reports):
    card = Card(filt(), Agent(PEER, fw=False))
    stale = fw()
    stale.CleanUp()
    refused = _XMsgHeaderImpl(A, L, PEER, "no task")
    for h in (None, object(), stale, refused, filt()):
        assert card.IsMatchingMsg(h) is False


def test_a_broadcast_filter_reports_each_broadcast(roster, reports, monkeypatch):
    monkeypatch.setattr(corecommons, "_IsNegativeDispatchFiltersEnabled", lambda: True)
    card = Card(filt(r=PR.ePGlobalBroadcast), Agent(PEER, fw=False))
    h = cast(PR.ePGlobalBroadcast)
    reports.clear()
    assert card.IsMatchingMsg(h) is False and card.IsMatchingMsg(h) is False
    assert fatal_codes(reports) == ["VFE_00527"] * 2


def test_class_constants_with_the_fixed_features():
    assert Card._DispatchRegCard__bANONY_ADDR_ENABLED is False
    assert Card._DispatchRegCard__bSELF_BROADCASTING_ENABLED is False
