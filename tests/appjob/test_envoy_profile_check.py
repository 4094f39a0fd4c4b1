"""The thread profile's connection check over the runtime's own task agent: its attached
answer and configuration read in one step while the agent's class keeps both queries; an
override of either on a subclass is still called, and a detached agent is refused."""

import pytest

from appjobkit import S, Driver, OwnRun, config
from standins import FakeConn

from _raz.fwssys.fwcore.ipc.tsk.coreworkerplan import _CoreWorkerProfile as W
from _raz.fwssys.fwmt.api.appjobenvoy import _AppJobEnvoy

pytestmark = pytest.mark.timeout(60)


def check(agent):
    conn = agent._xUnit._AppJob__utConn
    assert conn._utAgent is agent
    return W._CoreWorkerProfile__ValidateRUzarConn(utConn_=conn)


# the own agent's configuration -> what the check answers, the codes reported
OWN = {
    "asynchronous": ({}, True, []),
    "synchronous without a thread": ({"isSyncTask": True}, False, ["FE_00358"]),
}


@pytest.mark.parametrize("settings, ok, codes", OWN.values(), ids=OWN.keys())
def test_own_attached_agent_is_checked_with_its_configuration(connector, reports, settings, ok, codes):
    agent = _AppJobEnvoy(OwnRun(), config(**settings))
    assert agent.isAttachedToFW
    reports.clear()
    assert check(agent) is ok and reports.codes() == codes


class Counted(_AppJobEnvoy):
    calls = []


def _attached(self):
    Counted.calls.append("isAttachedToFW")
    return Counted.answer


def _config(self):
    Counted.calls.append("taskConfig")
    return config(isExternalQueueEnabled=True)


# the member overridden -> its answer, what the check answers, the codes reported
OVERRIDES = {
    "attached answered false": ("isAttachedToFW", _attached, False, ["isAttachedToFW"], False, ["FE_00355"]),
    "attached answered true": ("isAttachedToFW", _attached, True, ["isAttachedToFW"], True, []),
    "config with a queue": ("taskConfig", _config, None, ["taskConfig"], False, ["FE_00357"]),
}


@pytest.mark.parametrize("name, fn, answer, calls, ok, codes", OVERRIDES.values(), ids=OVERRIDES.keys())
def test_an_override_of_either_query_is_called(connector, reports, monkeypatch, name, fn, answer, calls, ok, codes):
    monkeypatch.setattr(Counted, name, property(fn), raising=False)
    monkeypatch.setattr(Counted, "answer", answer, raising=False)
    monkeypatch.setattr(Counted, "calls", [])
    agent = Counted(OwnRun(), config())
    Counted.calls.clear()
    reports.clear()
    assert check(agent) is ok
    assert Counted.calls == calls and reports.codes() == codes


def _never_attached(connector, proxy):
    return _AppJobEnvoy("xti", config())  # no run callback: its user task does not attach


def _disconnected(connector, proxy):
    agent = _AppJobEnvoy(OwnRun(), config())
    conn = agent._xUnit._AppJob__utConn
    conn._UpdateUTD(Driver(state=S.eRunning))
    conn._PcSetVitalBroker(proxy)
    conn._DisconnectRUzar()
    return agent


@pytest.mark.parametrize("make", [_never_attached, _disconnected], ids=["never attached", "disconnected"])
def test_a_connection_whose_own_agent_is_not_attached_is_refused(connector, proxy, reports, make):
    agent = make(connector, proxy)
    reports.clear()
    assert not agent.isAttachedToFW
    assert W._CoreWorkerProfile__ValidateRUzarConn(utConn_=FakeConn(_utAgent=agent)) is False
    assert reports.codes() == ["FE_00355"]
