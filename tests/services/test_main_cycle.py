"""The main service's run cycle, messages, run-progress notification, processing
feasibility and error-handler callback, with a scripted monitor and proxy."""

import pytest
from fwskit import CB, ID, K, P, X, C, F, Log, Loop, Mon, Proxy, Task, run_state, service_class
from standins import By

from _raz.fwssys.assys.corecommons import _CoreCommons

from _raz.fwssys.fwcore.ipc.fws.coreloop import _CoreLoop
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblApiFuncTag
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.logging.journalterms import _EErrorImpact, _ELogType
from _raz.fwssys.fwerrh.logs.faultjournal import _FaultJournal
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey

T_RUN = _ERblApiFuncTag.eRFTRunExecutable


@pytest.fixture
def made(table):
    """`made(**state)`: the main service with a scripted monitor (flags from the keywords
    named after `Mon.FLAGS`) and proxy (`proxy` keywords); cleaned up afterwards."""
    out = []

    def make(proxy=None, mon=None, **state):
        table(ID.eCoreLoop)
        mon = mon or Mon()
        loop = Loop(mon, **state)
        px = Proxy(**(proxy or {}))
        loop._PcSetVitalBroker(px)
        out.append((loop, mon))
        return loop, mon, px
    yield make
    for loop, mon in out:
        loop.CleanUp()
        mon.close()


def warnings(reports):
    return [r[3] for r in reports.all() if r[1] == "_LogWarning"]


# ---- run cycle ----------------------------------------------------------------------------

# monitor flags, main service state, counter started, answer, calls made of the monitor,
# counter afterwards
@pytest.mark.parametrize("flags,state,started,answer,calls,counter", [
    ({"enabled": True}, {}, True, False, [], 0),
    ({}, {}, True, True, [], 1),  # a started counter: only its tick
    ({"byMR": True}, {}, False, True, [("arm", 50), "sweep"], -1),
    ({"byMR": True, "idle": False}, {}, False, True, ["sweep"], -1),
    # Processing not feasible answers the state: the cycle follows it.
    ({}, {}, False, True, [("arm", 50), "sweep"], -1),
    ({}, {"running": False, "aborting": True}, False, None, [("arm", 50)], -1),
    ({}, {"running": False}, False, False, [("arm", 50)], -1),
])
def test_run_cycle(made, reports, flags, state, started, answer, calls, counter):
    loop, mon, _ = made(mon=Mon(**flags), **state)
    if started:
        loop._fwSSM._HMDrsBB(False)
    assert loop._RunExecutable() is answer and mon.calls == calls and loop._fwSSM._HCDRS__c == counter
    assert reports.codes() == [] and warnings(reports) == []


def test_life_sign_alarm_is_warned_each_cycle_that_has_one(made, reports):
    loop, mon, _ = made(mon=Mon(byMR=True, idle=False))
    mon.report = "task 7 gave no life sign"
    assert loop._RunExecutable() is True and loop._RunExecutable() is True
    mon.report = None
    assert loop._RunExecutable() is True
    text = _CoreWordingVault.GetText(_ECoreWordingKey.eLogMsg_CoreLoop_TID_001).format("task 7 gave no life sign")
    assert warnings(reports) == [text, text] and loop._CoreLoop__s.lifeSignAlarmReport is None


@pytest.mark.parametrize("op,code", [("_ProcessInternalMsg", "VFE_00070"), ("_ProcessExternalMsg", "VFE_00071")])
def test_messages_with_a_callback_abort(made, reports, op, code):
    loop, _, _ = made()
    assert getattr(loop, op)(object()) is True and reports.codes() == []
    assert getattr(loop, op)(object(), callback_=print) is None and reports.codes() == [code]
    loop.state["running"] = False
    assert getattr(loop, op)(object()) is False


# ---- run progress ---------------------------------------------------------------------------

def test_progress_while_inoperable_aborts_silently(made, reports):
    loop, mon, _ = made(proxy={"operable": False})
    assert loop._OnRunProgressNotification(P.eReadyToRun) is None
    assert loop._OnRunProgressNotification("no id") is None and reports.codes() == [] and mon.calls == []


def test_progress_points(made, reports):
    loop, mon, _ = made()
    for p in (P.eExecuteSetupDone, P.eExecuteRunDone, P.eExecuteTeardownDone, P.eRunDone):
        assert loop._OnRunProgressNotification(p) is True
    assert mon.calls == [] and loop._isAwaitingCustomSetup
    assert loop._OnRunProgressNotification(220) is None and reports.codes() == ["VFE_00072"]


def looks(normalAt):
    """A proxy answer: normal mode from the `normalAt`-th look on; the looks are counted."""
    seen = []

    def normal(px):
        seen.append(1)
        return len(seen) >= normalAt
    return By(normal), seen


@pytest.mark.parametrize("normalAt,idle", [(1, True), (4, True), (4, False)])
def test_ready_to_run_waits_for_normal_mode(made, normalAt, idle):
    answer, seen = looks(normalAt)
    loop, mon, _ = made(proxy={"normal": answer}, mon=Mon(idle=idle))
    assert loop._OnRunProgressNotification(P.eReadyToRun) is True
    # One look per 20 ms step, and one more that ends the wait.
    assert len(seen) == normalAt and not loop._isAwaitingCustomSetup and loop._isCustomSetupDone
    assert mon.calls == ([("arm", 50)] if idle else [])


@pytest.mark.parametrize("why", ["enabled", "enabled at once", "inoperable", "stop requested"])
def test_ready_to_run_ends_without_starting(made, why):
    answer, seen = looks(1 if why == "enabled at once" else 10**9)
    loop, mon, px = made(proxy={"normal": answer})
    if why.startswith("enabled"):
        mon.flags["enabled"] = True
    elif why == "inoperable":
        px.operable = By(lambda p: len(seen) < 2)
    else:
        loop.state["stop"] = lambda: len(seen) >= 2
    assert loop._OnRunProgressNotification(P.eReadyToRun) is False
    assert loop._isAwaitingCustomSetup and len(seen) == (1 if why.startswith("enabled") else 2)


def test_ready_to_run_aborts_when_a_service_does_not_start(table, reports, monkeypatch):
    Relay = service_class(K.eFwDsprRbl, "Relay", Start=lambda self: False)
    made_ = []
    monkeypatch.setattr(_CoreRelay, "_GetInstance", staticmethod(lambda bCreate_=False: made_.append(Relay())),
                        raising=False)
    table(ID.eCoreLoop, ID.eCoreRelay)
    mon = Mon()
    loop = Loop(mon)
    loop._PcSetVitalBroker(Proxy())
    assert loop._OnRunProgressNotification(P.eReadyToRun) is None and loop._isCustomSetupFailed
    assert reports.codes() == ["VFE_00075"]
    loop.CleanUp()
    made_[0].CleanUp()
    mon.close()


# ---- feasibility and the error-handler callback -------------------------------------------------

# proxy answers, monitor flags, main service state, arguments, answer, failures notified
@pytest.mark.parametrize("proxy,flags,state,args,answer,notified", [
    ({}, {}, {}, {"curFE_": "fe"}, X.eContinueOrOK, ["FE_00026"]),
    ({}, {"byMR": True}, {}, {"cbID_": CB.eAbortTaskDueToLcFailure}, X.eContinueOrOK, ["FE_00027"]),
    ({}, {"byMR": True}, {}, {"cbID_": 3041}, X.eContinueOrOK, ["FE_00027"]),
    ({}, {}, {"feasibility": F.eInCeaseMode, "running": False}, {}, X.eStopOrNOK, []),
    ({"failure": True}, {"byMR": True}, {}, {}, X.eStopOrNOK, []),
    ({}, {"byMR": True}, {}, {"cbID_": CB.eProcessCoreHeadLcFailure}, X.eContinueOrOK, []),
    ({}, {}, {}, {}, X.eStopOrNOK, []),
    ({}, {}, {"aborting": True}, {}, X.eAbortOrFailed, []),
    ({}, {}, {"cease": True}, {}, X.eAbortOrFailed, []),
])
def test_feasibility(made, proxy, flags, state, args, answer, notified):
    loop, _, px = made(proxy=proxy, mon=Mon(**flags), **state)
    assert loop._CoreLoop__CheckProcessingFeasiblity(**args) is answer
    assert [f[1].errorCode.name for f in px.failures] == notified
    assert all(f[0] is C.eCoreHead for f in px.failures)


def test_feasibility_of_a_cleaned_up_main_service(made):
    loop, _, px = made()
    loop.CleanUp()
    assert loop._CoreLoop__CheckProcessingFeasiblity(cbID_=None, curFE_="fe") is X.eAbortOrFailed
    assert px.failures == []


@pytest.mark.parametrize("cbID,feasible,answer,failures", [
    (CB.eProcessCoreHeadLcFailure, True, X.eContinueOrOK, [(C.eCoreHead, "fe")]),
    (CB.eAbortTaskDueToUnexpectedCall, True, X.eContinueOrOK, [(C.eCoreHead, "fe")]),
    (CB.eProcessCoreHeadLcFailure, False, X.eStopOrNOK, []),
    (CB.eAbortTaskDueToLcFailure, True, X.eContinueOrOK, [(C.eCoreHead, "FE_00027"), (C.eCoreHead, "fe")]),
])
def test_error_handler_callback(made, cbID, feasible, answer, failures):
    loop, _, px = made(mon=Mon(byMR=feasible))
    assert loop._ProcFwcErrorHandlerCallback(cbID_=cbID, curFE_="fe") is answer
    got = [(c, e if isinstance(e, str) else e.errorCode.name) for c, e, _ in px.failures]
    assert got == failures


def test_error_handler_callback_stores_observed_errors(made):
    loop, _, px = made(mon=Mon(byMR=True))
    journal = []
    observed = [Log(n, journal) for n in "abc"]
    assert loop._ProcFwcErrorHandlerCallback(CB.eProcessObservedForeignFatalErrors, lstFFE_=observed) is X.eContinueOrOK
    assert loop._GetStoredFFEsList() == observed and px.failures == []
    assert isinstance(loop, _CoreLoop)


# ---- the cycle as the run loop's executor calls it -------------------------------------------

class _Overriding(Loop):
    def _RunExecutable(self):
        self.calls.append("override")
        return False


def _patched(self):
    self.calls.append("patched")
    return False


# class, whether `_RunExecutable` is replaced on the class, answer, calls seen (main service
# and monitor)
@pytest.mark.parametrize("cls,patch,answer,seen", [
    (Loop, False, X.eContinueOrOK, [("arm", 50), "sweep"]),  # the runtime's own cycle
    (_Overriding, False, X.eStopOrNOK, ["override"]),
    (type("Patched", (Loop,), {}), True, X.eStopOrNOK, ["patched"]),
])
def test_the_executor_runs_the_cycle_the_class_defines(table, monkeypatch, reports, cls, patch, answer, seen):
    if patch:
        monkeypatch.setattr(cls, "_RunExecutable", _patched)
    table(ID.eCoreLoop)
    mon = Mon(byMR=True)
    loop = cls(mon)
    try:
        loop._PcSetVitalBroker(Proxy())
        x = loop._AbsRunnable__xtors._GetApiExecutor(T_RUN)
        assert x._Execute() is answer
        assert [c for c in loop.calls if c in ("override", "patched")] + mon.calls == seen
        assert reports.codes() == []
    finally:
        loop.CleanUp()
        mon.close()


# ---- members the main service reaches in C++, replaced in Python ------------------------------

class Plain(_LcMonitorImpl):
    """The runtime's monitor, asked in C++ unless a row replaces one of its members; what a
    replacement sees goes to `seen`."""

    def __init__(self):
        super().__init__(1, None, None)
        self.seen = []

    def close(self):
        self.CleanUpByOwnerRequest(1)


def _cycle(made, mon):
    loop, _, _ = made(mon=mon)
    return loop._RunExecutable(), mon._isCsdsByMR, mon.seen


def _armed(made, unused):
    unused.close()
    mon = Mon()
    loop, _, _ = made(mon=mon)
    loop._RunExecutable()
    return mon.calls[0]


def _fatal_log():
    e = _FaultJournal(_ELogType.FTL, taskName_="T7", taskID_=7, shortMsg_="failed")
    e._SetErrorImpact(_EErrorImpact.eByFatalError)
    return e


_LOCKED = []  # the logs whose replaced `_LockInstance` was called


def _escalated(made, unused):
    unused.close()
    loop, _, px = made(mon=Mon(byMR=True))
    saved = run_state(True)
    _LOCKED.clear()
    try:
        loop._GetStoredFFEsList().append(_fatal_log())
        loop._CoreLoop__ProcFFErrors()
    finally:
        _CoreCommons._HMDivCG(saved)
    return [c for c, _, _ in px.failures], list(_LOCKED)


def _swept(self, tlbSum_=None):
    self.seen.append(type(tlbSum_).__name__)


# (member, class it is replaced on, replacement, probe, answer as built, answer replaced); a
# monitor's member is replaced on a subclass of the runtime's monitor (the probe is given an
# instance), any other on the runtime's class itself.
MEMBER_REPLACED = {
    "monitor _isCsdsIdle": ("_isCsdsIdle", Plain, property(lambda s: False), _cycle,
                            (True, True, []), (True, False, [])),
    "monitor _isCsdsEnabled": ("_isCsdsEnabled", Plain, property(lambda s: True), _cycle,
                               (True, True, []), (False, False, [])),
    "monitor _ActivateCsdsByMR": ("_ActivateCsdsByMR", Plain, lambda s, ms: s.seen.append(ms), _cycle,
                                  (True, True, []), (True, False, [50])),
    "monitor _Update": ("_Update", Plain, _swept, _cycle, (True, True, []), (True, True, ["_TlbSummary"])),
    "card runPhaseFreqMS": ("runPhaseFreqMS", _JobTimeSheet, property(lambda s: 7), _armed, ("arm", 50), ("arm", 7)),
    "entry _taskInstance": ("_taskInstance", _FaultJournal, property(lambda s: Task(C.eFwSrv)), _escalated,
                            ([C.eMiscComp], []), ([C.eFwSrv], [])),
    "entry _LockInstance": ("_LockInstance", _FaultJournal, lambda s: _LOCKED.append(s.dtaskUID), _escalated,
                            ([C.eMiscComp], []), ([C.eMiscComp], [7])),
}


@pytest.mark.parametrize("row", MEMBER_REPLACED)
def test_a_member_replaced_in_python_is_what_the_main_service_asks(made, monkeypatch, row):
    name, cls, replacement, probe, built, replaced = MEMBER_REPLACED[row]
    assert probe(made, Plain()) == built
    if cls is Plain:
        mon = type("Replaced", (Plain,), {name: replacement})()
    else:
        monkeypatch.setattr(cls, name, replacement)
        mon = Plain()
    assert probe(made, mon) == replaced
