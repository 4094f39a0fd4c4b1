"""The print path: which lines are printed, how they read, their colour and record type."""

import pytest

from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC

LT = jt._ELogType
C = pjf._EColorCode
FREE_REC = pjf._ELRType.LR_FREE


# (log type, message, code, forced) -> the printed line (pattern) and its colour; release mode off.
@pytest.mark.parametrize("lt, msg, code, force, line, color", [
    (LT.INF, "m", None, False, r"\[{TS}\]\[INF\] m", C.NONE),
    (LT.KPI, "m", None, False, r"\[{TS}\]\[KPI\] m", C.BLUE),
    (LT.WNG, "m", None, False, r"\[{TS}\]\[WNG\] m", C.YELLOW),
    (LT.WNG_URGENT, "m", None, False, r"\[{TS}\]\[WNG\]\[WNG_URGENT\] m", C.RED),
    (LT.ERR, "m", EC.FE_00001, False, r"\[{TS}\]\[ERR\(-10001\)\] m", C.RED),
    (LT.FTL_BU, "m", None, False, r"\[{TS}\]\[FTL\]\[FTL_BU\] m", C.RED),
    (LT.INF, "m", None, True, r"\[{TS}\] INF: m", C.NONE),
    (LT.WNG_URGENT, "m", None, True, r"\[{TS}\] WNG: m", C.RED),
    (LT.INF, None, None, False, r"\[{TS}\]\[INF\] -", C.NONE),
    (LT.INF, 42, None, False, r"\[{TS}\]\[INF\] 42", C.NONE),
    (LT.XINF, "m", None, False, r"\[{TS}\] XINF: m", C.NONE),
    (LT.XERR, "m", 42, False, r"\[{TS}\] XERR\(42\): m", C.RED),
    (LT.XERR_NSY, "m", None, False, r"\[{TS}\] XERR: m", C.RED),
    (LT.XWNG, "m", None, False, r"\[{TS}\] XWNG: m", C.YELLOW),
    (LT.XFTL_SOX, "m", None, False, r"\[{TS}\] XFTL: m", C.RED),
    (None, "plain", None, False, r"plain", C.NONE),
    (None, None, None, False, r"None", C.NONE),
    (LT.FREE, "m", True, False, r"\[VLOG\] m", C.NONE),
    (LT.FREE, "m", None, False, r"m", C.NONE),
])
def test_line_layout_and_colour(vlog, lt, msg, code, force, line, color):
    pjf._VPrint(lt, msg, code, bForce_=force)
    (text, col, rec), = vlog.lines()
    assert vlog.match(line, text), text
    assert (col, rec) == (color, FREE_REC)


# Release mode on: printed at all, and inside the unique-id frame?
@pytest.mark.parametrize("lt, force, printed, framed", [
    (LT.INF, False, False, False),
    (LT.ERR, False, False, False),
    (LT.FTL, False, False, False),
    (LT.INF, True, True, True),
    (LT.ERR, True, True, True),
    (LT.KPI, True, True, False),
    (LT.WNG, True, True, False),
    (LT.WNG_URGENT, False, True, True),
    (LT.WNG_URGENT, True, True, False),
    (LT.XINF, False, True, False),
    (LT.XFTL, False, True, False),
    (None, False, False, False),
    (None, True, True, False),
])
def test_release_mode(vlog, lt, force, printed, framed):
    vlog.configure(bRelMode_=True)
    pjf._VPrint(lt, "m", None, bForce_=force)
    texts = vlog.texts()
    assert len(texts) == int(printed)
    if printed:
        assert vlog.match(r"\[\d+\] .*m", texts[0]) == framed, texts[0]


def test_release_mode_frame_carries_a_fresh_id(vlog):
    vlog.configure(bRelMode_=True)
    before = jt._LogUniqueID._GetNextUniqueID()
    pjf._VPrint(LT.ERR, "m", None, bForce_=True)
    (text,) = vlog.texts()
    assert vlog.match(r"\[%d\] \[{TS}\] ERR: m" % (before + 1), text), text


def test_ids_drawn_for_framework_lines_only(vlog):
    a = jt._LogUniqueID._GetNextUniqueID()
    pjf._VPrint(LT.INF, "fw", None)
    pjf._VPrint(LT.XINF, "api", None)
    pjf._VPrint(LT.ERR, "fw", None)
    b = jt._LogUniqueID._GetNextUniqueID()
    assert b - a == 3
    assert not any(vlog.match(r"\[\d+\] .*", t) for t in vlog.texts())


@pytest.mark.parametrize("fw, user, lt, force, printed", [
    (jt._ELogLevel.eError, jt._ELogLevel.eTrace, LT.INF, False, False),
    (jt._ELogLevel.eError, jt._ELogLevel.eTrace, LT.KPI, True, False),  # forcing does not pass the level
    (jt._ELogLevel.eError, jt._ELogLevel.eTrace, LT.ERR, False, True),
    (jt._ELogLevel.eFatal, jt._ELogLevel.eFatal, LT.WNG_URGENT, False, True),  # always printed
    (jt._ELogLevel.eError, jt._ELogLevel.eTrace, LT.XINF, False, True),  # API lines: user level
    (jt._ELogLevel.eTrace, jt._ELogLevel.eError, LT.XINF, False, False),
    (jt._ELogLevel.eTrace, jt._ELogLevel.eError, LT.INF, False, True),
])
def test_level_filter(vlog, fw, user, lt, force, printed):
    vlog.configure(logLevel_=fw, userLogLevel_=user)
    pjf._VPrint(lt, "m", None, bForce_=force)
    assert len(vlog.texts()) == int(printed)


# The code of a request: what the line shows and which warning comes before it.
@pytest.mark.parametrize("lt, code, ecsm, shown, warning", [
    (LT.ERR, EC.VFE_00474, False, "-6474", None),
    (LT.ERR, -6474, False, "-6474", None),
    (LT.ERR, -1, False, None, None),  # anonymous
    (LT.ERR, 0, False, None, "Invalid error code 0"),
    (LT.ERR, "abc", False, None, "Invalid error code abc"),
    (LT.ERR, 12345, False, "12345", "Error code 12345 is no valid framework error code"),
    (LT.XERR, -5, False, "-5", None),
    (LT.XERR, -5, True, "-5", "Error code -5 is no valid application error code"),
    (LT.XERR, 7, True, "7", None),
])
def test_error_code_checks(vlog, lt, code, ecsm, shown, warning):
    pjf._VPrint(lt, "m", code, bECSM_=ecsm)
    texts = vlog.texts()
    if warning:
        assert len(texts) == 2 and warning in texts[0] and "WNG" in texts[0]
    else:
        assert len(texts) == 1
    grp = "ERR(%s)" % shown if shown else "ERR"
    assert grp in texts[-1] and (shown or "ERR(" not in texts[-1])


def test_code_warning_is_dropped_like_any_warning(vlog):
    vlog.configure(logLevel_=jt._ELogLevel.eError)
    pjf._VPrint(LT.ERR, "m", 0)
    (text,) = vlog.texts()
    assert vlog.match(r"\[{TS}\]\[ERR\] m", text)


def test_free_lines_and_newline(vlog):
    pjf._LogFree("a")
    pjf._LogFree("b", bPFX_=False)
    pjf._LogFree(None)
    pjf._LogNewline()
    vlog.configure(bRelMode_=True)
    pjf._LogFree("c")
    pjf._LogNewline()
    assert vlog.texts() == ["[VLOG] a", "b", "[VLOG] ", "", "c"]
    assert pjf._VLoggingImpl._VLOG_PFX == "[VLOG] "


def test_put_lr_passes_colour_and_record_type(vlog):
    pjf._PutLR("banner", color_=C.GREEN, logType_=pjf._ELRType.LR_FTL)
    pjf._PutLR("plain")
    assert vlog.lines() == [("banner", C.GREEN, pjf._ELRType.LR_FTL), ("plain", C.NONE, FREE_REC)]


def test_free_lines_are_not_counted(vlog):
    pjf._LogFree("x")
    pjf._VPrint(None, "y", None)
    pjf._VPrint(LT.WNG_URGENT, "z", None)
    counter = vlog.state()._counter
    assert sum(counter.values()) == 1 and counter[50] == 1


@pytest.mark.parametrize("lt, color", [
    (LT.ERR, C.RED), (LT.XFTL, C.RED), (LT.KPI, C.BLUE), (LT.WNG, C.YELLOW), (LT.XWNG, C.YELLOW),
    (LT.WNG_URGENT, C.RED), (LT.INF, C.NONE), (LT.XTRC, C.NONE), (LT.FREE, C.NONE),
])
def test_colours(lt, color):
    assert pjf._GetColor(lt) is color


def test_bad_log_type_is_refused(vlog):
    with pytest.raises(TypeError):
        pjf._VPrint(60, "m", None)
    with pytest.raises(TypeError):
        pjf._VPrint(LT.INF, "m")
    assert vlog.texts() == []


def test_free_line_whose_prefix_switch_fails_to_answer(vlog):
    class NoTruth:
        def __bool__(self):
            raise RuntimeError("no truth")
    with pytest.raises(RuntimeError, match="no truth"):
        pjf._VPrint(LT.FREE, "m", NoTruth())
    assert vlog.texts() == []
