"""The lifecycle proxy's operation mode (mask and id, the update, cease mode, the decoding)
and its queries: neutral answers on an invalid proxy or in shutdown mode, the API lock
switch, the text form and the current proxy info on the main task's thread and on others."""

import threading

import pytest
from brokerkit import C, F, Job, M, PASS, WAIT, Roster, on_thread, until, vb
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope
from vitaltools import Watching, X

from _raz.fwssys.fwcore.ipc.fws.coreloop import _CoreLoop
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ProxyInfo

N, P, S = F.ebfLcNormal, F.ebfLcPreShutdown, F.ebfLcShutdown
U = None  # unchanged

# The mask reached by a sequence of requests, and what each request gives from there:
# (new mask, new id) or unchanged, for the requests idle, normal, pre-shutdown, shutdown.
UPDATES = {
    "idle": ([], [U, (N, M.eLcNormal), (P, M.eLcPreShutdown), (S, M.eLcShutdown)]),
    "normal": ([N], [U, U, (P, M.eLcPreShutdown), (S, M.eLcShutdown)]),
    "pre-shutdown": ([P], [U, (N | P, M.eLcNormal), U, (S, M.eLcShutdown)]),
    "shutdown": ([S], [U, (N | S, M.eLcNormal), (P | S, M.eLcPreShutdown), U]),
    "normal+pre": ([P, N], [U, U, (P, M.eLcPreShutdown), (S, M.eLcShutdown)]),
    "normal+shutdown": ([S, N], [U, U, (P | S, M.eLcPreShutdown), (S, M.eLcShutdown)]),
    "pre+shutdown": ([S, P], [U, (N | P | S, M.eLcNormal), U, (S, M.eLcShutdown)]),
    "all three": ([S, P, N], [U, U, (P | S, M.eLcPreShutdown), (S, M.eLcShutdown)]),
}
CASES = [(name, before, req, after) for name, (before, row) in UPDATES.items()
         for req, after in zip((F.ebfIdle, N, P, S), row)]


def mode(px):
    return px._VitalBroker__mm, px._VitalBroker__mid


@pytest.mark.parametrize("name,before,req,after", CASES, ids=[f"{c[0]}-{c[2].name}" for c in CASES])
def test_mode_update_table(lc, name, before, req, after):
    px = lc.build()
    for r in before:
        px._VitalBroker__UpdateLcOpBM(r)
    was = mode(px)
    px._VitalBroker__UpdateLcOpBM(req)
    assert mode(px) == (was if after is None else after)


DECODES = [([], (False, False, False), []), ([N], (True, False, False), []), ([P], (False, True, False), []),
           ([S], (False, False, True), []), ([P, N], (None,) * 3, ["VFE_00402"]),
           ([S, N], (None,) * 3, ["VFE_00402"]), ([S, P], (None,) * 3, ["VFE_00404"])]


@pytest.mark.parametrize("before,triple,codes", DECODES)
def test_mode_decoding(lc, reports, before, triple, codes):
    px = lc.build()
    for r in before:
        px._VitalBroker__UpdateLcOpBM(r)
    assert px._VitalBroker__DecodeCurOpBM() == triple
    assert reports.codes() == codes


def test_a_mask_without_mode_flags_is_reported(lc, reports):
    # A mask that holds no mode flag but is not idle: only a request below normal mode
    # (ignored) can come close; the decoding meets such a mask only through another bit.
    px = lc.build()
    px._VitalBroker__UpdateLcOpBM(F(8))
    assert px._VitalBroker__DecodeCurOpBM() == (None,) * 3 and reports.codes() == ["VFE_00403"]


def test_cease_mode_is_entered_lazily_and_kept(lc):
    px = lc.build()
    px._VitalBroker__UpdateLcOpBM(N)
    lc.monitor.enabled = True
    assert px._VitalBroker__mid is M.eLcNormal                      # not before it is asked
    assert px._PxyGetVitalBrokerOperationMode() is M.eLcCeaseMode
    lc.monitor.enabled = False
    assert px._PxyGetVitalBrokerOperationMode() is M.eLcCeaseMode and px._PxyIsVitalBrokerModeNormal()
    px._VitalBroker__UpdateLcOpBM(N)
    assert px._PxyGetVitalBrokerOperationMode() is M.eLcCeaseMode
    px._VitalBroker__UpdateLcOpBM(P)
    lc.monitor.enabled = True
    assert px._PxyGetVitalBrokerOperationMode() is M.eLcPreShutdown   # no cease mode from pre-shutdown


def test_a_fresh_proxy_and_the_mode_text(lc):
    px = lc.build()
    assert (px._PxyIsVitalBrokerModeNormal(), px._PxyIsVitalBrokerModeShutdown()) == (False, False)
    assert px._PxyGetVitalBrokerOperationMode() is M.eIdle and px._VitalBroker__curOpMode2Str == ""


QUERIES = ["_PxyIsVitalBrokerModeNormal", "_PxyIsVitalBrokerModeShutdown", "_PxyIsVitalBrokerInfoAvailable",
           "_PxyIsLcOperable", "_PxyIsLcCoreOperable", "_PxyIsMainXTaskStarted", "_PxyIsMainXTaskStopped",
           "_PxyIsMainXTaskFailed", "_PxyIsJobRosterAvailable", "_PxyIsJobRosterFailed", "_PxyHasLcAnyFailureState",
           "_PxyIsLcMonShutdownEnabled"]
GETTERS = ["_PxyGetCurProxyInfo", "_PxyGetJobRoster", "_PxyGetTJobRoster", "_PxyGetVitalCausePane"]


def test_an_invalid_proxy_answers_neutral_values(lc, reports):
    px = lc.build()
    lc.guard.answers.update(isLcCoreOperable=True, isMainXTaskStarted=True, hasLcAnyFailureState=True)
    px.CleanUpByOwnerRequest(PASS)
    assert [getattr(px, q)() for q in QUERIES] == [False] * len(QUERIES)
    assert [getattr(px, g)() for g in GETTERS] == [None] * len(GETTERS)
    assert px._PxyGetVitalBrokerOperationMode() is M.eIdle and str(px) == ""
    assert px._PxyHasLcCompAnyFailureState(C.eXTask) is False and px._PxyGetLcCompFrcView(C.eXTask) is None
    assert px._PxySetLcOperationalState(C.eXTask, True, None) is False
    px._VitalBroker__LockAPI(True, 1)                                  # takes nothing
    assert px._VitalBroker__la is None and px._VitalBroker__DecodeCurOpBM() == (None,) * 3
    px._VitalBroker__UpdateLcOpBM(N)
    assert px._VitalBroker__mm is None and reports.codes() == []


def test_shutdown_mode_makes_the_proxy_unavailable(lc):
    px = lc.running()
    lc.guard.answers.update(isLcCoreOperable="core", hasLcAnyFailureState="failed")
    px._VitalBroker__UpdateLcOpBM(S)
    assert px._VitalBroker__isUnavailable and not px._VitalBroker__isInvalid
    assert px._PxyIsLcOperable() is False and px._PxyIsJobRosterAvailable() is False
    assert px._PxyGetJobRoster() is None and px._PxyGetCurProxyInfo() is None and str(px) == ""
    assert px._PxyIsLcCoreOperable() == "core" and px._PxyHasLcAnyFailureState() == "failed"
    lc.monitor.enabled = True
    assert px._PxyIsLcMonShutdownEnabled() is True


def test_queries_forward_to_the_guard_and_the_task_manager(lc):
    px = lc.build()
    lc.guard.answers.update(isLcCoreOperable="core", isMainXTaskStopped="stopped", isTaskManagerFailed="tm")
    lc.guard.start(C.eCoreHead)
    assert px._PxyIsLcOperable() is lc.guard.state.isLcOperable and px._PxyIsLcCoreOperable() == "core"
    assert px._PxyIsMainXTaskStopped() == "stopped" and px._PxyIsJobRosterFailed() == "tm"
    assert px._PxyHasLcCompAnyFailureState(C.eXTask, atask_=None) is False
    assert ("HasLcCompFRC", C.eXTask, None) in lc.guard.calls
    assert px._PxyIsJobRosterAvailable() is False                     # the proxy is not in normal mode yet
    px._VitalBroker__UpdateLcOpBM(N)
    assert px._PxyIsJobRosterAvailable() is True


def test_the_api_lock_switch_counts_takes(lc, parked):
    px = lc.build()
    la = px._VitalBroker__la
    px._VitalBroker__LockAPI(None, 1)
    assert not la._is_owned()
    px._VitalBroker__LockAPI(True, 1)
    px._VitalBroker__LockAPI(True, 2)
    lc.guard.answers["GetLcCompFrcView"] = "view"
    assert px._PxyGetLcCompFrcView(C.eXTask) == "view"               # re-entrant on the holding thread
    px._VitalBroker__LockAPI(False, 3)
    waiter = threading.Thread(target=lambda: px._PxyGetLcCompFrcView(C.eXTask), daemon=True)
    waiter.start()
    parked(la)                                                        # still held once
    assert on_thread(lambda: px._PxyHasLcCompAnyFailureState(C.eXTask)) is False  # no lock taken
    px._VitalBroker__LockAPI(False, 4)
    waiter.join(WAIT)
    assert not waiter.is_alive()


def test_text_form_in_normal_mode(lc):
    px = lc.running()
    main = px._VitalBroker__m
    text = str(px)
    assert main.dtaskName in text and "FullIPC" in text and "TMgrStarted" in text


# ---- current proxy info -------------------------------------------------------------------

@pytest.fixture
def on_main(monkeypatch):
    """Runs `fn` once on the main task's thread, from its run cycle; answers its result."""
    calls = []

    def run(self):
        while calls:
            fn, out = calls.pop()
            out.append(fn())
        return True

    monkeypatch.setattr(_CoreLoop, "_RunExecutable", run)

    def call(fn):
        out = []
        calls.append((fn, out))
        until(lambda: out, "a run cycle of the main task")
        return out[0]
    return call


def enabled_then(lc, fn):
    """Enables the coordinated shutdown and calls `fn` (the main task ceases at its next
    look at the proxy's mode, so both happen within one of its run cycles)."""
    def both():
        lc.monitor.enabled = True
        return fn()
    return both


def test_proxy_info_on_the_main_task_thread(lc, on_main):
    px = lc.running()
    info = on_main(enabled_then(lc, px._PxyGetCurProxyInfo))
    assert isinstance(info, _ProxyInfo) and info.curTaskInfo is px._VitalBroker__mi and info.coreHeadInfo is None
    assert px._VitalBroker__m.lcCeaseTLB is None                       # the main task gets no cease record
    info.CleanUp()
    assert px._VitalBroker__mi._taskInst is px._VitalBroker__m          # the main task's info stays


def test_proxy_info_on_a_foreign_thread_encloses_it(lc):
    px = lc.running()
    info = on_thread(px._PxyGetCurProxyInfo)
    cur = info.curTaskInfo
    assert info.coreHeadInfo is px._VitalBroker__mi and cur.isAutoEnclosed and not cur.isCoreHead
    assert lc.tm._JobRosterCore__GetTableEntry(cur.dtaskUID, None, False).teIsAutoEnclosedEntry
    info.CleanUp()
    assert cur._taskInst is None and px._VitalBroker__mi._taskInst is not None


def test_proxy_info_not_available_still_encloses(lc):
    px = lc.build()                                                   # the main task does not run

    def ask():
        return px._PxyGetCurProxyInfo(), lc.tm._GetCurTask(False)
    info, enclosed = on_thread(ask)
    assert info is None and enclosed is not None and enclosed.isAutoEnclosed


@pytest.fixture
def roster(lc, monkeypatch):
    """A proxy whose task manager is a stand-in (`roster.cur` is the calling thread's task),
    with its main task running."""
    r = Roster()
    monkeypatch.setattr(vb, "_JobRoster", lambda: r)
    r.proxy = lc.build()
    yield r
    r.proxy._PxyJoinCoreHead()


def start(lc, roster):
    lc.guard.start(C.eCoreHead)
    assert roster.proxy._PxyStartCoreHead()


@pytest.mark.parametrize("running,codes", [(True, ["VFE_00401"]), (False, [])])
def test_no_task_for_the_calling_thread(lc, roster, reports, running, codes):
    if running:
        start(lc, roster)
    reports.clear()
    assert roster.proxy._PxyGetCurProxyInfo() is None and reports.codes() == codes


@pytest.mark.parametrize("aborting", [False, True])
def test_one_cease_record_once_the_coordinated_shutdown_is_enabled(lc, on_main, roster, aborting):
    start(lc, roster)
    px = roster.proxy
    roster.cur = job = Job(aborting=aborting)
    assert px._PxyGetCurProxyInfo().curTaskInfo._taskInst is job and job.asked == []
    infos = on_main(enabled_then(lc, lambda: [px._PxyGetCurProxyInfo() for _ in range(2)]))
    assert [i.curTaskInfo._taskInst for i in infos] == [job, job] and job.asked == [aborting]
    assert all(i.coreHeadInfo is px._VitalBroker__mi for i in infos)


@pytest.fixture
def own_monitor():
    mon = _LcMonitorImpl(1, None, None)
    yield mon
    mon.CleanUpByOwnerRequest(1)


def test_a_client_of_the_runtime_proxy_sees_each_mode_change_once(lc, own_monitor):
    px = lc.build(monitor=own_monitor)
    c = Watching()
    c._PcSetVitalBroker(px)
    checks = lambda: [c._HMPKMU(), c._HMPKMU()]  # noqa: E731
    assert checks() == [X.eContinueOrOK] * 2
    px._VitalBroker__UpdateLcOpBM(N)
    assert checks() == [X.eCancelOrNOK, X.eContinueOrOK]
    # The coordinated shutdown enabled: the client's check is the ask that enters cease mode.
    own_monitor._EnableCoordinatedShutdown()
    assert px._VitalBroker__mid is M.eLcNormal
    assert checks() == [X.eCancelOrNOK, X.eContinueOrOK] and px._VitalBroker__mid is M.eLcCeaseMode
    px._VitalBroker__UpdateLcOpBM(S)
    assert checks() == [X.eCancelOrNOK, X.eContinueOrOK]
    assert c.reactions == [M.eLcNormal, M.eLcCeaseMode, M.eLcShutdown]



class Plain(vb._VitalBroker):
    """The runtime's proxy in a Python subclass (with an instance dictionary)."""


def _take_again(lc, px, c, mp):
    c._PcSetVitalBroker(None, True)
    px._VitalBroker__UpdateLcOpBM(P)
    c._PcSetVitalBroker(px)


# What happens after a check that found the mode unchanged -> the reaction the next check
# gives (none: it goes on). The check after each of these must see it, not the answer before.
AFTER_UNCHANGED = {
    "nothing": (lambda lc, px, c, mp: None, None),
    "a mode change": (lambda lc, px, c, mp: px._VitalBroker__UpdateLcOpBM(P), M.eLcPreShutdown),
    "the proxy cleaned up": (lambda lc, px, c, mp: px.CleanUpByOwnerRequest(PASS), M.eIdle),
    "the proxy dropped and taken again after a change": (_take_again, None),
    "a member put on the proxy": (lambda lc, px, c, mp: setattr(px, "note", 1), None),
    "a member put on the proxy, then a mode change": (
        lambda lc, px, c, mp: (setattr(px, "note", 1), px._VitalBroker__UpdateLcOpBM(P)), M.eLcPreShutdown),
}


@pytest.mark.parametrize("change,reaction", AFTER_UNCHANGED.values(), ids=AFTER_UNCHANGED.keys())
def test_a_change_after_an_unchanged_check_is_seen_by_the_next(lc, own_monitor, monkeypatch, change, reaction):
    px = Plain(PASS, _ELcScope.eFullIPC, lc.guard, own_monitor, lc.cfg, None)
    lc.proxies.append(px)
    px._VitalBroker__UpdateLcOpBM(N)
    c = Watching()
    c._PcSetVitalBroker(px)
    assert [c._HMPKMU(), c._HMPKMU()] == [X.eContinueOrOK] * 2
    change(lc, px, c, monkeypatch)
    expected = [X.eContinueOrOK] if reaction is None else [X.eCancelOrNOK, X.eContinueOrOK]
    assert [c._HMPKMU() for _ in expected] == expected
    assert c.reactions == ([] if reaction is None else [reaction])


@pytest.mark.parametrize("requests,enabled,seen,codes", [
    ([], False, M.eIdle, []),
    ([N], False, M.eLcNormal, []),
    ([N], True, M.eLcCeaseMode, []),
    ([P], True, M.eLcPreShutdown, []),
    ([N, S], False, None, ["VFE_00382"]),
])
def test_a_client_takes_the_runtime_proxy_with_its_mode(lc, own_monitor, reports, requests, enabled, seen, codes):
    px = lc.build(monitor=own_monitor)
    for r in requests:
        px._VitalBroker__UpdateLcOpBM(r)
    if enabled:
        own_monitor._EnableCoordinatedShutdown()
    reports.clear()
    c = Watching()
    c._PcSetVitalBroker(px)
    assert (c._VitalBrokerUser__m, c._PcIsVitalBrokerSet(), reports.codes()) == (seen, seen is not None, codes)
    assert px._VitalBroker__mid is (M.eLcShutdown if seen is None else seen)


def test_a_client_reads_the_runtime_proxys_mode_bits_as_the_proxy_answers(lc):
    # The client's availability read takes the proxy's shutdown bit without the mode lock:
    # through each mode and after the clean-up it answers what the proxy answers.
    px = lc.build()
    c = Watching()
    c._PcSetVitalBroker(px)
    seen = []
    for step in (lambda: None, lambda: px._VitalBroker__UpdateLcOpBM(N), lambda: px._VitalBroker__UpdateLcOpBM(S),
                 lambda: px.CleanUpByOwnerRequest(PASS)):
        step()
        seen.append((c._PcIsJobRosterAvailable(), px._PxyIsJobRosterAvailable()))
    assert seen == [(False, False), (True, True), (False, False), (False, False)]
