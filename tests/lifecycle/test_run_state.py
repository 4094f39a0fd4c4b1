"""The lifecycle run-state record: its queries by mask, the one update, two whole runs as
the manager and the monitor drive them, the singleton, and readers during updates."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

import qyrbelrte  # noqa: F401
from threadkit import Worker
from vitaltools import R

from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ

K = _HCLZ._HCLZK
QUERIES = ["_HMLZAA", "_HMLZAB", "_HMLZAC", "_HMLZAD", "_HMLZAE", "_HMLZAF", "_HMLZAG", "_HMLZAH", "_HMLZAJ", "_HMLZBB"]

# Updates that bring a new record to the mask.
TO_MASK = {
    0: [],
    1: [{}],
    2: [dict(bFailure_=True)],
    6: [dict(bFailure_=True, bFwssmEnabled_=True)],
    9: [dict(bFwssmEnabled_=True), dict(bFwssmExpired_=True)],
    21: [dict(bFwssmEnabled_=True, bCsdsEnabled_=True)],
    26: [dict(bFailure_=True, bFwssmEnabled_=True), dict(bFwssmExpired_=True, bCsdsEnabled_=True)],
    33: [dict(bCsdsEnabled_=True), dict(bCsdsStopped_=True)],
}


def record(mask, cls=_HCLZ):
    rec = cls()
    for kw in TO_MASK[mask]:
        assert rec._HMLZBC(**kw) is None
    assert rec._HCLZ__bm == mask and isinstance(rec._HCLZ__bm, K)
    return rec


@pytest.mark.parametrize("mask,true", [
    (0, set()),
    (1, {"_HMLZAA"}),
    (2, {"_HMLZAB"}),
    (9, {"_HMLZAA", "_HMLZAF", "_HMLZAD", "_HMLZAC"}),
    (21, {"_HMLZAA", "_HMLZAE", "_HMLZAH", "_HMLZAD", "_HMLZAG", "_HMLZAC", "_HMLZBB"}),
    (26, {"_HMLZAB", "_HMLZAF", "_HMLZAH", "_HMLZAD", "_HMLZAG", "_HMLZAC", "_HMLZBB"}),
    (33, {"_HMLZAA", "_HMLZAJ", "_HMLZAG", "_HMLZAC"}),
])
def test_queries_by_mask(mask, true):
    rec = record(mask)
    assert {q for q in QUERIES if getattr(rec, q)() is True} == true
    assert all(getattr(rec, q)() is False for q in set(QUERIES) - true)
    assert rec._HMLZAK() is None and rec._HCLZ__bMR is True and str(rec) == ""
    with rec._HCLZ__l:  # the record's lock, re-entrant for its holder
        assert rec._HMLZAC() is (mask > 2)


class Asking(_HCLZ):
    """Notes which of the single queries its combinations ask."""

    def __init__(self):
        super().__init__()
        self.asked = []

    def _HMLZAE(self):
        self.asked.append("_HMLZAE")
        return super()._HMLZAE()

    def _HMLZAH(self):
        self.asked.append("_HMLZAH")
        return super()._HMLZAH()


@pytest.mark.parametrize("mask,asked", [(21, ["_HMLZAE"]), (26, ["_HMLZAE", "_HMLZAH"])])
def test_a_combination_asks_the_records_own_queries_and_stops_at_the_first_true(mask, asked):
    rec = record(mask, Asking)
    rec.asked.clear()
    assert rec._HMLZBB() is True and rec.asked == asked


@pytest.mark.parametrize("start,update,mask", [
    (0, {}, 1),
    (0, dict(bFailure_=True), 2),
    (1, dict(bFailure_=True), 2),
    (2, {}, 2),
    (1, dict(bFwssmExpired_=True), 1),
    (1, dict(bFwssmEnabled_=True), 5),
    (9, dict(bFwssmEnabled_=True), 9),
    (1, dict(bFwssmEnabled_=True, bFwssmExpired_=True), 9),
    (1, dict(bCsdsStopped_=True), 1),
    (1, dict(bCsdsEnabled_=True), 17),
    (33, dict(bCsdsEnabled_=True), 33),
    (1, dict(bCsdsEnabled_=True, bCsdsStopped_=True), 33),
    (0, dict(bCsdsStopped_=True), 1),
    (0, dict(bFailure_=1, bFwssmEnabled_="yes"), 6),  # any true value counts
])
def test_update(start, update, mask):
    rec = record(start)
    rec._HMLZBC(**update)
    assert rec._HCLZ__bm == mask


def test_phase_and_its_driver_flag_change_together():
    rec = record(6)
    rec._HMLZBC(bFwssmExpired_=True, bCsdsEnabled_=True, sdPhase_=R.eRPreShutdown, bSDByMR=False)
    assert (rec._HCLZ__bm, rec._HMLZAK(), rec._HCLZ__bMR) == (26, R.eRPreShutdown, False)
    rec._HMLZBC(bSDByMR=True)                      # no phase: the flag is not looked at
    assert (rec._HMLZAK(), rec._HCLZ__bMR) == (R.eRPreShutdown, False)
    rec._HMLZBC(sdPhase_=R.eRShutdown)             # the flag's default comes with a phase
    assert (rec._HMLZAK(), rec._HCLZ__bMR) == (R.eRShutdown, True)
    rec._HMLZBC(False, False, False, False, False, R.eRLcFailure, False)   # by position; no order of phases
    assert (rec._HMLZAK(), rec._HCLZ__bMR, rec._HCLZ__bm) == (R.eRLcFailure, False, 26)


def test_a_run_that_fails_as_the_manager_and_the_monitor_drive_it():
    rec = _HCLZ()
    mon = _LcMonitorImpl(1, rec, None)
    seen = [int(rec._HCLZ__bm)]
    rec._HMLZBC(bFailure_=False)                                    # the manager's constructor
    seen.append(int(rec._HCLZ__bm))
    rec._HMLZBC(bFailure_=True, bFwssmEnabled_=True)                # the manager takes up the stop
    seen.append(int(rec._HCLZ__bm))
    mon._EnableCoordinatedShutdown()
    seen.append((int(rec._HCLZ__bm), rec._HMLZAK()))
    mon._HMDivCD(R.eRShutdown)
    seen.append((int(rec._HCLZ__bm), rec._HMLZAK()))
    mon._StopCoordinatedShutdown()
    seen.append(int(rec._HCLZ__bm))
    assert seen == [0, 1, 6, (26, R.eRPreShutdown), (26, R.eRShutdown), 42]
    assert rec._HCLZ__bMR is False


def test_a_failure_free_run_stopped_by_a_join():
    rec = record(1)
    mon = _LcMonitorImpl(1, rec, None)
    rec._HMLZBC(bFailure_=False, bFwssmEnabled_=True)
    seen = [int(rec._HCLZ__bm)]
    mon._ActivateCsdsByMR(50)                                       # armed by the main runnable
    mon._EnableCoordinatedShutdown(bManagedByMR_=True)
    mon._EnableCoordinatedShutdown(bManagedByMR_=False)             # enabled already: nothing
    mon._HMDivCD(R.eRPreShutdown)                                   # the phase it holds: nothing
    seen.append((int(rec._HCLZ__bm), rec._HMLZAK(), rec._HCLZ__bMR))
    mon._HMDivCD(R.eRShutdown)
    seen.append((int(rec._HCLZ__bm), rec._HMLZAK()))
    mon._StopCoordinatedShutdown()
    mon._StopCoordinatedShutdown()                                  # stopped already: nothing
    seen.append(int(rec._HCLZ__bm))
    assert seen == [5, (25, R.eRPreShutdown, True), (25, R.eRShutdown), 41]
    assert (mon._isCsdsEnabled, mon._isCsdsRunning, mon._isCsdsManagedByMR) == (True, False, True)


def test_an_invalid_monitor_leaves_the_record_alone():
    rec = record(1)
    mon = _LcMonitorImpl(7, rec, None)
    mon.CleanUpByOwnerRequest(7)
    mon._EnableCoordinatedShutdown()
    mon._HMDivCD(R.eRShutdown)
    mon._OpenCoordinatedGate(_LcMonitorImpl._ELcMonStateFlag.ebfCeasingGate)
    assert rec._HCLZ__bm == 1 and rec._HMLZAK() is None
    assert (mon._isCsdsEnabled, mon._isCsdsRunning, mon._hpDivAC) == (False, False, None)


SINGLETON = """
import qyrbelrte
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
assert _HCLZ._HCLZ__sgltn is None
{body}
print("ok")
"""


@pytest.mark.parametrize("body", [
    # Asked for before any record exists: made, then always the same one.
    """
first = _HCLZ._HMLZBA()
assert _HCLZ._HMLZBA() is first and _HCLZ._HCLZ__sgltn is first
later = _HCLZ()
assert later is not first and _HCLZ._HMLZBA() is first
""",
    # The first record made becomes the singleton, also when not made through the query.
    """
first = _HCLZ()
second = _HCLZ()
assert _HCLZ._HMLZBA() is first and _HCLZ._HCLZ__sgltn is first
second._HMLZBC(bFailure_=True)
assert first._HCLZ__bm == 0
""",
])
def test_the_singleton_is_the_first_record_of_the_process(body):
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1")
    script = textwrap.dedent(SINGLETON).format(body=textwrap.dedent(body))
    proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "ok\n", "")


def test_a_reader_during_updates_never_sees_a_half_done_update():
    records = [record(1) for _ in range(300)]
    seen, done = set(), threading.Event()

    def read():
        while not done.is_set():
            for rec in records:
                seen.add(int(rec._HCLZ__bm))

    reader = Worker(read)
    try:
        for rec in records:
            rec._HMLZBC(bFailure_=True)
    finally:
        done.set()
        reader.join()
    assert seen <= {1, 2} and all(rec._HCLZ__bm == 2 for rec in records)
