"""The lifecycle proxy carrying the main task through its life (start into normal mode, the
custom set-up, the join with the final states) and the shutdown requests: the check against
the monitor's phase, the processing against the operation mode, the phase setting."""

import pytest
from brokerkit import C, EC, F, M, R, Roster, _LcFailure, booked, booked_code, fatal, vb

from _raz.fwssys.fwcore.ipc.fws.coreloop import _CoreLoop
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.lc.vitalbrokeruser import _VitalBrokerUser
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID


def test_start_into_normal_mode(lc, reports):
    px = lc.build()
    lc.guard.start(C.eCoreHead)
    main = px._VitalBroker__m
    assert px._PxyStartCoreHead() is True
    assert main.isRunning and px._PxyIsVitalBrokerModeNormal() and px._PxyGetVitalBrokerOperationMode() is M.eLcNormal
    assert reports.codes() == [] and booked() is None
    assert px._PxyFinalizeSetup() is True and main._CoreHead__mr._isCustomSetupDone and booked() is None


REFUSED = {
    "failure on record": ("before", None, []),
    "shutdown mode": ("shutdown", EC.FE_LCSF_079, []),
    "the main task does not start": ("inoperable", EC.FE_LCSF_081, ["VUE_00002", "VUE_00036"]),
}


@pytest.mark.parametrize("case,code,codes", REFUSED.values(), ids=REFUSED.keys())
def test_start_refused(lc, reports, case, code, codes):
    px = lc.build()
    main = px._VitalBroker__m
    lc.guard.start(C.eCoreHead)
    if case == "inoperable":
        lc.guard.answers["isLcOperable"] = False     # the task refuses to start
    if case == "before":
        _LcFailure.CheckSetLcSetupFailure(EC.FE_LCSF_001)
        code = EC.FE_LCSF_001           # the first booking stays
    if case == "shutdown":
        px._VitalBroker__UpdateLcOpBM(F.ebfLcShutdown)
    reports.clear()
    assert px._PxyStartCoreHead() is False and not main.isRunning
    assert booked_code() is code and reports.codes() == codes
    assert not px._PxyIsVitalBrokerModeNormal()


@pytest.fixture
def not_done(monkeypatch):
    """The main service's custom set-up ends not done."""
    monkeypatch.setattr(_CoreLoop, "_isCustomSetupDone", property(lambda self: False))


@pytest.mark.parametrize("error_free", [True, False])
def test_failed_custom_set_up(lc, reports, not_done, error_free):
    px = lc.running()
    main = px._VitalBroker__m
    if not error_free:
        _LcFailure.CheckSetLcSetupFailure(EC.FE_LCSF_001)
    reports.clear()
    assert px._PxyFinalizeSetup() is False
    message = vb._CoreWordingVault.GetText(vb._ECoreWordingKey.eLogMsg_VitalBroker_TID_001)
    if error_free:
        assert reports.all()[1:] == [("plainjournalface", "_LogOEC(user)", "VUE_00035", reports.all()[1][3]),
                                     ("journalface", "_CreateLogImplErrorEC", "FE_00375", message)]
        (failure,) = lc.guard.failures()
        assert failure[0] is C.eCoreHead and failure[2] is main and failure[3] is True
        assert failure[1].errorCode == EC.FE_00375
        assert booked() == (EC.FE_LCSF_005, message)
    else:
        assert reports.codes() == ["VUE_00005", "VUE_00035"] and lc.guard.failures() == []
        assert booked_code() is EC.FE_LCSF_001
    assert lc.manager.answers == []     # the guard was told to skip its reply


def test_join_stops_records_joins_and_stops_the_rest(lc):
    px = lc.running()
    main = px._VitalBroker__m
    uid = main.dtaskUID
    assert px._PxyJoinCoreHead() == []
    assert not main.isRunning and main.isDone
    assert ("state", C.eCoreHead, False, None) in lc.guard.calls
    assert lc.tm._PcGetVitalBroker() is None and main._PcGetVitalBroker() is px   # the tasks keep theirs
    assert not px._VitalBroker__isInvalid and px._PxyIsVitalBrokerModeNormal()
    assert uid == main.dtaskUID


class Error:
    def __init__(self, fatal_):
        self.isFatalError = fatal_
        self._currentErrorEntry = fatal() if fatal_ else None


# mainXtUID_, the application main task's state, its error, the guard's answer to failed:
# what is recorded for it.
FINAL = {
    "none given": (None, None, None, False, []),
    "fatal error": (501, None, True, False, [("failure", C.eMainXTask)]),
    "started, no fatal error": (501, "started", False, False, [("state", C.eMainXTask)]),
    "not started": (501, None, None, False, []),
    "failed already": (501, "started", True, True, []),
}


@pytest.fixture
def roster(lc, monkeypatch):
    r = Roster()
    monkeypatch.setattr(vb, "_JobRoster", lambda: r)
    r.proxy = lc.build()
    lc.guard.start(C.eCoreHead)
    assert r.proxy._PxyStartCoreHead()
    return r


@pytest.mark.parametrize("uid,state,error,failed,recorded", FINAL.values(), ids=FINAL.keys())
def test_join_records_the_final_states(lc, roster, uid, state, error, failed, recorded):
    px = roster.proxy
    main = px._VitalBroker__m
    if state:
        lc.guard.start(C.eMainXTask)
    if error is not None:
        roster.errors[uid] = Error(error)
    lc.guard.answers["isMainXTaskFailed"] = failed
    roster.stoppable = ["t1", "t2"]
    lc.guard.calls.clear()
    assert px._PxyJoinCoreHead(uid) == ["t1", "t2"]
    recordings = [c for c in lc.guard.calls if c[0] in ("state", "failure")]
    assert [c[:2] for c in recordings if c[1] is C.eMainXTask] == recorded
    assert [c[:3] for c in recordings if c[1] is C.eCoreHead] == [("state", C.eCoreHead, False)]
    assert roster.stops == [(True, [main.dtaskUID] + ([uid] if uid is not None else []))]
    assert roster.injected[-1] is None


def test_join_skips_what_the_guard_does_not_give(lc, roster):
    px = roster.proxy
    main = px._VitalBroker__m
    lc.guard.gives = False
    lc.guard.calls.clear()
    assert px._PxyJoinCoreHead(501) == [] and not main.isRunning
    assert [c for c in lc.guard.calls if c[0] in ("state", "failure")] == []
    assert roster.stops == [(True, [main.dtaskUID, 501])]


def test_join_on_an_invalid_proxy(lc):
    px = lc.build()
    main = px._VitalBroker__m
    px.CleanUpByOwnerRequest(4711)
    assert px._PxyJoinCoreHead() == [] and px._PxyFinalizeSetup() is False
    assert px._PxyCheckSDRequest(R.eRShutdown) is False and px._PxyCheckSetCurSDPhase(R.eRShutdown) is None
    assert main.jobEmblem is None


# ---- shutdown requests ------------------------------------------------------------------

MODES = {"idle": None, "normal": F.ebfLcNormal, "pre-shutdown": F.ebfLcPreShutdown, "shutdown": F.ebfLcShutdown}
PASS_ON, REFUSE, IGNORE = "passed on", "refused", "ignored"
# What each request meets in each mode: failure, pre-shutdown, shutdown.
TABLE = {"idle": (REFUSE, PASS_ON, REFUSE), "normal": (PASS_ON, PASS_ON, REFUSE),
         "pre-shutdown": (IGNORE, PASS_ON, PASS_ON), "shutdown": (IGNORE, PASS_ON, IGNORE)}
REQUESTS = [(mode, req, outcome) for mode, row in TABLE.items()
            for req, outcome in zip((R.eRLcFailure, R.eRPreShutdown, R.eRShutdown), row)]


@pytest.fixture
def actions(monkeypatch):
    """The shutdown actions that reach the main service, which answers true."""
    seen = []
    monkeypatch.setattr(_CoreLoop, "_OnProcShutdownAction",
                        lambda self, sdAction_, failedCompID_=None, frcError_=None, atask_=None:
                        seen.append((sdAction_, failedCompID_)) or True)
    return seen


@pytest.mark.parametrize("mode,req,outcome", REQUESTS, ids=[f"{m}-{r.name}" for m, r, _ in REQUESTS])
def test_request_processing_table(lc, reports, actions, mode, req, outcome):
    px = lc.build() if MODES[mode] is None else lc.running()
    if MODES[mode] is not None:
        px._VitalBroker__UpdateLcOpBM(MODES[mode])
    lc.monitor.byMR = True
    reports.clear()
    assert px._PxyOnProcSDRequest(req, failedCompID_=_ELcCompID.eXTask) is (outcome == PASS_ON)
    assert actions == ([(req, _ELcCompID.eXTask)] if outcome == PASS_ON else [])
    assert reports.codes() == (["VFE_00392"] if outcome == REFUSE else [])
    # Not run by the main runnable: nothing reaches the main task.
    lc.monitor.byMR = False
    actions.clear()
    assert px._PxyOnProcSDRequest(req, failedCompID_=_ELcCompID.eXTask) is False and actions == []


def test_an_undecodable_mode_answers_false(lc, reports, actions):
    px = lc.running()
    px._VitalBroker__UpdateLcOpBM(F.ebfLcPreShutdown)
    px._VitalBroker__UpdateLcOpBM(F.ebfLcNormal)
    lc.monitor.byMR = True
    reports.clear()
    assert px._PxyOnProcSDRequest(R.eRPreShutdown) is False and actions == []
    assert reports.codes() == ["VFE_00402"]


# The monitor's current phase (set through the phase setting), and what the check answers
# for a failure or pre-shutdown and for a shutdown.
PHASES = [([], True, True), ([R.eRPreShutdown], False, True), ([R.eRShutdown], False, False),
          ([R.eRPreShutdown, R.eRShutdown], False, False)]


@pytest.mark.parametrize("enabled", [False, True])
@pytest.mark.parametrize("phases,early,late", PHASES)
def test_phase_check(lc, reports, phases, early, late, enabled):
    px = lc.build()
    for p in phases:
        px._PxyCheckSetCurSDPhase(p)
    lc.monitor.enabled = enabled
    reports.clear()
    answers = [px._PxyCheckSDRequest(r) for r in (R.eRLcFailure, R.eRPreShutdown, R.eRShutdown)]
    assert answers == [early, early, late]
    behind = R.eRShutdown in phases and enabled
    assert reports.codes() == (["VFE_00995"] * 2 if behind else [])


def test_phase_setting(lc):
    px = lc.running()
    px._PxyCheckSetCurSDPhase(R.eRLcFailure, failedCompID_=_ELcCompID.eXTask)
    assert lc.monitor._hpDivAC is R.eRPreShutdown and px._VitalBroker__mm is F.ebfLcPreShutdown
    px._PxyCheckSetCurSDPhase(R.eRPreShutdown)                       # the phase stays, the mode too
    assert lc.monitor._hpDivAC is R.eRPreShutdown and px._PxyGetVitalBrokerOperationMode() is M.eLcPreShutdown
    px._PxyCheckSetCurSDPhase(R.eRShutdown)
    assert lc.monitor._hpDivAC is R.eRShutdown and px._PxyIsVitalBrokerModeShutdown()
    assert px._VitalBroker__isUnavailable and px._PxyGetJobRoster() is None


def test_shutdown_straight_from_normal_mode(lc):
    px = lc.running()
    px._PxyCheckSetCurSDPhase(R.eRShutdown)
    assert lc.monitor._hpDivAC is R.eRShutdown and px._VitalBroker__mm is F.ebfLcShutdown


def _noting_join(cls, joins):
    join = cls.JoinTask
    return lambda s, timeout_=None: joins.append(timeout_) or join(s, timeout_=timeout_)


# member of the main task's class: its Python replacement (given the list of joins noted)
MAIN_REPLACED = {
    "JoinTask, dtaskUID, dtaskName": lambda cls, joins: {
        "JoinTask": _noting_join(cls, joins), "dtaskUID": property(lambda s: 999),
        "dtaskName": property(lambda s: "renamed")},
    "taskError": lambda cls, joins: {"taskError": property(lambda s: Error(True))},
    "isEnclosingStartupThread": lambda cls, joins: {
        "JoinTask": _noting_join(cls, joins), "isEnclosingStartupThread": property(lambda s: True)},
}


@pytest.mark.parametrize("row", [None, *MAIN_REPLACED], ids=["as built", *MAIN_REPLACED])
def test_the_main_tasks_members_replaced_in_python_are_what_the_proxy_asks(lc, roster, monkeypatch, row):
    px = roster.proxy
    main = px._VitalBroker__m
    uid, cls, joins = main.dtaskUID, type(main), []
    for name, value in (MAIN_REPLACED[row](cls, joins) if row else {}).items():
        monkeypatch.setattr(cls, name, value)
    renamed = row == "JoinTask, dtaskUID, dtaskName"
    assert ("renamed" in px.ToString()) is renamed
    lc.guard.calls.clear()
    px._PxyJoinCoreHead()
    assert roster.stops[-1][1] == ([999] if renamed else [uid]) and len(joins) == int(renamed)
    head = [c[0] for c in lc.guard.calls if c[0] in ("state", "failure") and c[1] is C.eCoreHead]
    assert set(head) == ({"failure"} if row == "taskError" else {"state"})


def test_the_task_managers_availability_replaced_in_python_is_what_the_proxy_answers(lc, monkeypatch):
    px = lc.running()
    assert px._PxyIsJobRosterAvailable() is True
    monkeypatch.setattr(_TaskManager, "isTMgrAvailable", property(lambda s: "asked"))
    assert px._PxyIsJobRosterAvailable() == "asked"


# client query -> the proxy's member it asks
ASKED_BY_NAME = {"_PcIsJobRosterAvailable": "_PxyIsJobRosterAvailable",
                 "_PcIsLcMonShutdownEnabled": "_PxyIsLcMonShutdownEnabled"}


@pytest.mark.parametrize("query,member", ASKED_BY_NAME.items(), ids=ASKED_BY_NAME.keys())
def test_a_clients_query_reaches_the_proxys_member_replaced_in_python(lc, monkeypatch, query, member):
    px = lc.running()
    client = _VitalBrokerUser()
    client._PcSetVitalBroker(px)
    own = getattr(px, member)()
    assert getattr(client, query)() is bool(own)
    asked = []
    monkeypatch.setattr(type(px), member, lambda s: asked.append(s) or "asked")
    assert getattr(client, query)() == "asked" and asked == [px]
    monkeypatch.setattr(type(px), member, None)     # no such query: its answer is none
    assert getattr(client, query)() is None
    client._PcSetVitalBroker(None, True)
