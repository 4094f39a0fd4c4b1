"""The dispatcher service: its singleton and task profile, the service table, its text form and
clean-up, the registrations of dispatch filters behind the service's gate, and the run-state
counter of a framework service."""

import pytest

from relaykit import ES, RELAY, bind, default_filter, fatal_codes, reset_class_state, text
from taskstandins import DispAgent
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwsID, _ETaskRightFlag

Counter = _AbsFwService._HCDRS


@pytest.fixture
def fresh(roster, reports):
    reset_class_state()
    _AbsFwService._CFwsTable._InitTable()
    reports.clear()
    yield
    reset_class_state()


def test_the_singleton(fresh, reports):
    assert _CoreRelay._GetInstance() is None and reports.all() == []
    disp = _CoreRelay._GetInstance(bCreate_=True)
    prof = _CoreRelay._CoreRelay__tskPrf
    assert disp is _CoreRelay._GetInstance(True) is _CoreRelay._CoreRelay__sgltn and prof.isValid
    assert prof.runnable is disp and prof.taskRightsMask == _ETaskRightFlag._CoreJobRightDefaultMask()
    assert _AbsFwService._GetFwsInstance(_EFwsID.eCoreRelay) is disp and disp._fwSID is _EFwsID.eCoreRelay
    assert _AbsRunnable._AbsRunnable__FwDispRbl is disp and disp._isSelfManagingInternalQueue
    assert disp._CoreRelay__iq.capacity == 200 and disp._CoreRelay__iam._DeliveryRetryMap__map is None
    assert disp._CoreRelay__iam._DeliveryRetryMap__mr == _CoreRelay._CoreRelay__IRRESP_THRESHOLD == 9
    disp.CleanUp()
    assert _CoreRelay._GetInstance() is None and _CoreRelay._CoreRelay__tskPrf is None and not prof.isValid
    assert _AbsFwService._GetFwsInstance(_EFwsID.eCoreRelay) is None and _AbsRunnable._AbsRunnable__FwDispRbl is None
    assert disp._isInvalid and disp._CoreRelay__tr is None and disp._ToString() is None
    disp.CleanUp()
    again = _CoreRelay._GetInstance(bCreate_=True)
    assert again is not disp and _CoreRelay._CoreRelay__tskPrf is not prof and reports.all() == []


def test_a_second_dispatcher_is_refused_and_leaves_the_singleton(fresh, reports):
    disp = _CoreRelay._GetInstance(bCreate_=True)
    dup = _CoreRelay()
    assert fatal_codes(reports) == ["VFE_00061"] and dup._isInvalid and dup._CoreRelay__ma is None
    assert dup._isSelfManagingInternalQueue
    dup.CleanUp()
    assert _CoreRelay._GetInstance() is disp and _AbsFwService._GetFwsInstance(_EFwsID.eCoreRelay) is disp
    assert not disp._isInvalid and disp._CoreRelay__tr is not None


def test_a_task_profile_that_is_not_valid(fresh, reports, monkeypatch):
    monkeypatch.setattr(_ETaskRightFlag, "_CoreJobRightDefaultMask", staticmethod(lambda: "no rights"))
    assert _CoreRelay._GetInstance(bCreate_=True) is None and "VFE_00062" in fatal_codes(reports)
    assert _CoreRelay._GetInstance() is None and _AbsFwService._GetFwsInstance(_EFwsID.eCoreRelay) is None


def test_text_form(fresh):
    disp = _CoreRelay._GetInstance(bCreate_=True)
    annex = text("eCoreRelay_ToString_001", 0)
    compact = disp._ToString()
    assert compact.endswith(annex) and disp._ToString(annex_="other") == compact == disp.ToString()
    bind(disp, RELAY, _CoreRelay._CoreRelay__tskPrf, state=ES.eRunning)
    assert disp._RegisterAgentDispatchFilter(default_filter(RELAY + 1), DispAgent(RELAY + 1))
    assert disp._ToString().endswith(text("eCoreRelay_ToString_001", 1))
    verbose = disp._ToString(bVerbose_=True)
    assert verbose.endswith(text("eCoreRelay_ToString_001", 1))


# ---- registrations -------------------------------------------------------------------------

def test_registrations(relay, reports):
    agent, f = DispAgent(RELAY + 1), default_filter(RELAY + 1)
    assert relay._numRegisterations == 0
    assert relay._RegisterAgentDispatchFilter(f, agent)
    assert relay._RegisterAgentDispatchFilter(default_filter(RELAY + 1), agent)
    assert relay._numRegisterations == 1  # the same registration, held once
    cb = _CoreInvocable(lambda msg: True)
    assert relay._RegisterAgentDispatchFilter(default_filter(RELAY + 1), agent, callback_=cb)
    assert relay._numRegisterations == 2
    assert relay._DeregisterAgentDispatchFilter(default_filter(RELAY + 1), agent, callback_=cb)
    assert relay._DeregisterAgentDispatchFilter(default_filter(RELAY + 1), agent)
    assert not relay._DeregisterAgentDispatchFilter(default_filter(RELAY + 1), agent)
    assert relay._numRegisterations == 0 and reports.codes() == []


def stale_filter():
    f = default_filter(RELAY + 1)
    f.CleanUp()
    return f


@pytest.mark.parametrize("make", [lambda: None, lambda: 3, lambda: DispAgent(1), stale_filter],
                         ids=["none", "number", "agent", "filter not valid"])
def test_what_is_no_valid_filter_is_refused_silently(relay, reports, make):
    agent = DispAgent(RELAY + 1)
    assert not relay._RegisterAgentDispatchFilter(make(), agent)
    assert not relay._DeregisterAgentDispatchFilter(make(), agent)
    assert relay._numRegisterations == 0 and reports.all() == []


def test_an_agent_that_is_not_operating_is_refused(relay):
    agent = DispAgent(RELAY + 1)
    agent.operating = False
    assert not relay._RegisterAgentDispatchFilter(default_filter(RELAY + 1), agent)


def switch_on(disp):
    disp._fwSSM._HMDrsBB(False)


def not_running(disp):
    disp._dTask.state = ES.ePendingStopRequest


@pytest.mark.parametrize("gate", [switch_on, not_running, lambda d: d.CleanUp()],
                         ids=["run-state counter switched on", "task not running", "cleaned up"])
def test_the_gate_refuses_registrations_and_the_count(relay, gate):
    agent = DispAgent(RELAY + 1)
    assert relay._RegisterAgentDispatchFilter(default_filter(RELAY + 1), agent)
    tr = relay._CoreRelay__tr
    gate(relay)
    assert relay._numRegisterations == 0
    assert not relay._RegisterAgentDispatchFilter(default_filter(RELAY + 2), DispAgent(RELAY + 2))
    assert not relay._DeregisterAgentDispatchFilter(default_filter(RELAY + 1), agent)
    if not relay._isInvalid:
        assert tr._regSize == 1  # what was registered stays


# ---- run-state counter ---------------------------------------------------------------------

# steps -> (started, expired, first cycle)
COUNTER = {
    "new": ([], (False, False, False)),
    "started": ([("BB", False)], (True, False, True)),
    "started and ticked": ([("BB", False), ("BA",)], (True, False, False)),
    "a tick starts it": ([("BA",)], (True, False, True)),
    "expiring a new one does nothing": ([("BB", True)], (False, False, False)),
    "expired": ([("BB", False), ("BB", True)], (True, True, False)),
    "expired and ticked": ([("BB", False), ("BB", True), ("BA",), ("BB", False)], (True, True, False)),
    "cleaned up": ([("BB", False), ("CleanUp",)], (False, True, False)),
}


@pytest.mark.parametrize("steps,answers", COUNTER.values(), ids=COUNTER.keys())
def test_run_state_counter(steps, answers):
    c = Counter(_Mutex())
    for op, *args in steps:
        getattr(c, "_CleanUp" if op == "CleanUp" else f"_HMDrs{op}")(*args)
    assert (c.hpDrsAA, c.hpDrsAB, c.hpDrsAC) == answers
    expired = Counter(_Mutex())
    expired._HMDrsBB(False)
    expired._HMDrsBB(True)
    expired._HMDrsBA()
    assert expired._HCDRS__c == -3


def test_a_counter_without_lock_is_invalid():
    c = Counter(None)
    c._HMDrsBB(False)
    assert c._HCDRS__isInvalid and (c.hpDrsAA, c.hpDrsAB, c.hpDrsAC) == (False, True, False)
