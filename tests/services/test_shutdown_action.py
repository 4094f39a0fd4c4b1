"""The main service's answers to the lifecycle's shutdown actions, and its ceasing with the
coordinated-shutdown gates when it manages them."""

import pytest
from fwskit import ID, C, R, X, CeaseRecord, Loop, Mon, Proxy

from _raz.fwssys.fwcore.lc import vitalhaltcoord


@pytest.fixture
def made(table):
    out = []

    def make(mon=None, **state):
        table(ID.eCoreLoop)
        mon = mon or Mon(byMR=True)
        loop = Loop(mon, **state)
        loop._PcSetVitalBroker(Proxy())
        out.append((loop, mon))
        return loop, mon
    yield make
    for loop, mon in out:
        loop.CleanUp()
        mon.close()


def record(ending=False):
    r = CeaseRecord()
    if ending:
        r.UpdateCeaseState(True)
    return r


# request, failed component, main service state, answer, reports, own errors processed,
# cease record updates
@pytest.mark.parametrize("request_,comp,state,answer,codes,procErrors,updates", [
    (R.eRShutdown, None, {}, True, [], False, None),
    (R.eRPreShutdown, C.eXTask, {}, True, [], False, None),
    (R.eRLcFailure, C.eXTask, {}, True, [], False, None),
    (R.eRLcFailure, None, {}, True, ["VFE_00990"], True, None),
    (R.eRPreShutdown, None, {}, True, [], True, None),
    (R.eRPreShutdown, None, {"procErrors": X.eAbortOrFailed}, False, [], True, None),
    (R.eRShutdown, None, {"running": False, "aborting": True}, False, [], False, None),
    (R.eRLcFailure, None, {"running": False, "aborting": True}, False, ["VFE_00990"], True, None),
    (R.eRShutdown, None, {"cease": True, "record": "new"}, True, [], False, [False]),
    (R.eRShutdown, None, {"cease": True, "record": "ending"}, False, [], False, [True, True]),
    (R.eRPreShutdown, C.eXTask, {"cease": True, "record": None}, True, [], False, None),
])
def test_shutdown_action(made, reports, request_, comp, state, answer, codes, procErrors, updates):
    if "record" in state and state["record"] is not None:
        state = {**state, "record": record(state["record"] == "ending")}
    loop, _ = made(**state)
    assert loop._OnProcShutdownAction(request_, failedCompID_=comp, frcError_="e", atask_="t") is answer
    assert reports.codes() == codes
    assert (("procErrors", True) in loop.calls) is procErrors
    rec = loop.state["record"]
    assert (rec.calls if rec is not None else None) == updates
    assert (("updateCease", False) in loop.calls or ("updateCease", True) in loop.calls) is loop.state["cease"]


def test_shutdown_action_of_a_cleaned_up_main_service(made, reports):
    loop, _ = made()
    loop.CleanUp()
    assert loop._OnProcShutdownAction(R.eRLcFailure) is False and reports.codes() == [] and loop.calls == []


class Coordinator:
    """The shutdown coordinator: it notes the gates run; `stopsAt` names the gate after
    which the coordinated shutdown no longer runs."""

    gates, stopsAt = [], None

    def __init__(self, lcMon_):
        self.mon = lcMon_

    def _gate(self, name):
        Coordinator.gates.append(name)
        if name == Coordinator.stopsAt:
            self.mon.flags["running"] = False

    def _ExecuteCoordinatedCeasingGate(self):
        self._gate("ceasing")

    def _ExecuteCoordinatedPreShutdownGate(self):
        self._gate("pre")

    def _ExecuteCoordinatedShutdownGate(self):
        self._gate("shutdown")


# monitor flags, main service in cease mode, gate that stops the shutdown, gates run, stop
# called, teardown and cease record moved on
@pytest.mark.parametrize("flags,cease,stopsAt,gates,stopped,ends", [
    ({"enabled": True, "managed": True, "running": True}, True, None, ["ceasing", "pre", "shutdown"], True, True),
    ({"enabled": True, "managed": True, "running": True}, True, "pre", ["ceasing", "pre"], True, True),
    ({"enabled": True, "managed": True, "running": True}, True, "ceasing", ["ceasing"], True, True),
    ({"enabled": True, "running": True}, True, None, [], False, True),
    ({"managed": True}, True, None, [], False, True),
    ({"enabled": True, "managed": True, "running": True}, False, None, [], False, False),
])
def test_prepare_ceasing(made, monkeypatch, flags, cease, stopsAt, gates, stopped, ends):
    monkeypatch.setattr(vitalhaltcoord, "_VitalHaltCoordinator", Coordinator)
    Coordinator.gates, Coordinator.stopsAt = [], stopsAt
    loop, mon = made(mon=Mon(**flags), cease=cease, record=CeaseRecord())
    assert loop._PrepareCeasing() is None
    assert Coordinator.gates == gates
    assert [c for c in mon.calls if c[0] == "stop"] == ([("stop", False)] if stopped else [])
    assert ("teardown" in loop.calls, loop.state["record"].calls) == (ends, [True] if ends else [])


def test_prepare_ceasing_without_a_valid_monitor(made, monkeypatch):
    monkeypatch.setattr(vitalhaltcoord, "_VitalHaltCoordinator", Coordinator)
    Coordinator.gates = []
    loop, mon = made(mon=Mon(enabled=True, managed=True, running=True), cease=True, record=CeaseRecord())
    mon.close()
    loop._PrepareCeasing()
    assert Coordinator.gates == [] and loop.calls == [] and loop.state["record"].calls == []
    assert loop._RunCeaseIteration() is None


def test_hooks_reach_overrides_that_ask_the_base(table, monkeypatch):
    """The main service's own hooks reach a subclass's overrides; an override that asks
    super() gets the C++ answer instead of coming back to itself."""
    monkeypatch.setattr(vitalhaltcoord, "_VitalHaltCoordinator", Coordinator)
    Coordinator.gates, Coordinator.stopsAt = [], None
    asked = []

    class Asking(Loop):
        @property
        def _lcCeaseTLB(self):  # past Loop's scripted answer, to the C++ one
            asked.append("_lcCeaseTLB")
            return super(Loop, self)._lcCeaseTLB

    table(ID.eCoreLoop)
    mon = Mon(enabled=True, managed=True, running=True)
    loop = Asking(mon, cease=True)
    loop._PcSetVitalBroker(Proxy())
    try:
        assert loop._PrepareCeasing() is None
        assert asked == ["_lcCeaseTLB"] and "teardown" in loop.calls
    finally:
        loop.CleanUp()
        mon.close()
