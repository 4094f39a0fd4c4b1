"""The cease record that a ceasing framework thread walks: its state machine, its alive
counter, the coordinated-shutdown queries and its gates; and the gate flags."""

import threading

import pytest
from workerkit import WAIT

from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcOpModeBitFlag
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseGateFlag as G
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState as CS
from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcCeaseTLB


class Static:
    jobEmblem = _JobEmblem(taskName_="T", taskID_=7)


class Phase:
    def __init__(self, shutdown):
        self.isShutdown = shutdown


def record(monitor, ending=False, mutex=None):
    return _LcCeaseTLB(Static(), mutex if mutex is not None else _Mutex(), ending)


@pytest.mark.parametrize("op, expected", [
    (lambda: G._IsCeasingGateSet(G.ebfNone), False),
    (lambda: G._IsShutdownGateSet(G.ebfCeasingGate | G.ebfShutdownGate), True),
    (lambda: G._IsPreShutdownGateSet(G.ebfCeasingGate | G.ebfShutdownGate), False),
    (lambda: (G.ebfCeasingGate | G.ebfPreShutdownGate)._isCeasingGate, False),
    (lambda: G.AddLcCeaseGateFlag(G.ebfCeasingGate, G.ebfCeasingGate), G.ebfCeasingGate),
    (lambda: G.AddLcCeaseGateFlag(G.ebfNone, G.ebfShutdownGate), G.ebfShutdownGate),
    (lambda: G.ebfPreShutdownGate.compactName, "PreShutdownGate"),
    (lambda: G.ebfNone.compactName, "None"),
])
def test_gate_flags(op, expected):
    assert op() == expected


@pytest.mark.parametrize("call, answer, code", [
    (lambda: G._IsCeasingGateSet(1), False, "FE_00103"),
    (lambda: G._IsShutdownGateSet(CS.eDeceased), False, "FE_00103"),
    (lambda: G._IsCeasingGateSet(_ELcOpModeBitFlag.ebfLcNormal), False, "FE_00424"),
    (lambda: G.AddLcCeaseGateFlag(G.ebfNone, _ELcOpModeBitFlag.ebfLcNormal), None, "FE_00425"),
], ids=["int mask", "no flag mask", "test other class", "add other class"])
def test_bad_gate_masks_are_reported(call, answer, code, reports):
    assert call() is answer
    assert code in reports.codes()


HOPS = [CS.eRFTPrepareCeasing, CS.eEnterCeasing, CS.ePreShutdownPhase, CS.eShutdownPhase, CS.eDeceased]


def test_walk_by_hops(monitor):
    rec = record(monitor)
    seen = [rec.ceaseState]
    for _ in range(4):
        rec.HopToNextCeaseState()
        seen.append(rec.ceaseState)
    assert seen == HOPS
    stamp = rec.updateTime
    rec.HopToNextCeaseState(True)  # nothing changes on deceased, not even the time
    assert rec.ceaseState is CS.eDeceased and rec.updateTime == stamp


@pytest.mark.parametrize("start", HOPS[:-1])
def test_ending_hop_ends_deceased(monitor, start):
    rec = record(monitor)
    while rec.ceaseState is not start:
        rec.HopToNextCeaseState()
    rec.HopToNextCeaseState(bEnding_=True)
    assert rec.ceaseState is CS.eDeceased


def test_ending_updates(monitor):
    rec = record(monitor, ending=True)
    assert rec.ceaseState is CS.eEndingCease and rec._isEndingCease
    rec.HopToNextCeaseState()
    assert rec._isDeceased
    rec.UpdateCeaseState(True)  # an update may revive a deceased record
    assert rec.ceaseState is CS.eEndingCease
    stamp = rec.updateTime
    rec.UpdateCeaseState(False)
    assert rec.ceaseState is CS.eEndingCease and rec.updateTime >= stamp


def test_alive_counter(monitor):
    rec = record(monitor)
    assert rec.ceaseAliveCounter == 0
    assert [rec.IncrementCeaseAliveCounter() for _ in range(3)] == [1, 2, 3]
    assert rec.ceaseAliveCounter == 3


def test_coordinated_shutdown_queries(monitor):
    rec = record(monitor)
    rec.HopToNextCeaseState()
    rec.HopToNextCeaseState()  # pre-shutdown phase
    assert not rec._isCeasing and rec._hpDivAA
    monitor._isCsdsRunning = True
    monitor._hpDivAC = Phase(False)
    assert rec._isCeasing and not rec._hpDivAA and rec._isCsdsRunning
    monitor._hpDivAC = Phase(True)
    assert rec._hpDivAA
    monitor._isCsdsShutdownGateOpened = True
    assert rec._isCsdsShutdownGateOpened


def test_gates(monitor):
    rec = record(monitor)
    assert not (rec._isCeasingGateOpened or rec._isPreShutdownGateOpened or rec._isShutdownGateOpened)
    rec._OpenShutdownGate()
    rec._OpenShutdownGate()
    assert (rec._isCeasingGateOpened, rec._isPreShutdownGateOpened, rec._isShutdownGateOpened) == (False, False, True)
    rec._OpenCeasingGate(_Timeout.CreateTimeoutMS(50))
    assert rec._isCeasingGateOpened


def test_gate_opener_with_time_out_while_the_task_holds_its_mutex(monitor):
    mtx = _Mutex()
    rec = record(monitor, mutex=mtx)
    held, release = threading.Event(), threading.Event()

    def task():
        mtx.Take()
        held.set()
        release.wait(WAIT)
        mtx.Give()

    t = threading.Thread(target=task)
    t.start()
    try:
        assert held.wait(WAIT)
        rec._OpenCeasingGate(_Timeout.CreateTimeoutMS(30))  # gives up: the gate stays closed
    finally:
        release.set()
        t.join(WAIT)
    assert not rec._isCeasingGateOpened
    rec._OpenCeasingGate()
    assert rec._isCeasingGateOpened


def test_record_without_monitor_or_after_clean_up(monitor):
    from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcDynamicTLB
    rec = record(monitor)
    for unlink in (True, False):
        if unlink:
            _LcCeaseTLB._SetLcMonitorImpl(None)
        else:
            _LcCeaseTLB._SetLcMonitorImpl(monitor)
            rec.CleanUp()
        assert not rec.isValid and rec.ceaseState is CS.eNone and rec.ceaseAliveCounter is None
        assert rec.IncrementCeaseAliveCounter() is None
        rec.HopToNextCeaseState()
        rec.UpdateCeaseState(True)
        assert rec._isCeasingGateOpened and rec._isPreShutdownGateOpened and rec._isShutdownGateOpened
        rec._OpenCeasingGate()
        assert not rec._isCeasing and not rec._isEndingCease
    _LcDynamicTLB._SetLcMonitorImpl(monitor)
    assert rec.lcStaticTLB is None and rec.updateTime is None
