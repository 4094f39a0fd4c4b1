"""The shutdown coordinator on a scripted monitor: the per-task share of each group, the
order of the groups, the main task's own record and alive counter, a shutdown that stops
on the way, and the request waits of the later gates (also on a thread of their own)."""

import time

import pytest

import qyrbelrte  # noqa: F401
from threadkit import Worker
from vitaltools import CeaseRecord, Monitor, R

from _raz.fwssys.fwcore.lc.vitalhaltcoord import _VitalHaltCoordinator
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey


def records(log, n, prefix, **kw):
    return [CeaseRecord(log, f"{prefix}{i}", **kw) for i in range(n)]


@pytest.mark.parametrize("n,fw,xt", [(1, 200, 10000), (9, 200, 1111), (10, 1000, 1000), (11, 909, 909),
                                     (500, 20, 20), (501, 20, 20)])
@pytest.mark.parametrize("group", ["fw", "xt"])
def test_the_share_of_one_task(n, fw, xt, group):
    log = []
    recs = records(log, n, "r")
    mon = Monitor(**{group: recs})
    # The first task opened stops the coordinated shutdown: one record is enough to see.
    recs[0].onOpen = lambda: setattr(mon, "running", False)
    _VitalHaltCoordinator(mon)._ExecuteCoordinatedCeasingGate()
    assert log == [("ceasing", "r0", fw if group == "fw" else xt)]
    assert recs[0].timeouts[0]._bCleanedUp and mon.gates == [8]
    assert mon.asked == [(_ELcCeaseTLBState.eRFTPrepareCeasing, True)]


@pytest.mark.parametrize("byMR,expected,alive", [
    (True, [("ceasing", "x0", 5000), ("ceasing", "x1", 5000), ("ceasing", "f0", 200), ("ceasing", "f1", 200)], 4),
    (False, [("ceasing", "x0", 5000), ("ceasing", "x1", 5000), ("ceasing", "head", 200), ("ceasing", "f0", 200),
             ("ceasing", "f1", 200)], 0),
])
def test_application_tasks_first_and_the_main_tasks_own_record(byMR, expected, alive):
    log = []
    fw = [CeaseRecord(log, "head", head=True)] + records(log, 2, "f")
    main = CeaseRecord([], "main")
    mon = Monitor(fw=fw, xt=records(log, 2, "x"), byMR=byMR, mainCease=main)
    coord = _VitalHaltCoordinator(mon)
    coord._ExecuteCoordinatedCeasingGate()
    assert log == expected and main.alive == alive
    assert coord._VitalHaltCoordinator__act is fw and len(fw) == 3   # the stored list stays whole


def test_a_shutdown_that_stops_on_the_way_ends_the_walk():
    log = []
    xt = records(log, 3, "x")
    mon = Monitor(fw=records(log, 2, "f"), xt=xt)
    xt[1].onOpen = lambda: setattr(mon, "running", False)
    _VitalHaltCoordinator(mon)._ExecuteCoordinatedCeasingGate()
    assert [name for _, name, _ in log] == ["x0", "x1"] and mon.gates == [8]
    assert all(t._bCleanedUp for r in xt[:2] for t in r.timeouts)


@pytest.mark.parametrize("fw,xt", [(None, None), ([CeaseRecord([], "head", head=True)], None)])
def test_groups_without_records_do_nothing(fw, xt):
    main = CeaseRecord([], "main")
    mon = Monitor(fw=fw, xt=xt, byMR=True, mainCease=main)
    _VitalHaltCoordinator(mon)._ExecuteCoordinatedCeasingGate()
    assert mon.gates == [8] and main.alive == 0 and (fw is None or fw[0].log == [])


def test_the_main_runnable_driving_without_a_main_task_record_walks_all_the_same():
    log = []
    mon = Monitor(xt=records(log, 2, "x"), byMR=True, mainCease=None, phase=R.eRPreShutdown)
    coord = _VitalHaltCoordinator(mon)
    coord._ExecuteCoordinatedCeasingGate()
    coord._ExecuteCoordinatedPreShutdownGate()
    assert [gate for gate, _, _ in log] == ["ceasing", "ceasing", "pre", "pre"] and mon.gates == [8, 16]


def test_the_three_gates_in_turn():
    log = []
    mon = Monitor(fw=records(log, 1, "f"), xt=records(log, 1, "x"), phase=R.eRPreShutdown)
    coord = _VitalHaltCoordinator(mon)
    assert coord._VitalHaltCoordinator__m is mon and coord._VitalHaltCoordinator__bM is False
    assert (coord._VitalHaltCoordinator__act, coord._VitalHaltCoordinator__axt) == (None, None)
    assert coord._VitalHaltCoordinator__logPrefix == ""
    coord._ExecuteCoordinatedCeasingGate()
    coord._ExecuteCoordinatedPreShutdownGate()
    mon.phase = R.eRShutdown
    coord._ExecuteCoordinatedShutdownGate()
    assert [(gate, name) for gate, name, _ in log] == [("ceasing", "x0"), ("ceasing", "f0"), ("pre", "x0"),
                                                      ("pre", "f0"), ("shutdown", "x0"), ("shutdown", "f0")]
    assert mon.gates == [8, 16, 32] and mon.stops == []


def test_a_pre_shutdown_gate_in_the_shutdown_phase_ends_the_coordinated_shutdown(reports):
    log = []
    mon = Monitor(xt=records(log, 1, "x"), phase=R.eRShutdown)
    coord = _VitalHaltCoordinator(mon)
    coord._ExecuteCoordinatedCeasingGate()
    coord._ExecuteCoordinatedPreShutdownGate()
    assert reports.codes() == ["VFE_00421"] and mon.stops == [True]
    assert [gate for gate, _, _ in log] == ["ceasing"] and mon.gates == [8]


def test_gates_on_a_coordinator_whose_ceasing_gate_never_ran_open_no_task():
    mon = Monitor(xt=records([], 1, "x"), phase=R.eRShutdown)
    _VitalHaltCoordinator(mon)._ExecuteCoordinatedShutdownGate()
    assert mon.gates == [32] and mon.xt[0].log == []


@pytest.fixture
def lines():
    """The lines put to the print path, in release mode or not."""
    saved = jt._LogConfig().isReleaseModeEnabled
    pjf._SetLineTap(True)
    pjf._TakeLineTap()

    def take(release=None):
        if release is not None:
            jt._LogConfig(bRelMode_=release)
        return [t for t, _, _ in pjf._TakeLineTap()]

    yield take
    pjf._SetLineTap(False)
    jt._LogConfig(bRelMode_=saved)


def warning(key):
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key))


@pytest.mark.parametrize("release", [True, False])
@pytest.mark.parametrize("stopAfter,alive", [(None, 50), (2, 2)])
@pytest.mark.parametrize("pre,key", [(True, "eLogMsg_VitalHaltCoord_TID_001"), (False, "eLogMsg_VitalHaltCoord_TID_002")])
def test_a_request_that_does_not_come(lines, release, stopAfter, alive, pre, key):
    log = []
    main = CeaseRecord([], "main")
    mon = Monitor(xt=records(log, 1, "x"), byMR=True, mainCease=main,
                  phase=None if pre else R.eRPreShutdown)   # the pre-shutdown phase does not end the shutdown gate's wait
    mon.step, mon.request = 1, 50
    if stopAfter:
        counter = main.IncrementCeaseAliveCounter

        def counting():
            n = counter()
            if n - 1 == stopAfter:         # the coordinated shutdown stops during the wait
                mon.running = False
            return n

        main.IncrementCeaseAliveCounter = counting
    coord = _VitalHaltCoordinator(mon)
    coord._ExecuteCoordinatedCeasingGate()
    lines(release)
    (coord._ExecuteCoordinatedPreShutdownGate if pre else coord._ExecuteCoordinatedShutdownGate)()
    # One step per wait, and one per record walked (at the ceasing gate, and at this gate
    # unless the shutdown stopped).
    assert main.alive == alive + 1 + (0 if stopAfter else 1)
    assert any(warning(key) in t for t in lines()) == release
    assert [gate for gate, _, _ in log] == (["ceasing"] if stopAfter else ["ceasing", "pre" if pre else "shutdown"])
    assert mon.gates == [8, 16 if pre else 32]


def test_the_gate_waits_on_its_thread_for_the_request_of_the_guard():
    log = []
    main = CeaseRecord([], "main")
    mon = Monitor(fw=records(log, 1, "f"), byMR=True, mainCease=main, phase=R.eRPreShutdown)
    coord = _VitalHaltCoordinator(mon)
    gate = Worker(coord._ExecuteCoordinatedShutdownGate, name="main task")
    deadline = time.monotonic() + 10
    while main.alive < 3:                      # the gate keeps the main task's counter moving
        assert time.monotonic() < deadline and gate.alive
        time.sleep(0.005)
    mon.phase = R.eRShutdown                   # the guard passes the shutdown request
    gate.join()
    assert mon.gates == [32] and log == [] and 3 <= main.alive < 50
