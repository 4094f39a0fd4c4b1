"""The log manager's life: the registered instance, its disposal by the logging deputy, the
clearing of the log history and the ordered clean-up with the run's summary."""

import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest

from errlogtools import EC, LT, W, oec, run_on_thread, text
from hubworld import Boot, Context, Hub, Proxy, make_world  # noqa: F401  (fixture)
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.logging.basejournalhub import _AbsJournalHub
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D

pytestmark = pytest.mark.timeout(60)
HERE = os.path.dirname(os.path.abspath(__file__))


def plain_history():
    v = pjf._VLoggingImpl._GetInstance()
    return sum(v._counter.values()), v.firstFatalError


def test_registered_manager_is_handed_out_unchanged(make_world):
    w = make_world(context=Context())
    store = w.store
    assert Hub._GetInstance() is w.hub
    assert Hub._GetInstance(Proxy(), Boot()) is w.hub and w.store is store
    assert _AbsJournalHub._sgltn is w.hub and _AbsJournalHub.GetInstance() is w.hub


def test_no_manager_without_proxy_and_configuration(make_world, reports):
    assert _AbsJournalHub._sgltn is None
    assert Hub._GetInstance() is None
    assert oec(reports) == ["VFE_00438"] and _AbsJournalHub._sgltn is None


def test_manager_refused_by_its_store(make_world, reports):
    # The start-up settings disagree with the logging configuration in force.
    assert Hub._GetInstance(Proxy(), Boot(release=not pjf._IsReleaseModeEnabled())) is None
    assert oec(reports) == ["VFE_00462"] and _AbsJournalHub._sgltn is None


@pytest.mark.parametrize("release", [False, True])
def test_release_mode_follows_the_configuration(release, make_world):
    w = make_world(release=release, context=Context())
    assert w.hub.isValid is True and w.hub._isReleaseModeEnabled is release


@pytest.mark.parametrize("cmd, ends", [
    (D.eDontCare, False), (D.eInject, False), (D.eReInject, False), (D.eDeInject, True), (D.eFinalize, True),
    (3, False), (None, False),
])
@pytest.mark.parametrize("via", ["_ClsDepInjection", "_DepInjection"])
def test_only_the_end_of_the_subsystem_ends_the_manager(cmd, ends, via, make_world):
    w = make_world(context=Context())
    assert getattr(Hub, via)(cmd) is None
    assert w.hub.isValid is not ends
    assert _AbsJournalHub.GetInstance() is (None if ends else w.hub)


def test_disposal_without_a_registered_manager(make_world):
    w = make_world(context=Context())
    _AbsJournalHub._sgltn = None
    Hub._ClsDepInjection(D.eDeInject)
    assert w.hub.isValid


def test_after_the_clean_up(make_world):
    w = make_world(context=Context())
    w.log(LT.WNG, "counted")
    w.hub.CleanUp()
    assert (w.hub.isValid, w.hub._isReleaseModeEnabled, _AbsJournalHub.GetInstance()) == (False, False, None)
    pjf._LogOEC(True, EC.VFE_00424)
    before = plain_history()
    w.printed.take()
    w.hub.CleanUp()
    w.hub._JournalHub__DoCleanUp()
    assert plain_history() == before and w.printed.take() == []
    w.hub._ClearLogHistory()
    assert plain_history() == (0, None)


def test_clearing_the_log_history(make_world):
    w = make_world(context=Context())
    w.log(LT.WNG, "w")
    w.log(LT.FTL, "f")
    pjf._LogOEC(True, EC.VFE_00424)
    assert w.store.firstFatalLog is not None and w.store._JournalHubStore__al
    w.hub._ClearLogHistory()
    assert plain_history() == (0, None)
    assert w.store.firstFatalLog is None and w.store._JournalHubStore__al == []
    assert sum(w.store.counter.values()) == 0 and w.hub.isValid


def test_clean_up_of_a_manager_that_is_not_the_registered_one(make_world):
    first = make_world(context=Context())
    _AbsJournalHub._sgltn = None
    second = make_world(context=Context())
    first.hub._JournalHub__DoCleanUp()
    assert not first.hub.isValid and second.hub.isValid and _AbsJournalHub.GetInstance() is second.hub


@pytest.mark.parametrize("skip", [True, False])
def test_the_plain_loggers_history_is_kept_only_on_request(skip, make_world):
    w = make_world(context=Context())
    pjf._LogOEC(True, EC.VFE_00424)
    kept = plain_history()
    assert kept[1] is not None
    w.hub._JournalHub__DoCleanUp(bSkipVLogCleanup_=skip)
    assert not w.hub.isValid and _AbsJournalHub.GetInstance() is None
    assert plain_history() == (kept if skip else (0, None))


def test_clean_up_prints_the_summary_last(make_world):
    w = make_world(context=Context())
    w.log(LT.ERR, "e")
    w.printed.take()
    w.hub.CleanUp()
    records = w.printed.take()
    assert records[-1][0].startswith(text(W.eJournalHub_PrintSummary_FmtStr_01) + "0")
    assert w.store is None


def test_clean_up_waits_for_an_error_in_hand(make_world, parked):
    """A clean-up from another thread waits for the error another thread is handling and
    only then takes the manager off: the request ends on a complete manager."""
    ctx = Context()
    w = make_world(context=ctx)
    store = w.store
    inside, leave = threading.Event(), threading.Event()
    seen = {}

    class Holding:
        _currentErrorEntry = None

        def _OnErrorNotification(self, errLog_):
            inside.set()
            leave.wait(20)
            seen["registered"] = _AbsJournalHub.GetInstance() is w.hub
            seen["valid"] = w.hub.isValid
            return True

    def info():
        i = ctx()
        i.curTaskInfo.taskError = Holding()
        return i

    w.proxy.context = info
    t1, out1 = run_on_thread(lambda: w.log(LT.ERR, "in hand"))
    assert inside.wait(20)
    t2, out2 = run_on_thread(w.hub.CleanUp)
    try:
        parked(store)
    finally:
        leave.set()
        t1.join(20)
        t2.join(20)
    assert not t1.is_alive() and not t2.is_alive() and "e" not in out1 and "e" not in out2
    assert seen == {"registered": True, "valid": True}
    assert not w.hub.isValid and _AbsJournalHub.GetInstance() is None and not store.isValid


@pytest.mark.parametrize("logType", [LT.ERR, LT.FTL], ids=["error", "fatal"])
def test_error_waiting_through_the_clean_up_is_printed(logType, make_world, parked):
    """An error request that waits for the API lock while the manager is cleaned up came in
    while the manager was there: its line is printed all the same."""
    w = make_world(context=Context())
    store = w.store
    store.LockApi()  # this thread is handling an error meanwhile
    t, out = run_on_thread(lambda: w.log(logType, "waited through the end"))
    try:
        parked(store)
        w.hub.CleanUp()  # gives back what this thread held
    finally:
        t.join(20)
    assert not t.is_alive() and out == {"r": None}
    assert any("waited through the end" in txt for txt, _ in w.printed.take())


def test_line_of_a_manager_ended_while_it_is_made_is_printed(make_world):
    """The manager ends while a line's entry is being made: the line still goes out."""
    w = make_world(context=Context())

    class Ending:  # of no runtime class on purpose: the manager asks it by name
        def _GetProxyInfoReplacementData(self):
            w.hub.CleanUp()
            return "Worker", False

    w.proxy.tmgr = Ending()
    assert w.log(LT.INF, "made at the end") is None and not w.hub.isValid
    assert any("made at the end" in txt for txt, _ in w.printed.take())


def run_fresh(body):
    """Runs the body in a new interpreter beside the world's helpers; answers the JSON
    document that it prints last."""
    script = "import json, sys\nsys.path[:0] = %r\n" % [HERE, os.path.dirname(HERE)] + textwrap.dedent(body)
    res = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ))
    assert res.returncode == 0, res.stderr
    return json.loads(res.stdout.strip().splitlines()[-1])


def test_summary_without_a_start_up_book():
    out = run_fresh("""
        from errlogtools import LT
        from hubworld import Context, build_world
        from _raz.fwssys.fwcore.base.clocktools import _KpiLogBook
        w = build_world(context=Context())
        w.log(LT.FTL, "the only fatal error")
        w.printed.take()
        w.hub.CleanUp()
        print(json.dumps({"book": _KpiLogBook._GetStartupKPI() is not None,
                          "records": [t for t, _ in w.printed.take()], "valid": w.hub.isValid}))
    """)
    assert out["book"] is False and out["valid"] is False
    [summary] = out["records"]  # no shutdown line
    assert summary.startswith(text(W.eJournalHub_PrintSummary_FmtStr_01) + "1")
    assert "the only fatal error" in summary


def test_release_frame_without_the_first_text_fetch():
    out = run_fresh("""
        from hubworld import Context, build_world
        from _raz.fwssys.fwcore.base.clocktools import _KpiLogBook
        from _raz.fwssys.fwcore.lc.runvitality import _ELcKpiID as KPI
        _KpiLogBook._CreateStartupKPI(KPI.eFwStartRequest)
        w = build_world(release=True, context=Context())
        w.hub.CleanUp()
        print(json.dumps([t for t, _ in w.printed.take()]))
    """)
    *before, summary = out
    dash = "-" * 80
    assert summary.startswith("\n" + dash + "\n" + text(W.eJournalHub_PrintSummary_FmtStr_01))
    assert summary.endswith(")\n" + dash + "\n")  # the frame without the key-performance line
    shutdown = text(W.eJournalHub_Shutdown_Finished, "\0").split("\0")[0]
    assert any(shutdown in b for b in before)
