"""The lifecycle monitor object: fresh and cleaned up, the process's monitor and the record
classes' link, and the coordinated-shutdown control over a real run-state record and
execution-phase history."""

import pytest
from monitorkit import PASS, F, R, RV, RunState, _LcMonitorImpl, file, monitor, phases
from threadkit import Worker

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonGC
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseGateFlag, _LcCeaseTLB, _LcDynamicTLB

FLAGS = ["_isCsdsByMR", "_isCsdsEnabled", "_isCsdsRunning", "_isCsdsPreShutdownGateOpened",
         "_isCsdsShutdownGateOpened", "_isCsdsManagedByMR"]
NONES = ["_hpDivAC", "_mainTLB", "_lcMonRunPhaseFreqMS"]
BUDGETS = {"_GetPerSingleStepWaitTimespanMS": 20, "_GetPerOpenGateWaitTimespanMS": 200,
           "_GetPerShutdownRequestWaitTimespanMS": 1000, "_GetPerShutdownPhaseWaitTimespanMS": 10000,
           "_GetPerShutdownPhaseFwcWaitTimespanMS": 1000, "_GetPerShutdownPhaseTotalWaitTimespanMS": 11000}


def test_a_fresh_monitor_and_its_clean_up(reports):
    m = monitor()
    mon = m.mon
    assert (mon.isValid, mon._isDummyMonitor, mon._isCsdsIdle, mon.ToString()) == (True, False, True, "")
    assert [getattr(mon, f) for f in FLAGS + NONES] == [False] * len(FLAGS) + [None] * len(NONES)
    assert {name: getattr(mon, name)() for name in BUDGETS} == BUDGETS
    assert isinstance(mon._LcMonitorImpl__ma, _Mutex) and isinstance(mon._LcMonitorImpl__gc, _LcMonGC)
    assert (mon._LcMonitorImpl__rs, mon._LcMonitorImpl__xh, mon._LcMonitorImpl__m) == (m.rec, m.hist, F.ebfIdle)
    _, rec = file(mon, 7)
    mon.CleanUp()                                  # banned
    mon.CleanUpByOwnerRequest(PASS + 1)            # not the owner's pass
    assert mon.isValid and rec.isValid
    mon.CleanUpByOwnerRequest(PASS)
    assert not mon.isValid and not rec.isValid and mon._isDummyMonitor is False
    assert [getattr(mon, f) for f in FLAGS + ["_isCsdsIdle"] + NONES] == [False] * 7 + [None] * 3
    fields = ["gc", "ma", "md", "tt", "mt", "m", "cph", "bM", "ts", "xh", "rs"]
    assert [getattr(mon, "_LcMonitorImpl__" + f) for f in fields] == [None] * len(fields)
    mon.CleanUpByOwnerRequest(PASS)
    assert reports.codes() == [] and m.rec.calls == []


def test_the_last_monitor_is_the_one_of_the_process():
    a, b = monitor(1).mon, monitor(2).mon
    dummy = _LcDynamicTLB._dtlb
    for link in (_LcDynamicTLB._LcDynamicTLB__sgltn, _LcCeaseTLB._LcCeaseTLB__sgltn, a._LcMonitorImpl__theLcMon):
        assert link is b
    a.CleanUpByOwnerRequest(1)                     # changes nothing of B's
    assert (_LcDynamicTLB._LcDynamicTLB__sgltn, _LcDynamicTLB._dtlb, b._LcMonitorImpl__theLcMon) == (b, dummy, b)
    b.CleanUpByOwnerRequest(2)
    assert (_LcDynamicTLB._LcDynamicTLB__sgltn, _LcCeaseTLB._LcCeaseTLB__sgltn, _LcDynamicTLB._dtlb,
            b._LcMonitorImpl__theLcMon) == (None, None, None, None)


def test_the_clean_up_leaves_records_cleaned_up_already_alone():
    mon = monitor().mon
    _, first = file(mon, 7)
    _, second = file(mon, 8)
    first.CleanUp()
    mon.CleanUpByOwnerRequest(PASS)
    assert not first.isValid and not second.isValid and mon._LcMonitorImpl__tt is None


# ---- coordinated shutdown -----------------------------------------------------------------

def act(mon, op):
    name, *arg = op
    {"arm": lambda: mon._ActivateCsdsByMR(*arg), "disarm": lambda: mon._LcMonitorImpl__DeactivateCsdsByMR(),
     "enable": lambda: mon._EnableCoordinatedShutdown(*arg), "stop": lambda: mon._StopCoordinatedShutdown(*arg),
     "phase": lambda: mon._HMDivCD(*arg), "gate": lambda: mon._OpenCoordinatedGate(*arg)}[name]()


ENABLED = dict(bFwssmExpired_=True, bCsdsEnabled_=True)
BY, MODE, RUN = F.ebfCoordSDByMR, F.ebfCoordSDMode, F.ebfCoordSDRunning
ARMED, RUNNING_MR = [("arm", 50)], [("arm", 50), ("enable",)]
RUNNING_GUARD = [("enable", False)]

# (before, action, mask, managed, phase, period, run-state updates of the action, history)
TRANSITIONS = {
    "arm": ([], ("arm", 50), BY, False, None, 50, [], []),
    "arm again": (ARMED, ("arm", 100), BY, False, None, 100, [], []),
    "disarm": (ARMED, ("arm", None), F.ebfIdle, False, None, 50, [], []),
    "disarm idle": ([], ("disarm",), F.ebfIdle, False, None, None, [], []),
    "enable armed": (ARMED, ("enable",), BY | MODE | RUN, True, R.eRPreShutdown, 50,
                     [dict(ENABLED, sdPhase_=R.eRPreShutdown, bSDByMR=True)], [RV.eShutdownPhase]),
    "enable armed, declined": (ARMED, ("enable", False), MODE | RUN, False, R.eRPreShutdown, 50,
                               [dict(ENABLED, sdPhase_=R.eRPreShutdown, bSDByMR=False)], [RV.eShutdownPhase]),
    "enable idle": ([], ("enable", True), MODE | RUN, False, R.eRPreShutdown, None,
                    [dict(ENABLED, sdPhase_=R.eRPreShutdown, bSDByMR=False)], [RV.eShutdownPhase]),
    "phase kept through enabling": ([("phase", R.eRShutdown)], ("enable",), MODE | RUN, False, R.eRShutdown, None,
                                    [dict(ENABLED, sdPhase_=R.eRShutdown, bSDByMR=False)], [RV.eShutdownPhase]),
    "enable again": (RUNNING_MR, ("enable", False), BY | MODE | RUN, True, R.eRPreShutdown, 50, [],
                     [RV.eShutdownPhase]),
    "new phase": (RUNNING_MR, ("phase", R.eRShutdown), BY | MODE | RUN, True, R.eRShutdown, 50,
                  [dict(sdPhase_=R.eRShutdown, bSDByMR=True)], [RV.eShutdownPhase]),
    "same phase": (RUNNING_MR, ("phase", R.eRPreShutdown), BY | MODE | RUN, True, R.eRPreShutdown, 50, [],
                   [RV.eShutdownPhase]),
    "stop": (RUNNING_GUARD, ("stop",), MODE, False, R.eRPreShutdown, None, [dict(bCsdsStopped_=True)],
             [RV.eShutdownPhase, RV.eShutdownPassed]),
    "stop on an unexpected error": (RUNNING_GUARD, ("stop", True), MODE, False, R.eRPreShutdown, None,
                                    [dict(bCsdsStopped_=True)], [RV.eShutdownPhase]),
    "stop again": (RUNNING_GUARD + [("stop", True)], ("stop",), MODE, False, R.eRPreShutdown, None, [],
                   [RV.eShutdownPhase]),
    "enable after the stop": (RUNNING_GUARD + [("stop",)], ("enable",), MODE, False, R.eRPreShutdown, None, [],
                              [RV.eShutdownPhase, RV.eShutdownPassed]),
    "stop idle": ([], ("stop",), F.ebfIdle, False, None, None, [], []),
    "gate out of order": ([], ("gate", F.ebfShutdownGate), F.ebfShutdownGate, False, None, None, [], []),
    "gate twice": ([("gate", F.ebfCeasingGate)], ("gate", F.ebfCeasingGate), F.ebfCeasingGate, False, None, None,
                   [], []),
    "arm when stopped": (RUNNING_MR + [("stop",)], ("arm", 60), BY | MODE, True, R.eRPreShutdown, 60, [],
                         [RV.eShutdownPhase, RV.eShutdownPassed]),
}


@pytest.mark.parametrize("before,action,mask,managed,phase,period,calls,history", TRANSITIONS.values(),
                         ids=TRANSITIONS.keys())
def test_coordinated_shutdown_transitions(reports, before, action, mask, managed, phase, period, calls, history):
    m = monitor()
    mon = m.mon
    for op in before:
        act(mon, op)
    m.rec.calls.clear()
    act(mon, action)
    assert (mon._LcMonitorImpl__m, mon._isCsdsManagedByMR, mon._hpDivAC, mon._lcMonRunPhaseFreqMS) == \
        (mask, managed, phase, period)
    assert (mon._isCsdsIdle, mon._isCsdsEnabled, mon._isCsdsRunning, mon._isCsdsByMR) == \
        (mask == 0, bool(mask & MODE), bool(mask & RUN), bool(mask & BY))
    assert m.rec.calls == calls and phases(m.hist) == history and reports.codes() == []


def test_the_state_mutex_is_free_after_a_second_enabling():
    mon = monitor().mon
    mon._EnableCoordinatedShutdown()
    mon._EnableCoordinatedShutdown()
    ma = mon._LcMonitorImpl__ma

    def take(_=None):
        return ma.TakeNowait() and ma.Give()

    assert Worker(take).join() is True


def test_a_cleaned_up_monitor_changes_nothing_but_keeps_a_new_period():
    m = monitor()
    mon = m.mon
    mon.CleanUpByOwnerRequest(PASS)
    for op in (("enable",), ("phase", R.eRShutdown), ("gate", F.ebfCeasingGate), ("stop",), ("arm", 70)):
        act(mon, op)
    assert m.rec.calls == [] and phases(m.hist) == [] and mon._isCsdsIdle is False
    assert (mon._lcMonRunPhaseFreqMS, mon._LcMonitorImpl__ts) == (70, 70)


def test_enabling_asks_the_queries_of_a_python_subclass():
    class Scripted(_LcMonitorImpl):
        _isCsdsByMR = property(lambda s: True)

    rec = RunState()
    mon = Scripted(PASS, rec, None)
    mon._EnableCoordinatedShutdown()
    assert mon._isCsdsManagedByMR and rec.calls == [dict(ENABLED, sdPhase_=R.eRPreShutdown, bSDByMR=True)]


def test_a_gate_flag_of_another_kind_leaves_the_mask_as_it_was(reports):
    mon = monitor().mon
    mon._OpenCoordinatedGate(F.ebfCeasingGate)
    mon._OpenCoordinatedGate(_ELcCeaseGateFlag.ebfShutdownGate)
    assert reports.codes() == ["FE_00424", "FE_00425"]
    assert mon._LcMonitorImpl__m is F.ebfCeasingGate and not mon._isCsdsShutdownGateOpened
    mon._OpenCoordinatedGate(F.ebfShutdownGate)
    assert mon._isCsdsShutdownGateOpened
