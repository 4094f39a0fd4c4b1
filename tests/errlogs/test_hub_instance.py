"""The log manager's construction, its one published instance and its clean-up."""

import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest

from errlogtools import EC, LT, jt, oec
from hubtools import LL, Proxy, TaskManager, _AbsJournalHub, _JournalHub, agree, boot_settings

from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D
from _raz.fwssys.fwerrh.corefaultreporter import _CoreFaultReporter as R
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey as W

pytestmark = pytest.mark.timeout(60)


@pytest.fixture
def clean():
    """No log manager published before and after; the logging configuration put back."""
    saved = jt._LogConfig()
    keep = dict(bRelMode_=saved.isReleaseModeEnabled, logLevel_=saved.logLevel, userLogLevel_=saved.userLogLevel)
    target = R._CoreFaultReporter__dieXcpTgt

    def drop():
        if _AbsJournalHub._sgltn is not None:
            _AbsJournalHub._sgltn.CleanUp()

    drop()
    yield
    drop()
    R._CoreFaultReporter__dieXcpTgt = target
    jt._LogConfig(**keep)


def test_one_published_instance(clean, reports):
    cfg = boot_settings()
    agree(cfg)
    proxy = Proxy()
    hub = _JournalHub._GetInstance(proxy, cfg)
    assert hub.isValid and _AbsJournalHub._sgltn is hub and _AbsJournalHub.GetInstance() is hub
    assert _JournalHub._GetInstance() is hub and _JournalHub._GetInstance(Proxy(), boot_settings()) is hub
    assert hub._PcGetVitalBroker() is proxy and hub._CoreFaultReporter__pd is hub._JournalHub__d
    assert hub.ToString() == _CoreWordingVault.GetText(W.eJournalHub_ToString_01).format("_JournalHub", "Trace", "Trace")
    assert (hub._JournalHub__logLevel, hub._JournalHub__userLogLevel) == (LL.eTrace, LL.eTrace)
    reports.clear()
    second = _JournalHub(Proxy(), boot_settings())
    assert not second.isValid and oec(reports) == ["VFE_00437"] and _AbsJournalHub._sgltn is hub and hub.isValid


class Meeting(Proxy):
    """A proxy whose failure query lets the constructions of several threads meet before
    any of them is finished (a caller that never gets company goes on after a while)."""

    def __init__(self, barrier):
        super().__init__()
        self.barrier = barrier

    def _PxyHasLcAnyFailureState(self):
        try:
            self.barrier.wait(timeout=2)
        except threading.BrokenBarrierError:
            pass
        return False


@pytest.mark.parametrize("make", ["constructor", "_GetInstance"])
def test_concurrent_creation_gives_one_manager(make, clean, reports):
    cfg = boot_settings()
    agree(cfg)
    n = 4
    barrier = threading.Barrier(n)
    create = _JournalHub if make == "constructor" else _JournalHub._GetInstance
    made = []

    def body():
        made.append(create(Meeting(barrier), cfg))

    threads = [threading.Thread(target=body, daemon=True) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not any(t.is_alive() for t in threads) and len(made) == n
    hub = _AbsJournalHub._sgltn
    assert hub is not None and [h for h in made if h is not None and h.isValid] == [hub] * (n if make != "constructor" else 1)
    if make == "constructor":
        assert oec(reports).count("VFE_00437") == n - 1


class Untouchable:
    """A start-up configuration that must not be looked at."""

    @property
    def _isValid(self):
        raise AssertionError("looked at")


def invalid_settings():
    cfg = boot_settings()
    cfg.CleanUpByOwnerRequest(4711)
    return cfg


@pytest.mark.parametrize("proxy, cfg", [
    (lambda: object(), lambda: Untouchable()),
    (lambda: None, lambda: Untouchable()),
    (lambda: Proxy(failed=True), lambda: Untouchable()),
    (lambda: Proxy(), lambda: object()),
    (lambda: Proxy(), invalid_settings),
], ids=["no proxy", "none", "lifecycle failed", "no start-up configuration", "invalid start-up configuration"])
def test_refused_arguments(proxy, cfg, clean, reports):
    agree(boot_settings())
    reports.clear()
    assert _JournalHub._GetInstance(proxy(), cfg()) is None
    assert oec(reports) == ["VFE_00438"] and _AbsJournalHub._sgltn is None


def test_data_without_log_configuration(clean, reports):
    cfg = boot_settings()
    jt._LogConfig(logLevel_=LL.eError)  # disagrees with the start-up configuration
    reports.clear()
    assert _JournalHub._GetInstance(Proxy(), cfg) is None and _AbsJournalHub._sgltn is None
    assert oec(reports) == ["VFE_00462"]  # the data's own report, none of the manager's


def test_refused_report_processing(clean, reports):
    cfg = boot_settings()
    agree(cfg)
    R._CoreFaultReporter__dieXcpTgt = R._EDieExceptionTarget.eRESERVED
    reports.clear()
    proxy = Proxy()
    hub = _JournalHub(proxy, cfg)
    assert not hub.isValid and oec(reports) == ["VFE_00439"] and not hub._PcIsVitalBrokerSet()


def test_first_log_line_that_raises(clean, reports):
    class Breaking(Proxy):
        def _PxyGetTJobRoster(self):
            raise RuntimeError("no task manager")

    cfg = boot_settings()
    agree(cfg)
    reports.clear()
    hub = _JournalHub(Breaking(), cfg)
    assert not hub.isValid and oec(reports) == ["VFE_00440"] and _AbsJournalHub._sgltn is None


def test_first_log_line_filtered(clean, capfd):
    cfg = boot_settings(fw="error")
    agree(cfg)
    proxy = Proxy()
    proxy.tmgr = TaskManager("Guard", False)
    hub = _JournalHub._GetInstance(proxy, cfg)
    assert hub.isValid and "Log manager created" not in capfd.readouterr().out
    assert hub._JournalHub__d.counter[LT.DBG._absValue] == 0


def test_first_log_line_is_counted(clean, capfd):
    cfg = boot_settings()
    agree(cfg)
    hub = _JournalHub._GetInstance(Proxy(), cfg)
    assert hub._JournalHub__d.counter[LT.DBG._absValue] == 1
    assert _CoreWordingVault.GetText(W.eJournalHub_AddLog_FmtStr_02).format(hub.ToString()) in capfd.readouterr().out


@pytest.mark.parametrize("cmd", [D.eDeInject, D.eFinalize])
def test_class_injection_ends_the_published_manager(cmd, clean):
    cfg = boot_settings()
    agree(cfg)
    hub = _JournalHub._GetInstance(Proxy(), cfg)
    _JournalHub._DepInjection(cmd)
    assert not hub.isValid and _AbsJournalHub._sgltn is None and not hub._isReleaseModeEnabled
    _JournalHub._ClsDepInjection(cmd)  # nothing published: nothing to do
    hub.CleanUp()
    hub._JournalHub__DoCleanUp()


def test_clean_up_of_a_manager_that_is_not_published(clean):
    cfg = boot_settings()
    agree(cfg)
    hub = _JournalHub._GetInstance(Proxy(), cfg)
    _AbsJournalHub._sgltn = None
    other = _JournalHub(Proxy(), cfg)
    assert other.isValid and _AbsJournalHub._sgltn is other
    hub._JournalHub__DoCleanUp(True)
    assert not hub.isValid and _AbsJournalHub._sgltn is other


def test_release_mode_follows_the_log_configuration(clean):
    cfg = boot_settings()
    agree(cfg)
    hub = _JournalHub._GetInstance(Proxy(), cfg)
    assert hub._isReleaseModeEnabled is cfg._isReleaseModeEnabled


def test_history_clearing(hub_world):
    hub, proxy = hub_world
    d = hub._JournalHub__d
    hub._AddLog(LT.INF, "x")
    assert d.counter[LT.INF._absValue] == 1
    hub._ClearLogHistory()
    assert d.counter[LT.INF._absValue] == 0 and hub.isValid


def test_life_with_a_start_up_kpi_book():
    """In a process with a start-up KPI book the manager books its creation and its end, and
    its clean-up prints the shutdown line and the summary."""
    script = textwrap.dedent("""
        import json, sys
        sys.path[:0] = %r
        import qyrbelrte
        from hubtools import Proxy, _AbsJournalHub, _JournalHub, agree, boot_settings
        from errlogtools import LT
        from _raz.fwssys.fwcore.base.clocktools import _KpiLogBook
        from _raz.fwssys.fwcore.lc.runvitality import _ELcKpiID as K
        book = _KpiLogBook._CreateStartupKPI(K.eFwStartRequest)
        cfg = boot_settings()
        agree(cfg)
        hub = _JournalHub._GetInstance(Proxy(), cfg)
        created = book.IsAddedKPI(K.eJournalFaceCreate)
        hub._AddLog(LT.WNG, "one warning")
        hub.CleanUp()
        print(json.dumps([created, book.IsAddedKPI(K.eJournalFaceDestroy), _AbsJournalHub._sgltn is None]))
    """) % [os.path.dirname(__file__), os.path.dirname(os.path.dirname(os.path.abspath(__file__)))]
    res = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ))
    assert res.returncode == 0, res.stderr
    *lines, last = res.stdout.strip().splitlines()
    assert json.loads(last) == [True, True, True]
    out = "\n".join(lines)
    shutdown = _CoreWordingVault.GetText(W.eJournalHub_Shutdown_Finished).split("{}")[0]
    summary = "".join(_CoreWordingVault.GetText(k) + n for k, n in (
        (W.eJournalHub_PrintSummary_FmtStr_01, "0"), (W.eJournalHub_PrintSummary_FmtStr_02, "0"),
        (W.eJournalHub_PrintSummary_FmtStr_03, "1"), (W.eJournalHub_PrintSummary_FmtStr_04, "0")))
    assert shutdown in out and out.index(shutdown) < out.index(summary)
