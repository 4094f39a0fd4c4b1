"""The log manager's run summary (counts, the marked first fatal error, the release-mode
frame with its key-performance line), its text form and its level accessors."""

import pytest

from errlogtools import LT, W, oec, text
import hubworld as hw
from hubworld import LL, Boot, C, Context, Hub, Proxy, make_world  # noqa: F401  (fixture)
from _raz.fwssys.fwcore.base.clocktools import _KpiLogBook
from _raz.fwssys.fwcore.lc.runvitality import _ELcKpiID as KPI
from _raz.fwssys.fwcore.logging import plainjournalface as pjf

pytestmark = pytest.mark.timeout(60)
DASH = "-" * 80


class FatalText:
    """Stands in for the first fatal log: its text form and validity."""

    def __init__(self, txt, valid=True):
        self.txt, self.isValid = txt, valid

    def __str__(self):
        return self.txt

    def CleanUp(self):
        self.isValid = False


def counts_line(ftl, err, wng, inf):
    return (text(W.eJournalHub_PrintSummary_FmtStr_01) + str(ftl) + text(W.eJournalHub_PrintSummary_FmtStr_02) +
            str(err) + text(W.eJournalHub_PrintSummary_FmtStr_03) + str(wng) +
            text(W.eJournalHub_PrintSummary_FmtStr_04) + str(inf) + ")\n")


def marked(fatal_text):
    block = text(W.eJournalHub_PrintSummary_FmtStr_06, fatal_text) + text(W.eJournalHub_PrintSummary_FmtStr_07)
    return "\n>>>\n>>> " + "\n>>> ".join(block.split("\n")) + "\n>>>"


def summary(w, bLcCall_=False):
    assert w.hub._PrintSummary(bLcCall_=bLcCall_) is None
    return w.printed.take()


def test_counts_of_the_run(make_world):
    w = make_world(context=Context())
    for lt in (LT.INF, LT.INF, LT.XINF, LT.WNG, LT.XWNG, LT.WNG_URGENT, LT.ERR, LT.XERR, LT.DBG):
        w.log(lt, "m")
    w.log(LT.FTL, "f")
    w.store.firstFatalLog = None  # the counts alone
    w.printed.take()
    assert summary(w) == [(counts_line(1, 2, 3, 3), C.NONE)]


def test_counts_are_those_of_the_moment(make_world):
    w = make_world(context=Context())
    assert summary(w) == [(counts_line(0, 0, 0, 0), C.NONE)]
    w.log(LT.WNG, "m")
    w.printed.take()
    assert summary(w) == [(counts_line(0, 0, 1, 0), C.NONE)]


@pytest.mark.parametrize("fatal_text", ["one line", "two\nlines", "ends with a line feed\n"])
def test_first_fatal_error_is_marked_between_two_summary_lines(fatal_text, make_world):
    w = make_world(context=Context())
    w.store.firstFatalLog = FatalText(fatal_text)
    line = counts_line(0, 0, 0, 0)
    [(record, color)] = summary(w, bLcCall_=True)  # no frame outside release mode
    assert record == line + marked(fatal_text) + "\n" + line and color == C.RED
    lines = record.split("\n")
    block = lines[3:lines.index(">>>", 3) + 1]  # after the summary line, an empty line and the opening marker
    assert lines[1:3] == ["", ">>>"] and block[-1] == ">>>" and all(b.startswith(">>> ") for b in block[:-1])
    if fatal_text.endswith("\n"):
        assert block[-2] == ">>> "


def test_first_fatal_log_of_the_run(make_world):
    w = make_world(context=Context())
    w.log(LT.FTL, "the first")
    w.printed.take()
    first = w.store.firstFatalLog
    [(record, color)] = summary(w)
    line = counts_line(1, 0, 0, 0)
    assert record == line + marked(str(first)) + "\n" + line and color == C.RED


def test_first_fatal_log_no_longer_valid_is_dropped(make_world):
    w = make_world(context=Context())
    w.store.firstFatalLog = FatalText("gone", valid=False)
    assert summary(w) == [(counts_line(0, 0, 0, 0), C.NONE)]
    assert w.store.firstFatalLog is None


@pytest.mark.parametrize("bLcCall_", [False, True])
def test_silent_framework_level_prints_nothing(bLcCall_, make_world):
    w = make_world(context=Context())
    stale = FatalText("stale", valid=False)
    w.store.firstFatalLog = stale
    pjf._VLoggingImpl._DepInjection(1, True)
    try:
        assert summary(w, bLcCall_) == []
    finally:
        pjf._VLoggingImpl._DepInjection(1, False)
    assert w.store.firstFatalLog is stale


@pytest.mark.parametrize("fw, user", [(LL.eFatal, LL.eFatal), (LL.eTrace, LL.eTrace)])
def test_summary_ignores_the_log_levels(fw, user, make_world):
    w = make_world(fw=fw, user=user, context=Context())
    assert summary(w) == [(counts_line(0, 0, 0, 0), C.NONE)]


@pytest.fixture
def book():
    """The start-up book with the first text fetch and the manager's end booked."""
    b = _KpiLogBook._CreateStartupKPI(KPI.eFwStartRequest)
    b.AddKPI(KPI.eTextDBFirstFetch)
    b.AddKPI(KPI.eJournalFaceDestroy)
    return b


def kpi_line(b):
    delta = b.GetKpiTimeDelta(KPI.eJournalFaceDestroy, KPI.eTextDBFirstFetch)
    try:
        return text(W.eJournalHub_PrintSummary_FmtStr_11, str(delta.timeParts))
    finally:
        delta.CleanUp()


@pytest.mark.parametrize("first", [None, "fatal"])
def test_release_mode_at_the_clean_up_is_framed_with_the_kpi_line(first, book, make_world, reports):
    w = make_world(release=True, context=Context())
    if first:
        w.store.firstFatalLog = FatalText(first)
    [(record, color)] = summary(w, bLcCall_=True)
    assert record == "\n" + DASH + "\n" + counts_line(0, 0, 0, 0) + kpi_line(book) + "\n" + DASH + "\n"
    assert color == (C.RED if first else C.NONE) and oec(reports) == []


@pytest.mark.parametrize("first", [None, "fatal"])
def test_release_mode_otherwise_is_the_counts_alone(first, book, make_world):
    w = make_world(release=True, context=Context())
    if first:
        w.store.firstFatalLog = FatalText(first)
    assert summary(w) == [(counts_line(0, 0, 0, 0), C.RED if first else C.NONE)]


def test_manager_without_store(make_world):
    w = make_world(context=Context())
    w.hub.CleanUp()
    w.printed.take()
    assert summary(w, bLcCall_=True) == []
    assert w.hub._ToString() == "" and w.hub.ToString() == ""
    assert w.hub._JournalHub__logLevel is None and w.hub._JournalHub__userLogLevel is None


@pytest.mark.parametrize("fw, user", [(LL.eTrace, LL.eDebug), (LL.eWarning, LL.eInfo)])
def test_text_form_and_levels(fw, user, make_world):
    w = make_world(fw=fw, user=user, context=Context())
    assert (w.hub._JournalHub__logLevel, w.hub._JournalHub__userLogLevel) == (fw, user)
    assert w.hub._ToString() == text(W.eJournalHub_ToString_01, "_JournalHub", fw.compactName, user.compactName)
    assert str(w.hub) == w.hub.ToString() == w.hub._ToString()


def test_text_form_names_a_derived_class(make_world):
    w = make_world(context=Context())
    w.hub.CleanUp()  # the derived manager takes its place

    class SiteHub(Hub):
        pass

    hub = SiteHub(Proxy(), Boot())
    try:
        assert hub.isValid and hub._ToString().startswith("SiteHub")
        assert hub._ToString() == text(W.eJournalHub_ToString_01, "SiteHub", LL.eTrace.compactName,
                                       LL.eTrace.compactName)
    finally:
        hub.CleanUp()


def test_hooks_of_a_derived_manager_are_called(make_world):
    """A derived manager's own text form names it in its first line and its own clean-up and
    summary run when it is cleaned up."""
    w = make_world(context=Context())
    w.hub.CleanUp()
    calls = []

    class SiteHub(Hub):
        def _ToString(self):
            calls.append("text")
            return "site manager"

        def _AddLog(self, *args, **kw):
            calls.append("log")
            return super()._AddLog(*args, **kw)

        def _PrintSummary(self, bLcCall_=False):
            calls.append(("summary", bLcCall_))
            super()._PrintSummary(bLcCall_)

        def _CleanUp(self):
            calls.append("clean")
            super()._CleanUp()

    hub = SiteHub(Proxy(), Boot())
    try:
        assert hub.isValid and calls == ["text", "log"]
        assert any(text(W.eJournalHub_AddLog_FmtStr_02, "site manager") in t for t, _ in w.printed.take())
        assert str(hub) == hub.ToString() == "site manager"
        del calls[:]
        hub.CleanUp()
        assert calls == ["clean", ("summary", True)] and not hub.isValid
        assert hw._AbsJournalHub._sgltn is None
    finally:
        hub.CleanUp()
