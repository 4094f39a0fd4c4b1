"""The registry's look-up repeated for headers of the same ids: a change of the table, of a
target, of the cluster table or a filter id that compares by its own code is seen at the
next look-up, as a first look-up would see it."""

import pickle

import pytest

from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchRegistry as R
from _raz.fwssys.fwmsg.disp.relaysieve import _DispatchFilter
from _raz.fwssys.fwmsg.msg.lettertopcore import _XMsgHeaderImpl
from msgkit import APP, CH, CL, FW, LB, MIN, MT, PR, Agent
from qyrbelrte.api import EXmsgPredefinedID as X
from taskstandins import installed

ME, PEER = FW, APP
A, L, L2 = MIN, MIN + 1, MIN + 2


def filt(c=CL.eCDontCare, lb=LB.eLDontCare, s=PR.ePDontCare, r=PEER):
    return _DispatchFilter(MT.eTIntraProcess, CH.eChInterTask, c, lb, s, r)


class CountingID(int):
    """A task id that counts the comparisons made with it."""

    seen = 0

    def __eq__(self, other):
        CountingID.seen += 1
        return int(self) == other

    __hash__ = int.__hash__


@pytest.fixture
def roster():
    with installed(ME, PEER, PEER + 1) as r:
        yield r


def found(reg, h):
    return [t._dispatchAgent for t in reg._GetAllDispatchTargets(h) or []]


# (filter ids of the first card, header's cluster, the change, the answers before and after it)
CHANGES = {
    "another card filed": (dict(), X.DontCare, "insert", [0], [0, 1]),
    "the card erased": (dict(), X.DontCare, "erase", [0], []),
    "its agent stops operating": (dict(), X.DontCare, "stop", [0], []),
    "its agent operates again": (dict(), X.DontCare, "restart", [], [0]),
    "the label put into the cluster": (dict(c=A), A, "cluster", [], [0]),
}


@pytest.mark.parametrize("ids,cluster,change,before,after", CHANGES.values(), ids=CHANGES.keys())
def test_a_repeated_look_up_sees_each_change(roster, reports, cluster_map, ids, cluster, change, before, after):
    cluster_map.UpdateCluster(A, [L2], bAllowAsListOfLabels_=True)
    reg = R(bTaskRegistry_=True)
    agents = [Agent(PEER, fw=False), Agent(PEER + 1, fw=False)]
    assert reg._InsertDispatchFilter(filt(**ids), agents[0])
    if change == "restart":
        agents[0].operating = False
    h = _XMsgHeaderImpl(cluster, L, PEER, ME)
    for _ in range(3):  # the first answer, then the kept one
        assert found(reg, h) == [agents[i] for i in before]
    if change == "insert":
        assert reg._InsertDispatchFilter(filt(lb=L), agents[1])
    elif change == "erase":
        assert reg._EraseDispatchFilter(filt(**ids), agents[0])
    elif change == "stop":
        agents[0].operating = False
    elif change == "restart":
        agents[0].operating = True
    else:
        cluster_map.UpdateCluster(A, L)
    made = _XMsgHeaderImpl(cluster, L, PEER, ME)
    for header in (made, made, pickle.loads(pickle.dumps(made))):  # built, then restored from its dump
        assert found(reg, header) == [agents[i] for i in after]
    assert reports.codes() == []
    reg.CleanUp()


def test_a_filter_id_of_its_own_comparison_is_compared_at_every_look_up(roster, reports):
    reg = R(bTaskRegistry_=True)
    agent = Agent(PEER, fw=False)
    assert reg._InsertDispatchFilter(filt(s=CountingID(ME)), agent)
    h = _XMsgHeaderImpl(X.DontCare, L, PEER, ME)
    CountingID.seen = 0
    assert found(reg, h) == [agent]
    once = CountingID.seen
    assert once >= 1
    for _ in range(3):
        assert found(reg, h) == [agent]
    assert CountingID.seen == 4 * once
    assert reports.codes() == []
    reg.CleanUp()


class Meddler(Agent):
    """An agent whose next operating test first runs `hook`: Python run by a look-up's test."""

    hook = None

    @property
    def _isOperating(self):
        hook, self.hook = self.hook, None
        if hook is not None:
            hook()
        return self.operating


# what the first card's test does in the middle of a replayed look-up, and the answers of that
# look-up and of the next ones (agent indices)
MIDWAY = {
    "the second card erased": (lambda reg, a, h, o: reg._EraseDispatchFilter(filt(lb=L), a[1]), [0], [0]),
    "a look-up of other ids kept": (lambda reg, a, h, o: found(reg, o), [0, 1], [0, 1]),
    "the same look-up again": (lambda reg, a, h, o: found(reg, h), [0, 1], [0, 1]),
}


@pytest.mark.parametrize("midway,during,after", MIDWAY.values(), ids=MIDWAY.keys())
def test_a_replayed_look_up_whose_test_runs_python(roster, reports, midway, during, after):
    reg = R(bTaskRegistry_=True)
    agents = [Meddler(PEER, fw=False), Agent(PEER, fw=False)]
    assert reg._InsertDispatchFilter(filt(), agents[0]) and reg._InsertDispatchFilter(filt(lb=L), agents[1])
    h, other = _XMsgHeaderImpl(X.DontCare, L, PEER, ME), _XMsgHeaderImpl(X.DontCare, L2, PEER, ME)
    for _ in range(2):  # the first answer, then the kept one
        assert found(reg, h) == agents
    agents[0].hook = lambda: midway(reg, agents, h, other)
    assert found(reg, h) == [agents[i] for i in during]
    for _ in range(2):
        assert found(reg, h) == [agents[i] for i in after]
    assert reports.codes() == []
    reg.CleanUp()
