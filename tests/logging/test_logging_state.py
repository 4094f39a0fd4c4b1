"""The vanilla logging state, the log functions that choose a type, and concurrent use."""

import threading
from collections import Counter

import pytest

from logtools import DepInj
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC

LT = jt._ELogType


def test_fresh_state(vlog):
    s = pjf._VLoggingImpl()
    assert pjf._VLoggingImpl._GetInstance() is s
    c = s._counter
    assert isinstance(c, Counter) and set(c) == {m._absValue for m in LT.__members__.values()}
    assert sum(c.values()) == 0 and s.firstFatalError is None


def test_counting_and_clearing(vlog):
    s = vlog.state()
    c = s._counter  # the counting map itself: a holder sees every later change
    s._UpdateCounter(LT.ERR)
    s._UpdateCounter(LT.XERR)  # the same key
    pjf._VPrint(LT.KPI, "k", None)
    assert s._counter is c and c[60] == 2 and c[40] == 1
    s._SetVSystemExitStatus(False)
    assert s._ClearLogHistory() == 3
    assert s._counter is c and len(c) == 0 and c[60] == 0 and s.firstFatalError is None
    assert s._isVSystemExistEnabled is False  # the override survives a clear
    assert pjf._ClearLogHistory() is None
    s._UpdateCounter(LT.ERR)
    assert c == Counter({60: 1})
    s.CleanUp()
    assert s._counter is None and len(c) == 0


def test_set_vsystem_exit_status_changes_only_a_different_value(vlog):
    vlog.configure(bVSEMode_=True)
    pjf._SetVSystemExitStatus(True)
    vlog.configure(bVSEMode_=False)
    assert pjf._IsVSystemExitEnabled() is False  # no override was set
    pjf._SetVSystemExitStatus(True)
    assert jt._LogConfig().isVSystemExistEnabled is True


def test_dep_injection(vlog):
    s = vlog.state()
    pjf._VLoggingImpl._DepInjection(DepInj.eReInject, True)
    assert pjf._VLoggingImpl._IsSilentFwLogLevel() is False
    assert s._counter is None and pjf._VLoggingImpl._GetInstance(False) is None
    pjf._VLoggingImpl._DepInjection(DepInj.eInject, True)
    assert pjf._VLoggingImpl._IsSilentFwLogLevel() is True
    assert pjf._VLoggingImpl._GetInstance() is not s


def test_run_state_handed_over_stays(vlog):
    rs = object()
    pjf._VLoggingImpl._HMDivCG(rs)
    pjf._VLoggingImpl._DepInjection(DepInj.eInject, False)
    assert pjf._HMDivCE() is rs


@pytest.mark.parametrize("replaced", [False, True], ids=["as built", "_HMLZAJ replaced in Python"])
def test_a_run_state_whose_shutdown_stopped_silences_the_generated_reports(vlog, monkeypatch, replaced):
    if replaced:
        monkeypatch.setattr(_HCLZ, "_HMLZAJ", lambda s: True)
    pjf._VLoggingImpl._HMDivCG(_HCLZ())
    pjf._LogOEC(False, EC.UE_00001)
    assert len(vlog.texts()) == (0 if replaced else 1)


@pytest.mark.parametrize("silent, fn, bac, typ", [
    (True, pjf._XLogInfo, False, "[INF]"),
    (True, pjf._XLogInfo, True, " XINF:"),
    (False, pjf._XLogInfo, False, " XINF:"),
    (True, pjf._XLogWarning, False, "[WNG]"),
    (True, pjf._XLogWarning, True, " XWNG:"),
])
def test_info_and_warning_type_choice(vlog, silent, fn, bac, typ):
    pjf._VLoggingImpl._DepInjection(DepInj.eInject, silent)
    fn("m", bAC_=bac)
    (text,) = vlog.texts()
    assert typ in text


def test_log_functions_reach_the_print_path(vlog):
    pjf._XLogTrace("t")
    pjf._XLogDebug("d")
    pjf._LogInfo("i")
    pjf._LogKPI("k", bForce_=True)
    pjf._LogUrgentWarning("u")
    pjf._LogWarning("w")
    expected = [r"\[{TS}\] XTRC: t", r"\[{TS}\] XDBG: d", r"\[{TS}\]\[INF\] i", r"\[{TS}\] KPI: k",
                r"\[{TS}\]\[WNG\]\[WNG_URGENT\] u", r"\[{TS}\]\[WNG\] w"]
    texts = vlog.texts()
    assert len(texts) == len(expected)
    assert all(vlog.match(p, t) for p, t in zip(expected, texts)), texts


def test_print_exception(vlog):
    pjf._PrintException(None)
    pjf._PrintException(ValueError("bad value"))
    vlog.configure(bRelMode_=True)
    pjf._PrintException(KeyError("k"))
    pjf._PrintException(KeyError("k"), bForce_=True)
    assert vlog.texts() == ["ValueError: bad value", "KeyError: 'k'"]


def test_formatted_traceback():
    try:
        raise RuntimeError("inside")
    except RuntimeError:
        tb = pjf._GetFormattedTraceback()
    assert "RuntimeError: inside" in tb


@pytest.mark.timeout(60)
def test_concurrent_lines_are_all_counted(vlog):
    vlog.configure(bRelMode_=False)
    def work():
        for _ in range(300):
            pjf._LogInfo("x")
            pjf._LogOEC(False, None)
    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    c = vlog.state()._counter
    assert c[30] == 1800 and c[60] == 1800 and sum(c.values()) == 3600
    assert len(vlog.texts()) == 3600


@pytest.mark.timeout(60)
def test_injections_under_concurrent_fatal_lines_lose_no_record(vlog):
    stop = threading.Event()
    def inject():
        while not stop.is_set():
            pjf._VLoggingImpl._DepInjection(DepInj.eReInject, False)
    def fatal():
        for i in range(200):
            pjf._VPrint(LT.FTL, "f%d" % i, None)
    t1, t2 = threading.Thread(target=inject), threading.Thread(target=fatal)
    t1.start(); t2.start()
    t2.join(30)
    stop.set()
    t1.join(30)
    ffe = pjf._GetFirstFatalError()
    assert ffe is not None and ffe.errorMessage.endswith(" f0")
