"""The first fatal error, the system-exit exception and the reports that carry only a code."""

import copy
import ctypes
import pickle
import threading

import pytest

from logtools import DepInj
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwssys.fwerrh.qyrfault import _EQyrXcpType, _QyrFault

LT = jt._ELogType


def _core():
    import qyrbelrte
    import os
    return ctypes.CDLL(os.path.join(os.path.dirname(qyrbelrte.__file__), "libqyrbelcore.so"))


def core_log_oec(fatal, code):
    """The C++ entry point as lock, guard and clean-up code call it (ctypes drops the GIL)."""
    fn = _core()._ZN3qyr16plainjournalface7_LogOECEbNS_13_EFwErrorCodeE
    fn.argtypes = [ctypes.c_bool, ctypes.c_int32]
    fn.restype = None
    fn(fatal, int(code))


def test_first_fatal_error_is_kept(vlog):
    assert pjf._GetFirstFatalError() is None
    pjf._VPrint(LT.FTL, "boom", EC.VFE_00474)
    pjf._VPrint(LT.FTL, "second", EC.VFE_00001)
    (first, second) = vlog.texts()
    ffe = pjf._GetFirstFatalError()
    assert ffe.errorMessage == first and ffe.errorCode == -6474
    assert isinstance(ffe.uniqueID, int)
    assert ffe.ToString() == "[_VFatalError:%d][-6474] %s" % (ffe.uniqueID, first)
    assert pjf._GetFirstFatalError() is ffe


def test_api_fatal_line_is_recorded_without_id(vlog):
    pjf._XLogFatalEC(5, "api")
    ffe = pjf._GetFirstFatalError()
    assert ffe.uniqueID is None and ffe.errorCode == 5 and ffe.ToString() is None


def test_fatal_line_dropped_by_a_filter_is_still_recorded(vlog):
    vlog.configure(bRelMode_=True)
    pjf._VPrint(LT.FTL, "hidden", EC.VFE_00474)  # a plain framework request: dropped in release mode
    assert vlog.texts() == []
    ffe = pjf._GetFirstFatalError()
    assert ffe is not None and ffe.errorCode == -6474 and "hidden" in ffe.errorMessage
    assert sum(vlog.state()._counter.values()) == 0


def test_first_fatal_error_survives_the_deputy_injection(vlog):
    pjf._VPrint(LT.FTL, "early", None)
    ffe = pjf._GetFirstFatalError()
    for cmd in (DepInj.eInject, DepInj.eReInject, DepInj.eDeInject):
        pjf._VLoggingImpl._DepInjection(cmd, False)
        assert pjf._GetFirstFatalError() is ffe
    assert "early" in ffe.errorMessage and ffe.uniqueID is not None


def test_clear_log_history_ends_the_record(vlog):
    pjf._VPrint(LT.FTL, "one", None)
    ffe = pjf._GetFirstFatalError()
    pjf._ClearLogHistory()
    assert pjf._GetFirstFatalError() is None and ffe.uniqueID is None
    pjf._VPrint(LT.FTL, "two", None)
    assert "two" in pjf._GetFirstFatalError().errorMessage


def test_system_exit_after_the_line_is_put(vlog):
    vlog.configure(bVSEMode_=True)
    with pytest.raises(pjf._VSystemExit) as xi:
        pjf._VPrint(LT.FTL, "boom", EC.VFE_00474)
    (line,) = vlog.texts()
    x = xi.value
    assert isinstance(x, _QyrFault) and isinstance(x, Exception)
    assert x.xcpType is _EQyrXcpType.eVSystemExitException
    assert x.errorCode == -6474 and x.shortMessage == line
    assert str(x) == "[VSystemExitException][%d] %s" % (x.uniqueID, line)
    assert pjf._GetFirstFatalError().uniqueID == x.uniqueID


@pytest.mark.parametrize("mode, override, lt, raises", [
    (False, None, LT.FTL, False),
    (True, None, LT.XFTL, False),  # an application-API fatal line never raises
    (True, None, LT.ERR, False),
    (True, False, LT.FTL, False),  # the singleton's override wins over the configuration
    (False, True, LT.FTL, True),
])
def test_system_exit_switch(vlog, mode, override, lt, raises):
    vlog.configure(bVSEMode_=mode)
    if override is not None:
        pjf._SetVSystemExitStatus(override)
    assert pjf._IsVSystemExitEnabled() == (mode if override is None else override)
    if raises:
        with pytest.raises(pjf._VSystemExit):
            pjf._VPrint(lt, "m", None)
    else:
        pjf._VPrint(lt, "m", None)
    assert len(vlog.texts()) == 1


def test_raise_exception_with_mode_off_builds_nothing(vlog):
    assert pjf._VSystemExit.RaiseException(1, "m", errCode_=-1) is None


def test_exit_exception_clone_and_clean_up():
    x = pjf._VSystemExit(7, "line", -6474)
    c = x.Clone()
    assert c is not x and (c.uniqueID, c.errorCode, c.message) == (7, -6474, "line")
    x.CleanUp()
    assert (x.errorCode, x.uniqueID, x.xcpType, x.ToString(), x.Clone()) == (None,) * 5
    x.CleanUp()
    assert c.uniqueID == 7


DUPLICATES = [copy.copy, copy.deepcopy, lambda x: pickle.loads(pickle.dumps(x))]


@pytest.mark.parametrize("dup", DUPLICATES)
def test_exit_exception_copies_and_pickles(dup):
    x = pjf._VSystemExit(7, "line", -6474)
    c = dup(x)
    assert type(c) is pjf._VSystemExit and c is not x
    assert (c.uniqueID, c.errorCode, c.message, c.xcpType, str(c)) == (7, -6474, "line", x.xcpType, str(x))


def test_exit_exception_text_keeps_any_message():
    # A message that is no valid UTF-8 (a file name decoded with surrogate escapes).
    x = pjf._VSystemExit(7, "bad \udcff name")
    assert str(x) == "[VSystemExitException][7] bad \udcff name"


def test_fatal_record_text_forms():
    assert pjf._VFatalError(3, 12).errorMessage == "12"
    assert pjf._VFatalError(3, "m").ToString() == "[_VFatalError:3] m"
    rec = pjf._VFatalError(3, "m", -5)
    rec.CleanUp()
    assert (rec.uniqueID, rec.errorMessage, rec.errorCode, rec.ToString()) == (None, None, None, None)


# ---- reports by code --------------------------------------------------------------------

def test_log_oec_line_and_report(vlog, reports):
    pjf._LogOEC(True, EC.VFE_00474)
    pjf._LogOEC(False, None)
    pjf._LogOEC(True, 39242)  # a plain integer goes in as it is
    (fatal, user, plain) = vlog.lines()
    assert vlog.match(r"\[{TS}\] FTL: Fatal error reported with error code -6474\.", fatal[0])
    assert fatal[1] is pjf._EColorCode.RED
    assert vlog.match(r"\[{TS}\] ERR: User error reported with error code None\.", user[0])
    assert plain[0].endswith("error code 39242.")
    assert reports.codes("plainjournalface") == ["VFE_00474", 0, "VFE_00474"]


def test_log_oec_is_forced_past_release_mode(vlog):
    vlog.configure(bRelMode_=True)
    pjf._LogOEC(True, EC.VFE_00474)
    (text,) = vlog.texts()
    assert vlog.match(r"\[\d+\] \[{TS}\] FTL: Fatal error reported with error code -6474\.", text)


def test_log_oec_silent_once_the_coordinated_shutdown_stopped(vlog, reports):
    rs = _HCLZ()
    pjf._VLoggingImpl._HMDivCG(rs)
    assert pjf._HMDivCE() is rs
    pjf._LogOEC(True, EC.VFE_00474)
    rs._HMLZBC(bCsdsEnabled_=True)
    rs._HMLZBC(bCsdsStopped_=True)
    pjf._LogOEC(True, EC.VFE_00001)
    pjf._LogFatalEC(EC.VFE_00001, "late")
    assert len(vlog.texts()) == 1
    assert reports.codes("plainjournalface") == ["VFE_00474", "VFE_00001", "VFE_00001"]


def test_core_log_oec_never_raises_the_exit(vlog, reports):
    vlog.configure(bVSEMode_=True)
    result = []
    t = threading.Thread(target=lambda: result.append(core_log_oec(True, EC.VFE_00474)))
    t.start()
    t.join(10)
    assert result == [None]
    core_log_oec(True, EC.VFE_00001)  # and on a thread that holds the GIL elsewhere
    texts = vlog.texts()
    assert len(texts) == 2 and "-6474" in texts[0]
    assert "-6474" in pjf._GetFirstFatalError().errorMessage
    assert reports.codes("plainjournalface") == ["VFE_00474", "VFE_00001"]


# ---- the error-code functions -----------------------------------------------------------

@pytest.mark.parametrize("fn, grp", [
    (pjf._LogErrorEC, "ERR"), (pjf._LogNotSupportedEC, "ERR"), (pjf._LogFatalEC, "FTL"),
    (pjf._LogBadUseEC, "FTL"), (pjf._LogImplErrorEC, "FTL"), (pjf._LogNotImplementedEC, "FTL"),
    (pjf._LogSysErrorEC, "FTL"), (pjf._LogSysExceptionEC, "FTL"),
])
def test_error_code_functions_print_in_every_mode(vlog, reports, fn, grp):
    fn(EC.FE_00001, "the caller's text")
    vlog.configure(bRelMode_=True)
    fn(EC.FE_00001, "the caller's text")
    dev, rel = vlog.texts()
    assert vlog.match(r"\[{TS}\]\[%s\(-10001\)\] the caller's text" % grp, dev), dev
    assert vlog.match(r"\[\d+\] \[{TS}\] %s: .* error reported with error code -10001\." % grp, rel), rel
    assert reports.codes("plainjournalface") == ["FE_00001", "FE_00001"]
    assert (pjf._GetFirstFatalError() is not None) == (grp == "FTL")


def test_error_code_function_without_message_uses_the_generated_text(vlog):
    pjf._LogFatalEC(EC.FE_00001)
    (text,) = vlog.texts()
    assert vlog.match(r"\[{TS}\]\[FTL\(-10001\)\] Fatal error reported with error code -10001\.", text)


def test_fatal_error_code_function_raises_the_exit_outside_release_mode(vlog):
    vlog.configure(bVSEMode_=True)
    with pytest.raises(pjf._VSystemExit) as xi:
        pjf._LogFatalEC(EC.FE_00001, "stop")
    assert xi.value.errorCode == -10001


def test_api_error_code_functions(vlog):
    pjf._XLogErrorEC(None, "e")
    pjf._XLogNotSupportedEC(9, "n")
    pjf._XLogFatalEC(EC.FE_00001, "f", bECSM_=True)
    texts = vlog.texts()
    assert vlog.match(r"\[{TS}\] XERR: e", texts[0])
    assert vlog.match(r"\[{TS}\] XERR\(9\): n", texts[1])
    assert "no valid application error code" in texts[2]
    assert vlog.match(r"\[{TS}\] XFTL\(-10001\): f", texts[3])
    with pytest.raises(TypeError):
        pjf._XLogNotSupportedEC(9, "n", bECSM_=True)
