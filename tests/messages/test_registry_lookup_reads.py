"""The registry's look-up of an application-level header: the header's answers it reads once
for all cards give each card the answer of its own match, in registration order."""

import pytest

from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchRegCard as Card
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchRegistry as R
from _raz.fwssys.fwmsg.disp.relaysieve import _DispatchFilter
from _raz.fwssys.fwmsg.msg.lettertopcore import _XMsgHeaderImpl
from msgkit import APP, CH, CL, FW, LB, MIN, MT, PR, Agent
from qyrbelrte.api import EXmsgPredefinedID as X
from taskstandins import installed

ME, PEER, OTHER = FW, APP, APP + 1
A, L, L2 = MIN, MIN + 1, MIN + 2


def filt(c=CL.eCDontCare, lb=LB.eLDontCare, s=PR.ePDontCare, r=PEER):
    return _DispatchFilter(MT.eTIntraProcess, CH.eChInterTask, c, lb, s, r)


# The cards of one registry, each with an agent of its own (filter ids, agent's task, framework agent).
CARDS = [
    (dict(), PEER, False),
    (dict(r=PR.ePDontCare), OTHER + 1, False),
    (dict(r=OTHER), OTHER, False),
    (dict(c=A), PEER + 10, False),
    (dict(lb=L2), PEER + 11, False),
    (dict(c=A, lb=L), PEER + 12, False),
    (dict(s=OTHER), PEER + 13, False),
    (dict(s=ME, r=PR.ePDontCare), FW + 7, True),
    (dict(r=ME), ME, False),
]

# (cluster, label, receiver, sender) of the header
HEADERS = {
    "addressed": (A, L, PEER, ME),
    "to another receiver": (A, L, OTHER, ME),
    "to a receiver no card names": (A, L, OTHER + 5, ME),
    "any cluster and label": (X.DontCare, X.DontCare, PEER, ME),
    "any cluster": (X.DontCare, L2, PEER, ME),
    "any label": (A, X.DontCare, PEER, ME),
    "another label": (A, L2, PEER, ME),
    "broadcast": (A, L, X.Broadcast, ME),
    "from another sender": (A, L, PEER, OTHER),
}

# the cluster table, the card class's constants
SETTINGS = {
    "plain": ({A: [L]}, {}),
    "label out of the cluster": ({A: [L2]}, {}),
    "self broadcasting": ({A: [L]}, {"_DispatchRegCard__bSELF_BROADCASTING_ENABLED": True}),
}


@pytest.fixture
def roster():
    with installed(ME, PEER, OTHER, OTHER + 1, OTHER + 5) as r:
        yield r


@pytest.mark.parametrize("table,constants", SETTINGS.values(), ids=SETTINGS.keys())
def test_a_look_up_answers_as_each_card_alone(roster, reports, cluster_map, monkeypatch, table, constants):
    for cluster, labels in table.items():
        cluster_map.UpdateCluster(cluster, labels, bAllowAsListOfLabels_=True)
    for name, value in constants.items():
        monkeypatch.setattr(Card, name, value)
    reg = R(bTaskRegistry_=True)
    agents = [Agent(task, fw=fw) for _, task, fw in CARDS]
    for (ids, _, _), agent in zip(CARDS, agents):
        assert reg._InsertDispatchFilter(filt(**ids), agent)
    alone = [Card(filt(**ids), agent) for (ids, _, _), agent in zip(CARDS, agents)]
    seen = set()
    for name, (c, lb, r, s) in HEADERS.items():
        h = _XMsgHeaderImpl(c, lb, r, s)
        assert h.isValid, name
        expected = [agent for card, agent in zip(alone, agents) if card.IsMatchingMsg(h)]
        found = reg._GetAllDispatchTargets(h)
        assert [t._dispatchAgent for t in found or []] == expected, name
        seen.add(tuple(agents.index(a) for a in expected))
    assert len(seen) >= 4  # the headers give the cards different answers
    assert reports.codes() == []
    for card in alone:
        card.CleanUp()
    reg.CleanUp()

