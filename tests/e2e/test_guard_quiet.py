"""The lifecycle guard in a real run while nothing changes: its cycles that take no
interpreter lock keep its alive record true and still see what Python changes."""

from e2erun import run_body

BODY = """
from _raz.fwssys.fwcore.lc.vitalsentry import _VitalSentry as G
g = G._sgltn
md, mon = g._VitalSentry__md, g._VitalSentry__m
first = md.aliveCounter
# The record follows the main service's run number.
until(lambda: md.aliveCounter > first + 3, "the guard's record follows the run number")
moved = [first, md.aliveCounter, mon._GetAliveCounter()[2]]
# A value stored through Python is where the counting goes on.
md.aliveAlarmCounter = -1000
until(lambda: -1000 < md.aliveAlarmCounter < 0, "the alarm count goes on from the stored value")
md.aliveAlarmCounter = 0
# The class's switch, changed while the guard idles, decides the next alarm: with the main
# task's state ignored, the standing alarm of an idle run fails the run (FE_00376, its
# line with the code's number).
setattr(G, "_VitalSentry__bIGNORE_MRBL_STATE_UPON_LC_MON_ALIVE_ALARM", True)
until(lambda: not gate("eIsLcFailureFree"), "the alarm fails the run")
seen = []
until(lambda: seen.extend(lines()) or any("43144" in ln for ln in seen), "the guard's failure line")
free = gate("eIsLcFailureFree")
# The join after the failure returns once the guard has ended, failed.
report(moved=moved, free=free, joined=gate("eJoinQyrFW"), left=[t.name for t in others()])
"""


PERIOD = """
from _raz.fwssys.fwcore.lc.vitalsentry import _VitalSentry as G
g = G._sgltn
md, mon = g._VitalSentry__md, g._VitalSentry__m
run = lambda: mon._GetAliveCounter()[2]
until(lambda: md.aliveCounter and md.aliveCounter > 2, "the guard samples")
# A period changed while the guard idles is the next cycle's: with ten minutes, the guard's
# record stands while the main service's run number moves on.
g._GUpdateRunCycleLoopTimespanMS(600000)
start = run()
until(lambda: run() > start + 3, "the main service runs")
held = md.aliveCounter
until(lambda: run() > start + 13, "the main service runs on")
report(held=held, now=md.aliveCounter, run=run())
sys.stdout.flush()
os._exit(0)
"""


def test_the_guard_takes_a_new_period_at_its_next_cycle(framework):
    run = run_body(PERIOD)
    assert run.out["held"] == run.out["now"] < run.out["run"], run.Report()


def test_the_guard_idles_without_losing_sight(framework):
    run = run_body(BODY)
    first, later, sampled = run.out["moved"]
    assert first < later <= sampled and run.out["free"] is False, run.Report()
    assert run.out["joined"] is False and run.out["left"] == [], run.Report()
