"""Clock tools, time alert, time parts, time delta, stopwatch and key-performance book."""

import datetime
import sys
import time

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base.clocktools import (_ClockTools, _KpiLogBook, _StopWatch, _TimeAlert, _TimeDelta,
                                                _TimeParts)
from _raz.fwssys.fwcore.lc.runvitality import _ELcKpiID
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey

# Reports of the argument checks come from another layer; tests look at their own codes.
_CHECK_CODES = {"FE_00103", "FE_00110", "FE_00111", "FE_00112", "FE_00113"}


def own_codes(reports):
    return [c for c in reports.codes() if c not in _CHECK_CODES]


def text(key, *args):
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


# ---- clock tools ---------------------------------------------------------------------

def test_constants():
    C = _ClockTools
    assert (C.SEC_PER_HOUR, C.SEC_PER_DAY, C.USEC_PER_SEC, C.USEC_PER_MSEC, C.MSEC_PER_SEC) == (
        3600, 86400, 1000000, 1000, 1000)
    assert (C.TICKS_PER_SECOND, C.TICKS_PER_MSECOND, C.TICKS_PER_USECOND, C.TICKS_PER_NSECOND) == (
        10**9, 10**6, 1000, 1)
    with pytest.raises(TypeError):
        _ClockTools()


@pytest.mark.parametrize("func, span, ticks", [
    ("GetTicksMS", -5, 0), ("GetTicksMS", 0, 0), ("GetTicksMS", 1.5, 1500000), ("GetTicksMS", 10**20, 10**26),
    ("GetTicksUS", 2, 2000), ("GetTicksNS", 7, 7), ("GetTicksNS", 1.9999999, 1),
    ("GetTicksSEC", 0.25, 250000000), ("GetTicksSEC", -0.001, 0), ("GetTicksSEC", 0.0000000019, 1),
])
def test_span_conversions(func, span, ticks):
    res = getattr(_ClockTools, func)(span)
    assert res == ticks and type(res) is int


def test_span_conversion_refuses_non_numbers():
    with pytest.raises(TypeError):
        _ClockTools.GetTicksMS("5")
    with pytest.raises(OverflowError):
        _ClockTools.GetTicksSEC(float("inf"))


def test_ticks_are_monotonic_and_read_as_epoch_time():
    prev = _ClockTools.GetCurTicksNS()
    for _ in range(2000):
        cur = _ClockTools.GetCurTicksNS()
        assert cur >= prev
        prev = cur
    # Anchored to the wall clock at load: close to it unless the wall clock was stepped.
    assert abs(_ClockTools.GetCurTicksNS() - time.time_ns()) < 600 * 10**9
    assert abs(_ClockTools.GetWallTicksNS() - time.time_ns()) < 60 * 10**9
    ns, ms = _ClockTools.GetCurTicksNS(), _ClockTools.GetCurTicksMS()
    assert 0 <= ms - ns // 10**6 < 10**4
    us = _ClockTools.GetCurTicksUS()
    assert isinstance(us, int) and isinstance(_ClockTools.GetCurTicksSEC(), float)


def test_timestamp_form_and_without_datetime(monkeypatch):
    ts = _ClockTools.GetTimestamp()
    assert len(ts) == 12 and ts[2] == ts[5] == ":" and ts[8] == "." and ts.replace(":", "").replace(".", "").isdigit()
    monkeypatch.delitem(sys.modules, "datetime")
    assert _ClockTools.GetTimestamp() == text("eClockTools_GetTimeStamp_FmrStr_01")


def test_hash_is_unique_per_call():
    a, b = _ClockTools.GetHash("path", 1, None), _ClockTools.GetHash("path", 1, None)
    assert a != b
    assert all(-2**63 <= h < 2**63 for h in (a, b, _ClockTools.GetHash()))


# ---- time alert ----------------------------------------------------------------------

def test_alert_fires_once_per_span_and_rearms_at_the_firing_reading():
    t = 10**12
    a = _TimeAlert(1000)
    assert a._CheckAlert(curTicksNS_=t) is False                   # arms
    assert a._CheckAlert(curTicksNS_=t + 999) is False
    assert a._CheckAlert(curTicksNS_=t + 999) is False             # no change to the reference
    assert a._CheckAlert(curTicksNS_=t + 1000) is True             # elapsed == span fires
    assert a._CheckAlert(curTicksNS_=t + 1999) is False
    assert a._CheckAlert(curTicksNS_=t + 6000) is True             # late: fires once, no catching up
    assert a._CheckAlert(curTicksNS_=t + 6999) is False
    assert a._CheckAlert(curTicksNS_=t + 7000) is True


def test_alert_arms_on_the_real_clock():
    a = _TimeAlert(3600 * 10**9)
    assert a._CheckAlert() is False
    assert a._CheckAlert() is False


@pytest.mark.parametrize("span", [None, "10", [1], float("nan")])
def test_alert_refuses_a_span_that_is_no_number(span):
    a = _TimeAlert(span)
    assert a._CheckAlert(curTicksNS_=100) is False
    # Refused: the alert fires on every later check, so no loop waits on it for ever.
    assert a._CheckAlert(curTicksNS_=100) is True and a._CheckAlert(curTicksNS_=100) is True


@pytest.mark.parametrize("span, at, fires", [(0, 0, True), (-5, 0, True), (2.5, 2, False), (2.5, 3, True),
                                             (True, 1, True)])
def test_alert_number_spans(span, at, fires):
    a = _TimeAlert(span)
    a._CheckAlert(curTicksNS_=1000)
    assert a._CheckAlert(curTicksNS_=1000 + at) is fires


# ---- time parts ----------------------------------------------------------------------

TD = datetime.timedelta


@pytest.mark.parametrize("td, parts, has", [
    (TD(days=1, hours=2, minutes=3, seconds=4.567899), (1, 2, 3, 4, 567), True),
    (TD(microseconds=999), (0, 0, 0, 0, 0), False),
    (TD(milliseconds=-1), (-1, 23, 59, 59, 999), True),
    (TD(days=-1), (-1, 0, 0, 0, 0), False),
])
def test_time_parts_of_spans(td, parts, has):
    p = _TimeParts(td)
    assert (p.isValid, p.isTimeDelta, p.isDateTime, p.hasParts) == (True, True, False, has)
    assert (p.tpDD, p.tpHH, p.tpMM, p.tpSS, p.tpMS) == parts


def test_time_parts_of_time_of_day():
    p = _TimeParts(None, datetime.datetime(2024, 5, 6, 13, 5, 9, 123456))
    assert (p.tpDD, p.tpHH, p.tpMM, p.tpSS, p.tpMS) == (0, 13, 5, 9, 123)
    assert p.isDateTime and not p.isTimeDelta and p.hasParts
    now = _TimeParts()
    assert now.isValid and now.isDateTime and now.tpDD == 0
    # A span wins; the date-time argument is not looked at.
    assert _TimeParts(TD(seconds=1), "noon").isTimeDelta


@pytest.mark.parametrize("args, code", [((5,), "VFE_00042"), ((None, TD(1)), "VFE_00041"),
                                        ((None, "13:05"), "VFE_00041")])
def test_time_parts_refusals(reports, args, code):
    p = _TimeParts(*args)
    assert own_codes(reports) == [code]
    assert not p.isValid and not p.hasParts and p.tpMS is None and p._ToString() is None and str(p) == ""


@pytest.mark.parametrize("td, expected", [
    (TD(seconds=7.25), "7.250"),
    (TD(seconds=0.25), "0.250"),
    (TD(minutes=10, seconds=7.25), "10:07.250"),
    (TD(hours=1), "1:00:00.000"),
    (TD(hours=13, seconds=1), "13:00:01.000"),
    (TD(milliseconds=-1), "23:59:59.999"),
])
def test_time_parts_span_text_is_shortened(td, expected):
    assert _TimeParts(td)._ToString() == expected == str(_TimeParts(td))


def test_time_parts_text_with_days_and_of_a_time_of_day():
    assert _TimeParts(TD(days=1, hours=2, minutes=3, seconds=4.567))._ToString() == text(
        "eTimeParts_ToString_01", 1, "02", "03", "04", "567")
    tod = _TimeParts(None, datetime.datetime(2024, 1, 1, 0, 0, 7, 250000))
    assert tod._ToString() == text("eTimeParts_ToString_02", "00", "00", "07", "250")


@pytest.mark.parametrize("td, kwargs, res", [
    (TD(0), {}, 0),
    (TD(milliseconds=5), {}, -1),
    (TD(days=-1), {}, 1),
    (TD(milliseconds=50), {"ms_": 100}, 1),
    (TD(milliseconds=100), {"ms_": 100}, 0),
    (TD(milliseconds=150), {"ms_": 100}, -1),
    (TD(seconds=1), {"ms_": 100}, -1),
    (TD(hours=1), {"dd_": -3, "hh_": 1}, 0),
    (TD(milliseconds=50), {"ms_": 100.0}, -1),
    (TD(minutes=1), {"ss_": 90}, -1),
])
def test_time_parts_compare(td, kwargs, res):
    assert _TimeParts(td)._Compare(**kwargs) == res


def test_time_parts_clean_up():
    p = _TimeParts(TD(seconds=3))
    p.CleanUp()
    p.CleanUp()
    assert not p.isValid and p.tpSS is None and p._ToString() is None


# ---- time delta ----------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, total_us", [
    ({}, 0),
    ({"microseconds_": 1500}, 1500),
    ({"milliseconds_": 1.5}, 1500),
    ({"days_": -1}, -86400000000),
    ({"microseconds_": -1}, -1),
    ({"days_": True}, 86400000000),
    ({"weeks_": 1, "hours_": 1, "minutes_": 1, "seconds_": 1}, (7 * 86400 + 3661) * 10**6),
    ({"microseconds_": 0.5}, 0),          # ties go to the even microsecond
    ({"microseconds_": 1.5}, 2),
    ({"timeDelta_": TD(seconds=2)}, 2000000),
    ({"timeDelta_": TD(seconds=2), "seconds_": 1}, 3000000),
])
def test_time_delta_construction(kwargs, total_us):
    td = _TimeDelta(**kwargs)
    assert td.isValid and td.totalUS == total_us
    assert td.pyTimeDelta == TD(microseconds=total_us)


def test_time_delta_normalised_fields_and_exact_total():
    td = _TimeDelta(microseconds_=-1)
    py = td.pyTimeDelta
    assert (py.days, py.seconds, py.microseconds) == (-1, 86399, 999999)
    big = _TimeDelta(days_=999999999)
    assert big.totalUS == 999999999 * 86400 * 10**6       # beyond 64 bits, still exact


@pytest.mark.parametrize("kwargs", [
    {"days_": "1"}, {"days_": None}, {"days_": 1, "hours_": "2"}, {"seconds_": _TimeDelta()},
    {"timeDelta_": 5, "days_": "x"},
])
def test_time_delta_refuses_parts(reports, kwargs):
    td = _TimeDelta(**kwargs)
    assert own_codes(reports) == ["VFE_00043"]
    assert not td.isValid and td.totalUS is None and td.timeParts is None and td.pyTimeDelta is None
    assert td._ToString() is None


def test_time_delta_refuses_a_runtime_delta_as_host_value(reports):
    td = _TimeDelta(_TimeDelta(seconds_=1))
    assert own_codes(reports) == ["VFE_00044"] and not td.isValid
    assert _TimeDelta(_TimeDelta(seconds_=1).pyTimeDelta).totalUS == 1000000


def test_time_delta_host_errors_pass_through():
    with pytest.raises(OverflowError):
        _TimeDelta(days_=10**9)
    with pytest.raises(ValueError):
        _TimeDelta(seconds_=float("nan"))


@pytest.mark.parametrize("us, sec, ms", [(1500000, 1.5, 1500), (999, 0.000999, 0), (1000, 0.001, 1),
                                         (-1, -0.000001, -1), (-1000, -0.001, -1), (-1001, -0.001001, -2),
                                         (2 * 86400 * 10**6, 172800.0, 172800000)])
def test_time_delta_totals(us, sec, ms):
    td = _TimeDelta(microseconds_=us)
    assert (td.totalSEC, td.totalMS, td.totalUS) == (sec, ms, us)


def test_time_delta_arithmetic(reports):
    two = _TimeDelta(seconds_=2)
    assert (two + TD(seconds=3)).totalUS == 5000000
    assert (two - TD(seconds=3)).totalUS == -1000000
    assert (two + _TimeDelta(seconds_=1)).totalUS == 3000000
    assert (two - two).totalUS == 0
    assert (-two).totalUS == -2000000 and abs(-two).totalUS == 2000000 and abs(two).totalUS == 2000000
    assert two.totalUS == 2000000 and (two + TD(0)).isValid
    assert reports.codes() == []
    dead = _TimeDelta(seconds_=1)
    dead.CleanUp()
    for bad in (dead, 5, None, "1s"):
        reports.clear()
        assert two + bad is None and two - bad is None
        assert own_codes(reports) == ["VFE_00045", "VFE_00045"]


def test_time_delta_invalid_answers_none_silently(reports):
    td = _TimeDelta(seconds_=1)
    parts = td.timeParts
    td.CleanUp()
    td.CleanUp()
    assert not parts.isValid                      # the parts go with their time delta
    assert (td + TD(1), td - 5, -td, abs(td), td.totalSEC, td.totalMS) == (None,) * 6
    assert td._ToString() is None and str(td) == ""
    assert reports.codes() == []


def test_time_delta_text_is_that_of_its_parts():
    assert str(_TimeDelta(seconds_=7.25)) == "7.250"


# ---- stopwatch -----------------------------------------------------------------------

def test_stopwatch_lap_sequence():
    sw = _StopWatch(100)
    laps = [sw.StopRelative(150), sw.StopRelative(200), sw.Stop(250), sw.StopRelative(260)]
    assert [d.totalUS for d in laps] == [50, 50, 150, 10]
    assert sw.stopTimeTicksUS == 260 and sw.startTimeTicksUS == 100 and sw.timeDelta.totalUS == 10


def test_stopwatch_hands_out_values_that_stay_valid():
    sw = _StopWatch(1000)
    first = sw.Stop(1500)
    second = sw.Stop(2500)
    assert first.isValid and first.totalUS == 500 and second.totalUS == 1500
    held = sw.timeDelta
    held.CleanUp()                                 # the holder's copy, not the stopwatch's
    assert sw.timeDelta.totalUS == 1500
    assert sw.Restart()
    assert second.totalUS == 1500 and sw.timeDelta is None and sw.stopTimeTicksUS is None
    sw.CleanUp()
    assert first.totalUS == 500


def test_stopwatch_stop_rules(reports):
    sw = _StopWatch(100)
    sw.Stop(200)
    assert sw.StopRelative(150) is None and own_codes(reports) == ["VFE_00051"]
    assert sw.stopTimeTicksUS == 200
    assert sw.Stop(150).totalUS == 50 and sw.stopTimeTicksUS == 150    # a plain stop may move back
    assert sw.Stop(100).totalUS == 0
    reports.clear()
    assert sw.Stop(99) is None and sw.Stop("200") is None
    assert own_codes(reports) == ["VFE_00051", "VFE_00050"] and sw.timeDelta.totalUS == 0


@pytest.mark.parametrize("args, codes, valid, stopped", [
    ((1000,), [], True, None),
    ((1000, 1300), [], True, 1300),
    ((1000, 999), ["VFE_00051"], False, None),
    (("x", 1.5), ["VFE_00046"], False, None),
    (("x",), ["VFE_00047"], False, None),
    ((True, 5), [], True, 5),
])
def test_stopwatch_construction(reports, args, codes, valid, stopped):
    sw = _StopWatch(*args)
    assert own_codes(reports) == codes
    assert sw.isValid is valid and sw.stopTimeTicksUS == stopped
    if not valid:
        assert (sw.startTimeTicksUS, sw.timeDelta, sw.Stop(), sw.StopRelative(), sw.Restart()) == (
            None, None, None, None, False)
        assert sw._ToString() is None and own_codes(reports) == codes


def test_stopwatch_restart(reports):
    sw = _StopWatch(1000, 1300)
    assert sw.Restart(2000, 1500) is False and own_codes(reports) == ["VFE_00051"]
    assert sw.isValid and sw.startTimeTicksUS == 2000 and sw.timeDelta is None
    assert sw.Restart(3000, 3100) is True and sw.timeDelta.totalUS == 100
    reports.clear()
    assert sw.Restart(None, "x") is False and own_codes(reports) == ["VFE_00048"]
    assert not sw.isValid and sw.Stop() is None
    sw2 = _StopWatch(1)
    assert sw2.Restart([]) is False and own_codes(reports) == ["VFE_00048", "VFE_00049"]


def test_stopwatch_on_the_clock():
    sw = _StopWatch()
    d = sw.Stop()
    assert d.totalUS >= 0 and sw.stopTimeTicksUS >= sw.startTimeTicksUS
    assert abs(sw.startTimeTicksUS - _ClockTools.GetCurTicksUS()) < 600 * 10**6


def test_stopwatch_text():
    sw = _StopWatch(100)
    assert sw._ToString() == text("eStopWatch_ToString_01", 100)
    sw.Stop(7250100)
    assert str(sw) == text("eStopWatch_ToString_01", 100) + text("eStopWatch_ToString_02", 7250100, "7.250")


# ---- key-performance book ------------------------------------------------------------

K = _ELcKpiID


def test_kpi_ids():
    assert len(K) == 22 and K.eFwStartRequest.value == 2411 and K.eAutoStopEnabledEnd.value == 2432
    assert [m.value for m in K] == list(range(2411, 2433))
    assert K.eTextDBFirstFetch.compactName == "TextDBFirstFetch"


def test_kpi_book_records_and_measures(reports):
    b = _KpiLogBook(K.eFwStartRequest, 0)
    assert b.isValid and b.startKPI is K.eFwStartRequest
    assert b.AddKPI(K.eLcConfigStart, 1500) == 1500
    assert b.AddKPI(K.eLcConfigStart, "not a number") == 1500          # kept, argument not looked at
    assert b.AddKPI(K.eLcConfigStart, 1600, bForceOverwrite_=True) == 1600
    now = b.AddKPI(K.eLcConfigEnd)
    assert abs(now - _ClockTools.GetCurTicksUS()) < 600 * 10**6
    assert b.IsAddedKPI(K.eLcConfigStart) and not b.IsAddedKPI(K.eLcBoostEnd)
    assert not b.IsAddedKPI(2411) and not b.IsAddedKPI("eFwStartRequest")
    d1, d2 = b.GetKpiTimeDelta(K.eLcConfigStart), b.GetKpiTimeDelta(K.eFwStartRequest, K.eLcConfigStart)
    assert d1.totalUS == d2.totalUS == 1600
    assert b.GetKpiTimeDelta(K.eLcConfigStart, K.eLcConfigStart).totalUS == 0
    assert reports.codes() == []
    assert b.GetKpiTimeDelta(K.eLcConfigStart, K.eLcBoostEnd) is None
    assert b.GetKpiTimeDelta(K.eLcBoostEnd, 5) is None
    assert b.AddKPI(K.eLcBoostEnd, 1.5) is None and b.AddKPI(7) is None
    assert own_codes(reports) == ["VFE_00055", "VFE_00054", "VFE_00053", "VFE_00052"]


def test_kpi_book_accepts_members_of_the_same_root():
    root = K.__bases__[0]
    other = root("OtherKpi", [("eOne", 1)])
    b = _KpiLogBook(other.eOne, 10)
    assert b.isValid and b.AddKPI(K.eLcBoostStart, 20) == 20


def test_kpi_book_text_in_time_order():
    b = _KpiLogBook(K.eFwStartRequest, 0)
    assert str(b) == ""
    b.AddKPI(K.eLcConfigStart, 4000)
    b.AddKPI(K.eTextDBFirstFetch, 1500)       # recorded later, happened earlier
    b.AddKPI(K.eTextDBCreate, 1500)           # equal stamp: kept in recording order
    fmt = text("eKpiLogBook_ToString_01", "{}", "{}", "{}")
    lines = [fmt.format("FwStartRequest", "TextDBFirstFetch", 1) + "ms",
             fmt.format("TextDBFirstFetch", "TextDBCreate", 0) + "ms",
             fmt.format("TextDBCreate", "LcConfigStart", 2) + "ms"]
    assert b._ToString() == "\t" + "\n\t".join(lines) == str(b) == b.ToString()


def test_kpi_book_invalid(reports):
    b = _KpiLogBook("eFwStartRequest")
    assert own_codes(reports) == ["VFE_00052"]
    assert not b.isValid and b.startKPI is None and b.AddKPI(K.eLcBoostEnd) is None
    assert not b.IsAddedKPI(K.eFwStartRequest) and b.GetKpiTimeDelta(K.eFwStartRequest) is None
    assert str(b) == "" and own_codes(reports) == ["VFE_00052"]
    ok = _KpiLogBook(K.eFwStartRequest, 5)
    ok.CleanUp()
    ok.CleanUp()
    assert not ok.isValid and ok.startKPI is None


def test_startup_book_is_created_once():
    first = _KpiLogBook._CreateStartupKPI(K.eFwStartRequest)
    assert first is not None and first.isValid
    assert _KpiLogBook._CreateStartupKPI(K.eLcBoostEnd) is first
    assert _KpiLogBook._GetStartupKPI() is first and first.startKPI is K.eFwStartRequest
