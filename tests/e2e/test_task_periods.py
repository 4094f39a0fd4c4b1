"""A task's run-phase period (`runFreq_` of `eCreateRCTA`) read by the rules of every span,
in one fresh interpreter: an int counts milliseconds, a float seconds; 0 is one run cycle; a
positive span below a millisecond is the shortest period, so the task cycles; a truth
value, none, NaN, a text and a span too long to hold are refused with `UE_00181`, a
negative span with `UE_00182`; each refusal is the request's answer (an agent that is not
valid) and leaves the run's result alone, without a fatal line."""

import math

import pytest

from e2erun import run_body

pytestmark = pytest.mark.timeout(240)

CYCLES = 5  # the run callback answers STOP at its fifth call

# period -> the cycles run, or the code of the refusal
PERIODS = [
    (0, 1), (0.0, 1), (2, CYCLES), (0.002, CYCLES),
    (0.0004, CYCLES), (1e-7, CYCLES), (5e-324, CYCLES),
    # A float above -1 ms is truncated to 0 ms, as the task configuration takes it.
    (-0.0009, 1),
    (True, "UE_00181"), (False, "UE_00181"), (None, "UE_00181"), ("5", "UE_00181"),
    (math.nan, "UE_00181"), (math.inf, "UE_00181"), (1e300, "UE_00181"), (2**63, "UE_00181"),
    (10**30, "UE_00181"),
    (-1, "UE_00182"), (-0.5, "UE_00182"), (-math.inf, "UE_00182"),
]

BODY = """
from qyrbelrte.api import IRCCommTask
out = {}
for period in PERIODS:
    journalface._ClearTapReports()
    n = [0]
    def run(t):
        n[0] += 1
        return CONTINUE if n[0] < CYCLES else STOP
    agent = request(K.eCreateRCTA, False, IRCCommTask(), "p", run, None, None, None, None, None,
                    False, False, False, True, period)
    if agent is not None and agent._RcIsAttachedToFW():
        agent._RcStart()
        row = n[0] if agent._RcJoin(30.0) else "still running"
    else:
        row = [c for c in codes() if c.startswith(("UE_", "FE_", "VFE_"))]
    out[repr(period)] = row
report(rows=out, fatal=[ln for ln in lines() if "FTL" in ln], stopped=request(K.eStopQyrFW),
       joined=request(K.eJoinQyrFW), free=request(K.eIsLcFailureFree))
"""


@pytest.fixture(scope="module")
def periods_run(framework):
    # NaN and the infinities have no literal: written as the float of their text.
    literal = ", ".join(f"float({str(p)!r})" if isinstance(p, float) and not math.isfinite(p) else repr(p)
                        for p, _ in PERIODS)
    body = f"PERIODS = [{literal}]\nCYCLES = {CYCLES}\n" + BODY
    return run_body(body, start=["--disable-log-highlighting", "--fw-log-level", "warning"], timeoutS_=200)


@pytest.mark.parametrize("period, expected", PERIODS, ids=[repr(p) for p, _ in PERIODS])
def test_a_period_follows_the_span_rules(periods_run, period, expected):
    row = periods_run.out["rows"][repr(period)]
    assert row == (expected if isinstance(expected, int) else [expected]), periods_run.out["rows"]


def test_refused_periods_leave_the_run_alone(periods_run):
    out = periods_run.out
    assert out["fatal"] == [] and (out["stopped"], out["joined"], out["free"]) == (True, True, True), \
        periods_run.Report()
