"""The API entry over a stand-in lifecycle manager: the start request's checks in their
order, its options and start-up pass, two requests at once, and the framework requests
before, during and after a run."""

import threading

import pytest

from gatelinkkit import Connector, HookLock
from threadkit import Worker, until

from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd, _FwVersion, _SystemInfo
from _raz.fwssys.fwctrl import coregateroot
from _raz.fwssys.fwctrl.coregateroot import _CoreGateRoot as R
from _raz.fwssys.fwmp.pxs.forklink import _ForkLink
from _rfwa.coreenvsetup import _CoreEnvSetup
from qyrbelrte.api import ERtePolicyID

pytestmark = pytest.mark.timeout(60)


class Manager:
    """The lifecycle manager's start-up: records its calls; the manager's creation waits for
    `gate` when one is set, then publishes a connector (or answers none)."""

    def __init__(self, ap):
        self.ap, self.calls, self.gate, self.entered = ap, [], None, threading.Event()
        self.policy, self.record = "policy", type("Rec", (), {"syncSem": None})()
        self.conn, self.lock = Connector(FwCNJoinTasks=(2, None)), HookLock()

    def _CreateStartupPolicy(self, ppass_):
        self.calls.append(("policy", ppass_))
        return self.policy

    def _CreateVitalChief(self, startupPolicy_, startOptions_):
        self.calls.append(("chief", startupPolicy_, startOptions_))
        self.entered.set()
        if self.gate is not None:
            assert self.gate.wait(20)
        if self.record is not None:
            self.ap._APSetCoreGateLink(self.conn, self.lock)
        return self.record


@pytest.fixture
def mgr(monkeypatch, empty_ap):
    def fresh_policy():
        _CoreEnvSetup._GetInstance().CleanUp()
        _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
    fresh_policy()
    m = Manager(empty_ap)
    monkeypatch.setitem(vars(coregateroot), "_LcManager", m)  # undone by removal: read at first use again
    yield m
    fresh_policy()


def facts(**answers):
    """The interpreter facts as `_SystemInfo` gives them, some replaced."""
    return type("Facts", (), {name: staticmethod(lambda v=getattr(_SystemInfo, name): v()) for name in (
        "_IsPyVersionSupported", "_IsGilDisabled", "_IsPyVersionSupportedFTPython", "_GetPythonVer")} | {
        k: staticmethod(lambda v=v: v) for k, v in answers.items()})


@pytest.mark.parametrize("given,passed", [("  a   b\tc ", ["a", "b", "c"]), ("   ", None), (None, None), ([], []),
                                          (("x",), ("x",))],
                         ids=["text", "white space", "none", "empty list", "tuple"])
def test_start_options(mgr, reports, given, passed):
    assert R.FwApiStartQyrFW(given) is True and reports.codes() == []
    (_, ppass), (_, policy, opts) = mgr.calls
    assert isinstance(ppass, int) and policy == "policy" and opts == passed


def test_a_list_of_options_is_passed_as_it_is(mgr):
    opts = ["-a", "-b"]
    assert R.FwApiStartQyrFW(startOptions_=opts) is True
    assert mgr.calls[1][2] is opts and opts == ["-a", "-b"]


def frozen():
    """The policy's freeze mark (its `_isFrozen` answers false while an error is recorded)."""
    return bool(_CoreEnvSetup._GetInstance()._CoreEnvSetup__bF)


# what is changed -> (report, whether the policy is frozen afterwards)
REFUSED = {
    "old interpreter": (lambda m, mp: mp.setattr(coregateroot, "_SystemInfo", facts(_IsPyVersionSupported=False)),
                        "UE_00160", False),
    "invalid policy": (lambda m, mp: _CoreEnvSetup._ConfigureRtePolicy("not a policy"), "UE_00210", True),
    "no GIL before 3.14": (lambda m, mp: mp.setattr(coregateroot, "_SystemInfo", facts(
        _IsGilDisabled=True, _IsPyVersionSupportedFTPython=False, _GetPythonVer="3.13.0")), "UE_00161", True),
    "already started": (lambda m, mp: m.ap._APSetCoreGateLink(Connector(), HookLock()), "UE_00001", True),
    "policy invalid as its class answers": (
        lambda m, mp: mp.setattr(_CoreEnvSetup, "_isValid", property(lambda s: False)), "UE_00210", True),
}


@pytest.mark.parametrize("change,code,is_frozen", REFUSED.values(), ids=REFUSED.keys())
def test_refusals_before_the_manager(mgr, reports, monkeypatch, change, code, is_frozen):
    change(mgr, monkeypatch)
    reports.clear()
    assert R.FwApiStartQyrFW() is False and mgr.calls == []
    (source, _, got, text), = reports.all()
    assert got == code and frozen() is is_frozen
    if code == "UE_00161":
        assert "3.13.0" in text and _FwVersion._GetRteVersionInfo(bSkipPrefix_=True) in text
    if code == "UE_00210":
        # The refusal says how the policy is made valid again.
        assert "eRtePolicyConfigure([])" in text


@pytest.fixture
def retired_fork_slot():
    """The child-process connection's manager slot as the end of an earlier run leaves it."""
    slot = _ForkLink._ForkLink__pmi
    _ForkLink._ForkLink__pmi = 12345  # the identity number of the manager withdrawn
    yield
    _ForkLink._ForkLink__pmi = slot


@pytest.mark.parametrize("disable", [None, "policy", "class"],
                         ids=["multiprocessing", "no multiprocessing", "no multiprocessing as the policy's class answers"])
def test_a_start_after_an_earlier_run(mgr, reports, retired_fork_slot, monkeypatch, disable):
    """With multiprocessing a second run's set-up could only fail: the start is refused with a
    line saying why, before anything of the earlier run is touched; without it the start goes on."""
    mp_disabled = disable is not None
    if disable == "policy":
        _CoreEnvSetup._ConfigureRtePolicy([ERtePolicyID.eDisableSubSystemMultiProcessing])
    elif disable == "class":
        monkeypatch.setattr(_CoreEnvSetup, "_isSubSystemMultiProcessingDisabled", property(lambda s: True))
    failureFree = _LcFailure.IsLcErrorFree()
    reports.clear()
    assert R.FwApiStartQyrFW() is mp_disabled
    if mp_disabled:
        assert [c[0] for c in mgr.calls] == ["policy", "chief"] and reports.codes() == []
        return
    (_, _, code, text), = reports.all()
    assert code == "UE_00001" and "multiprocessing" in text and "once per process" in text
    assert mgr.calls == [] and _LcFailure.IsLcErrorFree() is failureFree
    mgr.record = None  # a start refused for it leaves the start mark free
    _ForkLink._ForkLink__pmi = None
    reports.clear()
    assert R.FwApiStartQyrFW() is False and reports.codes() == ["UE_00162"]


def test_no_gil_from_314_on_passes(mgr, monkeypatch):
    monkeypatch.setattr(coregateroot, "_SystemInfo", facts(_IsGilDisabled=True, _IsPyVersionSupportedFTPython=True))
    assert R.FwApiStartQyrFW() is True


@pytest.mark.parametrize("what,codes", [("policy", []), ("record", ["UE_00162"])])
def test_failures_of_the_manager(mgr, reports, what, codes):
    setattr(mgr, what, None)
    assert R.FwApiStartQyrFW() is False and reports.codes() == codes
    assert not R.FwApiIsFwAvailable()


def test_the_records_semaphore_is_taken(mgr):
    sem = threading.Semaphore(1)
    mgr.record.syncSem = sem
    assert R.FwApiStartQyrFW() is True and not sem.acquire(blocking=False)


def test_two_requests_at_once_start_once(mgr, reports):
    mgr.gate = threading.Event()
    first = Worker(R.FwApiStartQyrFW)
    try:
        assert mgr.entered.wait(20)
        assert R.FwApiStartQyrFW() is False and reports.codes() == ["UE_00001"]
    finally:
        mgr.gate.set()
    assert first.join() is True and R.FwApiIsFwAvailable()
    assert [c[0] for c in mgr.calls] == ["policy", "chief"] and _LcFailure.IsLcErrorFree()


def test_a_run_through_the_entry(mgr):
    assert (R.FwApiIsFwAvailable(), R.FwApiJoinTasks(), R.FwApiTerminateProcesses()) == (False, (0, None), 0)
    assert R.FwApiStartQyrFW() is True and R.FwApiIsFwAvailable()
    c = mgr.conn
    assert (R.FwApiStopQyrFW(), R.FwApiJoinTasks(timeout_=3), R.FwApiIsXTaskRunning(5)) == (
        "FwCNStopQyrFW", (2, None), "_FwCNIsXTaskRunning")
    assert c.calls == [("FwCNStopQyrFW", (), {}), ("FwCNJoinTasks", (None,), {"timeout_": 3}),
                       ("_FwCNIsXTaskRunning", (5,), {})]
    mgr.ap._APSetCoreGateLink(None, mgr.lock)  # the manager's clean-up at the end of the run
    c.calls.clear()
    assert (R.FwApiIsFwAvailable(), R.FwApiJoinQyrFW(), R.FwApiJoinTasks(), R.FwApiJoinProcesses(),
            R.FwApiTerminateProcesses(), R.FwApiStopQyrFW()) == (False, False, (0, None), (0, None), 0, False)
    assert (R.FwApiIsLcErrorFree(), R.FwApiGetLcFailure()) == (_LcFailure.IsLcErrorFree(), _LcFailure._GetLcFailure())
    assert c.calls == []


def test_information_requests():
    assert R.FwApiGetQyrbelRteVer() == _FwVersion._GetRteVersionInfo(bSkipPrefix_=True)
    assert R.FwApiGetQyrbelFeVer() == _FwVersion._GetFeVersionInfo(bSkipPrefix_=True)
    assert (R.FwApiGetPythonVer(), R.FwApiGetPlatform(), R.FwApiAvailableCpuCoresCount(), R.FwApiIsFTPythonVersion()) == (
        _SystemInfo._GetPythonVer(), _SystemInfo._GetPlatform(), _SystemInfo._GetCpuCoresCount(),
        _SystemInfo._IsPyVersionSupportedOfficialFTPython())
    with pytest.raises(TypeError):
        R.FwApiIsXTaskRunning()
