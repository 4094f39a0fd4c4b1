"""Time-outs: construction, factories, span conversion, queries, comparisons, expiry, cycles, texts."""

import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base.clocktools import _ClockTools
from _raz.fwssys.fwcore.base.gracespan import _ETimeoutResolution as R
from _raz.fwssys.fwcore.base.gracespan import _Timeout as T
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey

# Reports of the argument checks come from another layer; tests look at their own codes.
_CHECK_CODES = {"FE_00103", "FE_00110", "FE_00111", "FE_00112", "FE_00113"}
MAX_TICKS = int(threading.TIMEOUT_MAX * 10**9)
REF = 10**9


def own_codes(reports):
    return [c for c in reports.codes() if c not in _CHECK_CODES]


def span_text(value, unit):
    return _CoreWordingVault.GetText(_ECoreWordingKey.eMisc_Shared_FmtStr_013).format(value, unit)


def fields(t):
    return (t.timeSpan, t.resolution, t.toNSec, t.cycleTimes, t.consumedCycleTimes)


# ---- model and construction ----------------------------------------------------------

def test_enumeration():
    assert [(m.name, m.value) for m in R] == [("eTicksPerMSec", 0), ("eTicksPerUSec", 1), ("eTicksPerNSec", 2),
                                               ("eTicksPerSec", 3)]
    assert T.GetBaseResolution() is R.eTicksPerNSec


def test_plain_construction():
    before = _ClockTools.GetCurTicksNS()
    t = T(100)
    assert fields(t) == (100, R.eTicksPerMSec, 100000000, 1, 0)
    assert before <= t.clockTicksNS <= _ClockTools.GetCurTicksNS()
    assert T(5, clockTicksNSec_=42).clockTicksNS == 42


@pytest.mark.parametrize("span, res, ticks", [
    ("0x10", None, 16000000), (" 0X1f ", None, 31000000), ("12", None, 12000000), ("+12", None, 12000000),
    (1.5, R.eTicksPerMSec, 1500000), (1.9999999, R.eTicksPerNSec, 1), (1, R.eTicksPerNSec, 1),
    (2, R.eTicksPerUSec, 2000), (2.5, R.eTicksPerSec, 2500000000), (True, None, 1000000),
    (MAX_TICKS, R.eTicksPerNSec, MAX_TICKS),
])
def test_span_conversion(span, res, ticks):
    t = T(span, timeoutRes_=res)
    assert t.toNSec == ticks and t.timeSpan == span and type(t.timeSpan) is type(span)


@pytest.mark.parametrize("args, kwargs, codes", [
    (("1.5",), {}, ["FE_00087"]), (("abc",), {}, ["FE_00087"]), (("0x",), {}, ["FE_00087"]),
    (("-0x10",), {}, ["FE_00087"]), (("",), {}, ["FE_00087"]), (("-5",), {}, ["FE_00088"]),
    ((0,), {}, ["FE_00088"]), ((-1,), {}, ["FE_00088"]), ((0.5,), {"timeoutRes_": R.eTicksPerSec}, ["FE_00088"]),
    ((float("-inf"),), {}, ["FE_00088"]), (([1],), {}, ["FE_00086"]), ((None,), {}, ["FE_00086"]),
    ((MAX_TICKS + 1,), {"timeoutRes_": R.eTicksPerNSec}, []), ((10**40,), {}, []),
    ((100,), {"timeoutRes_": 0}, []), ((100,), {"cycleTimes_": -1}, []), ((100,), {"clockTicksNSec_": -1}, []),
    ((100,), {"cycleTimes_": None}, []), ((100,), {"clockTicksNSec_": 1.5}, []),
])
def test_refused_construction_leaves_an_invalid_time_out(reports, args, kwargs, codes):
    t = T(*args, **kwargs)
    assert own_codes(reports) == codes
    assert fields(t) == (None,) * 5 and t.clockTicksNS is None and t.toString is None
    reports.clear()
    assert T.CreateCyclicTimeout(*args, **{"cycleTimes_": 0, **kwargs}) is None
    assert own_codes(reports) == codes


def test_the_span_is_not_looked_at_after_a_failed_check(reports):
    T("abc", timeoutRes_=0)
    assert own_codes(reports) == []


@pytest.mark.parametrize("span", [float("inf"), float("nan")])
def test_host_errors_of_the_span_are_printed_by_the_creation_step(reports, span):
    with pytest.raises((OverflowError, ValueError)):
        T(span)
    assert T.CreateTimeoutSec(span) is None
    printed = [r for r in reports.all() if r[1] == "_PrintException"]
    assert len(printed) == 1 and "float" in printed[0][3]


def test_creation_step_cycle_rules(reports):
    assert T.CreateCyclicTimeoutMS(100, 1) is None
    assert T.CreateCyclicTimeoutMS(100, 1.0) is None
    assert T.CreateTimeout(100).cycleTimes == 1
    assert own_codes(reports) == ["UE_00032", "UE_00032"]
    reports.clear()
    assert T.CreateCyclicTimeout(100, None) is None
    assert own_codes(reports) == []


# ---- factories -----------------------------------------------------------------------

@pytest.mark.parametrize("factory, args, expected", [
    ("CreateTimeout", (100,), (100, R.eTicksPerMSec, 100000000, 1, 0)),
    ("CreateTimeout", (3, R.eTicksPerUSec), (3, R.eTicksPerUSec, 3000, 1, 0)),
    ("CreateTimeoutMS", (7,), (7, R.eTicksPerMSec, 7000000, 1, 0)),
    ("CreateTimeoutUS", (7,), (7, R.eTicksPerUSec, 7000, 1, 0)),
    ("CreateTimeoutNS", (1,), (1, R.eTicksPerNSec, 1, 1, 0)),
    ("CreateTimeoutSec", (1.5,), (1.5, R.eTicksPerSec, 1500000000, 1, 0)),
    ("CreateTimeoutMS", ("0x10",), ("0x10", R.eTicksPerMSec, 16000000, 1, 0)),
    ("CreateCyclicTimeout", (100,), (100, R.eTicksPerMSec, 100000000, 0, 0)),
    ("CreateCyclicTimeoutMS", (100, 3), (100, R.eTicksPerMSec, 100000000, 3, 0)),
    ("CreateCyclicTimeoutUS", (100,), (100, R.eTicksPerUSec, 100000, 0, 0)),
    ("CreateCyclicTimeoutNS", (100, 2), (100, R.eTicksPerNSec, 100, 2, 0)),
    ("CreateCyclicTimeoutSec", (2,), (2, R.eTicksPerSec, 2000000000, 0, 0)),
])
def test_factories(factory, args, expected):
    t = getattr(T, factory)(*args)
    assert fields(t) == expected
    assert t.isCyclic is (expected[3] != 1) and t.isFiniteTimeout
    assert getattr(T, factory)(*args, clockTicksNSec_=77).clockTicksNS == 77


def test_infinite_time_out():
    i = T.CreateInfiniteTimeout()
    assert fields(i) == (0, R.eTicksPerNSec, 0, 1, 0)
    assert i.isInfiniteTimeout and not i.isFiniteTimeout and not i.isCyclic
    assert (i.toMSec, i.toUSec, i.toNSec, i.toSec) == (0, 0, 0, 0.0)
    assert T.IsInfiniteTimeout(i) and not T.IsFiniteTimeout(i)
    assert i == T.CreateInfiniteTimeout() and i == 0 and i == 0.0 and i < T.CreateTimeoutNS(1)


@pytest.mark.parametrize("span, res, value", [
    (250, R.eTicksPerMSec, 250), (2.5, R.eTicksPerSec, 2.5), (10**6, R.eTicksPerMSec, 10**6),
    # Fractions of a second become the whole span in ticks: 0.5 s is 500 ms.
    (0.5, R.eTicksPerMSec, 500), (0.0005, R.eTicksPerUSec, 500), (1e-9, R.eTicksPerNSec, 1),
    (1e-12, R.eTicksPerNSec, 1),
])
def test_timespan_to_timeout_of_numbers(span, res, value):
    t = T.TimespanToTimeout(span)
    assert (t.resolution, t.timeSpan, t.cycleTimes) == (res, value, 1)
    assert t.toNSec == int(value * {R.eTicksPerMSec: 10**6, R.eTicksPerUSec: 10**3, R.eTicksPerNSec: 1,
                                    R.eTicksPerSec: 10**9}[res])


@pytest.mark.parametrize("span", [0, 0.0, -0.0])
def test_timespan_to_timeout_of_zero_is_infinite(span):
    assert T.TimespanToTimeout(span).isInfiniteTimeout


@pytest.mark.parametrize("span, code", [
    (-1, "UE_00031"), (-0.5, "UE_00031"), (float("-inf"), "UE_00031"),
    (True, "UE_00030"), (False, "UE_00030"), ("250", "UE_00030"), ("0x10", "UE_00030"), (None, "UE_00030"),
    ([250], "UE_00030"),
])
def test_timespan_to_timeout_refusals(reports, span, code):
    assert T.TimespanToTimeout(span) is None
    assert own_codes(reports) == [code]


def test_timespan_to_timeout_of_non_finite_seconds(reports):
    # NaN is refused with a line that names it; infinity passes to the creation step, which
    # refuses it.
    assert T.TimespanToTimeout(float("nan")) is None
    assert own_codes(reports) == ["UE_00030"] and "nan" in reports.all()[0][3]
    reports.clear()
    assert T.TimespanToTimeout(float("inf")) is None
    assert [r[1] for r in reports.all()] == ["_PrintException"]


@pytest.mark.parametrize("src, res, value", [
    (lambda: T.CreateTimeoutNS(2500000000), R.eTicksPerMSec, 2500),
    (lambda: T.CreateTimeoutNS(1500000), R.eTicksPerUSec, 1500),      # the sub-millisecond rest is kept
    (lambda: T.CreateTimeoutNS(999999), R.eTicksPerNSec, 999999),
    (lambda: T.CreateCyclicTimeoutMS(40, 3), R.eTicksPerMSec, 40),
    (lambda: T.CreateTimeoutSec(2), R.eTicksPerMSec, 2000),
])
def test_timespan_to_timeout_copies_a_time_out(src, res, value):
    s = src()
    before = fields(s)
    t = T.TimespanToTimeout(s)
    assert t is not s and (t.resolution, t.timeSpan, t.cycleTimes, t.toNSec) == (res, value, 1, s.toNSec)
    assert fields(s) == before


def test_timespan_to_timeout_of_time_outs_infinite_and_dead(reports):
    i = T.CreateInfiniteTimeout()
    c = T.TimespanToTimeout(i)
    assert c is not i and c.isInfiniteTimeout
    dead = T.CreateTimeoutMS(5)
    dead.CleanUp()
    assert T.TimespanToTimeout(dead) is None and own_codes(reports) == ["UE_00029"]


def test_is_timeout(reports):
    dead = T.CreateTimeoutMS(5)
    dead.CleanUp()
    assert T.IsTimeout(T.CreateTimeoutMS(5)) and T.IsTimeout(dead)
    assert not T.IsFiniteTimeout(dead) and not T.IsInfiniteTimeout(dead)
    assert reports.codes() == []
    assert not T.IsTimeout(42) and own_codes(reports) == ["FE_00083"]
    assert not T.IsFiniteTimeout(42) and not T.IsInfiniteTimeout(42)
    assert own_codes(reports) == ["FE_00083"] * 3
    reports.clear()
    assert not T.IsTimeout(42, bThrowx_=False) and not T.IsFiniteTimeout(42, False)
    assert not T.IsInfiniteTimeout(42, False) and reports.codes() == []


# ---- queries and comparisons ---------------------------------------------------------

def test_conversions():
    t = T.CreateTimeoutNS(2999999)
    assert (t.toMSec, t.toUSec, t.toNSec, t.toSec) == (2, 2999, 2999999, 0.002999999)
    assert T.CreateTimeoutNS(1500000).toSec == 0.0015
    big = T.CreateTimeoutNS(2**53 + 1)
    assert big.toNSec == 2**53 + 1                 # exact, also beyond 53 bits


@pytest.mark.parametrize("cc, consumed, cyclic, endless, remaining", [
    (1, 0, False, False, 1), (0, 5, True, True, 0), (3, 2, True, False, 1)])
def test_cycle_queries(cc, consumed, cyclic, endless, remaining):
    t = T(100, cycleTimes_=cc)
    t.ResetConsumedCycleTimes(consumed)
    assert (t.isCyclic, t.isInfiniteCyclic, t.remainingCycleTimes) == (cyclic, endless, remaining)


ONE_MS = T.CreateTimeoutMS(1)


@pytest.mark.parametrize("rhs, eq, lt, gt", [
    (1000000, True, False, False),
    (999999.5, False, False, True),
    (0.001, False, False, True),
    (10**30, False, True, False),
    (T.CreateTimeoutNS(1000000), True, False, False),
    (T.CreateCyclicTimeoutMS(1, 4), True, False, False),
    (T.CreateTimeoutSec(1), False, True, False),
    (T.CreateInfiniteTimeout(), False, False, True),
])
def test_comparisons(rhs, eq, lt, gt):
    t = ONE_MS
    assert (t == rhs, t != rhs, t < rhs, t > rhs) == (eq, not eq, lt, gt)
    assert (t <= rhs, t >= rhs) == (lt or eq, gt or eq)


def test_comparisons_with_other_operands(reports):
    t = ONE_MS
    for rhs in (None, "1000000", [1]):
        assert (t == rhs, t != rhs, t < rhs, t <= rhs, t > rhs, t >= rhs) == (False, True, False, False, False, False)
    nan = float("nan")
    assert (t == nan, t <= nan, t >= nan, t != nan, t < nan, t > nan) == (True, True, True, False, False, False)
    assert 5 < t and 10**7 > t and 1000000 == t
    assert reports.codes() == []
    with pytest.raises(TypeError):
        hash(t)


@pytest.mark.parametrize("res, name", [(R.eTicksPerMSec, "toStringMS"), (R.eTicksPerUSec, "toStringUS"),
                                       (R.eTicksPerNSec, "toStringNS"), (R.eTicksPerSec, "toStringSec")])
def test_span_texts(res, name):
    t = T.CreateTimeout(1500, res)
    assert t.toString == getattr(t, name)
    m = T.CreateTimeoutMS(1500)
    expected = {"toStringMS": span_text(1500, "ms"), "toStringUS": span_text(1500000, "us"),
                "toStringNS": span_text(1500000000, "ns"), "toStringSec": span_text(1.5, "s")}[name]
    assert getattr(m, name) == expected


# ---- expiry, cycles, clock -----------------------------------------------------------

@pytest.mark.parametrize("clock, expired", [
    (REF, False),                 # at its own start
    (REF - 10**8, False),         # before its start
    (REF + 1, False), (REF + 99999999, False),
    (REF + 100000000, True),      # elapsed == span
    (REF + 10**12, True),
])
def test_expiry(clock, expired):
    t = T.CreateTimeoutMS(100, clockTicksNSec_=REF)
    assert t.IsExpired(clock) is expired and t.IsNotExpired(clock) is (not expired)


def test_expiry_on_the_clock():
    t = T.CreateTimeoutSec(3600)
    assert not t.IsExpired() and not t.IsExpired(-1) and not t.IsExpired(1.5) and t.IsNotExpired("now")
    assert T.CreateTimeoutNS(1, clockTicksNSec_=0).IsExpired()


def test_infinite_time_out_never_expires():
    i = T.CreateInfiniteTimeout()
    assert not any(i.IsExpired(c) for c in (None, 0, i.clockTicksNS, i.clockTicksNS + 10**18, 2**62))
    assert i.IsNotExpired()


def test_cycle_counter():
    three, endless, plain = T(1, cycleTimes_=3), T(1, cycleTimes_=0), T(1)
    for _ in range(5):
        for t in (three, endless, plain):
            t.IncrementConsumedCycleTimes()
    assert (three.consumedCycleTimes, three.remainingCycleTimes) == (3, 0)
    assert (endless.consumedCycleTimes, endless.remainingCycleTimes) == (5, 0)
    assert plain.consumedCycleTimes == 1
    for value, stored in ((-4, (0, 0, 0)), (7, (3, 7, 1))):
        for t in (three, endless, plain):
            t.ResetConsumedCycleTimes(value)
        assert (three.consumedCycleTimes, endless.consumedCycleTimes, plain.consumedCycleTimes) == stored
    three.ResetConsumedCycleTimes()
    assert three.consumedCycleTimes == 0


@pytest.mark.parametrize("clock, span, ref, infinite", [
    (5400, 600, 5400, False), (7000, 0, 7000, False), (4000, 2000, 4000, False)])
def test_update_clock_consumes_the_span(clock, span, ref, infinite):
    t = T.CreateTimeoutNS(1000, clockTicksNSec_=5000)
    assert t.UpdateClock(clock, True) == ref
    assert (t.timeSpan, t.toNSec, t.clockTicksNS, t.isInfiniteTimeout) == (span, span, ref, infinite)


def test_a_used_up_time_out_is_expired_not_infinite():
    t = T.CreateTimeoutNS(1000, clockTicksNSec_=5000)
    t.UpdateClock(7000, True)
    assert t.isFiniteTimeout and t.IsExpired(7000) and t.IsExpired(7000 + 10**9)
    assert t.UpdateClock(8000, True) == 8000 and t.toNSec == 0
    assert t.Reconfigure(5, clockTicksNSec_=9000) and not t.IsExpired(9004) and t.IsExpired(9005)


def test_update_clock_keeps_an_infinite_time_out_infinite():
    i = T.CreateInfiniteTimeout()
    ref = i.clockTicksNS
    for c in (ref + 1000, ref - 1000):
        assert i.UpdateClock(c, True) == c and i.isInfiniteTimeout and i.toNSec == 0


def test_update_clock_of_other_resolutions(reports):
    t = T.CreateTimeoutMS(5, clockTicksNSec_=100)
    assert t.UpdateClock(5400, True) == 0 and (t.clockTicksNS, t.toNSec) == (100, 5000000)
    assert own_codes(reports) == ["VFE_00040"]
    assert t.UpdateClock(5400) == 5400 and t.toNSec == 5000000
    before = _ClockTools.GetCurTicksNS()
    assert t.UpdateClock() >= before and t.clockTicksNS >= before


def test_reconfigure(reports):
    t = T.CreateCyclicTimeoutMS(40, 3)
    t.IncrementConsumedCycleTimes()
    t.IncrementConsumedCycleTimes()
    before = _ClockTools.GetCurTicksNS()
    assert t.Reconfigure(250)
    assert fields(t) == (250, R.eTicksPerMSec, 250000000, 3, 0) and t.clockTicksNS >= before
    assert t.Reconfigure(250, cycleTimes_=1) and not t.isCyclic
    assert t.Reconfigure(3, 4, R.eTicksPerSec, 11) and fields(t) == (3, R.eTicksPerSec, 3 * 10**9, 4, 0)
    assert t.clockTicksNS == 11
    t.IncrementConsumedCycleTimes()
    kept = fields(t)
    assert not t.Reconfigure(0) and not t.Reconfigure("abc") and fields(t) == kept
    assert own_codes(reports) == ["FE_00088", "FE_00087"]
    reports.clear()
    i = T.CreateInfiniteTimeout()
    assert not i.Reconfigure(100) and own_codes(reports) == ["FE_00085"] and i.isInfiniteTimeout


def test_set_time_span(reports):
    t = T.CreateCyclicTimeoutUS(7, 2)
    t.IncrementConsumedCycleTimes()
    assert t.SetTimeSpan(20, 99) is None
    assert fields(t) == (20, R.eTicksPerUSec, 20000, 2, 0) and t.clockTicksNS == 99
    assert reports.codes() == []
    i = T.CreateInfiniteTimeout()
    i.SetTimeSpan(20)
    assert own_codes(reports) == ["FE_00085"] and i.isInfiniteTimeout


def test_clone():
    src = T.CreateTimeoutMS(100, clockTicksNSec_=5)
    before = _ClockTools.GetCurTicksNS()
    c = src.Clone()
    assert c is not src and fields(c) == (100, R.eTicksPerMSec, 100000000, 1, 0) and c.clockTicksNS >= before
    assert src.Clone(12345).clockTicksNS == 12345
    cyc = T.CreateCyclicTimeoutMS(40, 3)
    cyc.IncrementConsumedCycleTimes()
    assert fields(cyc.Clone(7)) == (40, R.eTicksPerMSec, 40000000, 3, 0)
    assert T.CreateCyclicTimeoutMS(40).Clone().isInfiniteCyclic
    inf = T.CreateInfiniteTimeout().Clone(12345)
    assert inf.isInfiniteTimeout and inf.clockTicksNS != 12345


# ---- text forms and clean-up ---------------------------------------------------------

def test_text_forms(reports):
    plain = T.CreateTimeoutMS(1500)
    ms = "_ETimeoutResolution.eTicksPerMSec"
    assert str(plain) == plain._ToString() == plain.ToString() == (
        "_Timeout: (resolution, timeSpan)=(%s, %s)" % (ms, span_text(1500, "ms")))
    assert plain._ToString(R.eTicksPerSec) == (
        "_Timeout: (resolution, timeSpan)=(_ETimeoutResolution.eTicksPerSec, %s)" % span_text(1.5, "s"))
    four = "_Timeout: (resolution, timeSpan, cycleTimes, remainingCycleTimes)=(%s, %s, %s, %s)"
    assert plain._ToString(bVerbose_=True) == four % (ms, span_text(1500, "ms"), 1, 1)
    cyc = T.CreateCyclicTimeoutMS(10, 3)
    cyc.IncrementConsumedCycleTimes()
    assert cyc.ToString(bVerbose_=True) == four % (ms, span_text(10, "ms"), 3, 2)
    assert T.CreateCyclicTimeoutMS(10).ToString(None, True) == (
        "_Timeout: (resolution, timeSpan, cycleTimes)=(%s, %s, 0)" % (ms, span_text(10, "ms")))
    assert T.CreateInfiniteTimeout()._ToString(bVerbose_=True) == four % (
        "_ETimeoutResolution.eTicksPerNSec", span_text(0, "ns"), 1, 1)
    assert reports.codes() == []
    assert plain._ToString(7) == "_Timeout: (resolution, timeSpan)=(7, None)"
    assert own_codes(reports) == ["FE_00002"]


def test_clean_up():
    t = T.CreateCyclicTimeoutMS(10, 3)
    t.CleanUp()
    t.CleanUp()
    assert fields(t) == (None,) * 5 and t.clockTicksNS is None and t.remainingCycleTimes is None
    assert t.toString is None and not t.isFiniteTimeout and not t.isInfiniteTimeout
    assert t.Clone() is None and not t.Reconfigure(5) and t.IsExpired(0)
    assert "None" in str(t)
