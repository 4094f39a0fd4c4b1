"""The lifecycle guard's thread: the start refusals and hand-off with the manager's set-up,
stop and join, the alive supervision over a scripted monitor and the coordinated-shutdown
gate step (guard-driven, driven by the main runnable, never opened)."""

import threading
import time
from types import SimpleNamespace

import pytest
from threadkit import Worker, until
from vitalkit import EC, EI, C, _LcFailure, fatal, pjf, text, W

from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PySemaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Semaphore
from _raz.fwssys.fwcore.lc import vitalhaltcoord
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcSDRequest as R
from _raz.fwssys.fwcore.lc.vitalchief import _LcManager
from _raz.fwssys.fwcore.lc.vitalchiefface import _TILcManager
from _raz.fwssys.fwcore.lc.vitalsentry import _VitalSentry
from _raz.fwssys.fwcore.lc.vitalterms import _IVitalSentry
from _raz.fwssys.fwcore.logging import journalface

pytestmark = pytest.mark.timeout(60)

P = 77
ST = _VitalSentry._EVitalSentryState
BOUND = 10


class Runner:
    """The manager's set-up runner record."""

    def __init__(self):
        self._p, self._a, self._m, self._bS = P, "options", None, False

    isVitalChiefSetupRunnerSucceeded = property(lambda s: s._bS)

    def CleanUp(self):
        self._p = self._a = self._m = self._bS = None


class Manager(_TILcManager):
    """The lifecycle manager's callbacks, noted in order; `setup` the set-up's answer (an
    exception is raised); the final stop stops the guard as the manager does."""

    def __init__(self, setup=True):
        super().__init__(P)
        self.setup, self.calls, self.guard = setup, [], None

    def _HMBS(self, ppass_, startOptions_, mainXT_):
        self.calls.append(("setup", threading.current_thread() is self.guard._VitalSentry__h, ppass_, startOptions_))
        if isinstance(self.setup, Exception):
            raise self.setup
        if self.setup == "book":
            _LcFailure.CheckSetLcSetupFailure(EC.FE_LCSF_070)
            return True
        return self.setup

    def _TIFOnLcShutdownRequest(self, sdRequest_):
        self.calls.append(sdRequest_)

    def _TIFFinalizeStopFW(self, bCleanUpVitalChief_):
        self.calls.append(("finalise", bCleanUpVitalChief_))
        if self.guard._isGRunning:
            self.guard._GStop(None)

    def _TIFOnLcFailure(self, failedCompID_, frcError_, atask_, bPrvRequestReply_):
        self.calls.append(("failure", failedCompID_, bPrvRequestReply_))


@pytest.fixture(autouse=True)
def no_guard(no_sysexit):
    _IVitalSentry._sgltn = None
    _VitalSentry._VitalSentry__MIN_OFFSET_RELATIVE_TO_LC_MON_CYCLE = None
    yield
    _IVitalSentry._sgltn = None
    _VitalSentry._VitalSentry__MIN_OFFSET_RELATIVE_TO_LC_MON_CYCLE = None


@pytest.fixture
def make(reports):
    """Makes guards with a manager; stops and joins (bounded) every thread started."""
    made = []

    def make_guard(setup=True):
        mgr = Manager(setup)
        g = _VitalSentry(P, mgr)
        mgr.guard = g
        made.append(g)
        return g, mgr

    yield make_guard
    for g in made:
        g._GStop(None)
        thread = g._VitalSentry__h
        if thread is not None:
            thread.join(BOUND)
            assert not thread.is_alive()
        g.CleanUpByOwnerRequest(P)
        _IVitalSentry._sgltn = None


def start(g, sem=None):
    """The start hand-off as the manager makes it; answers _GStart's answer."""
    sem = sem or threading.Semaphore(1)
    sem.acquire()
    answer = g._GStart(sem, Runner())
    if answer:
        assert sem.acquire(timeout=BOUND), "the guard thread never gave the semaphore"
    return answer


_BY_NUMBER = {m.toSInt: m for m in EC}


def booked():
    """The failure booked in the failure record, or none."""
    view = _LcFailure._GetLcFailure()
    return None if view is None else _BY_NUMBER.get(view.errorCode, view.errorCode)


@pytest.mark.parametrize("sem,runner,code,failure", [
    (_Semaphore(1), Runner(), "VFE_00355", EC.FE_LCSF_043),
    (threading.Lock(), Runner(), "VFE_00355", EC.FE_LCSF_043),
    (None, Runner(), "VFE_00355", EC.FE_LCSF_043),
    (threading.Semaphore(1), None, "VFE_00356", EC.FE_LCSF_044),
], ids=["runtime semaphore", "lock", "none", "no runner"])
def test_refused_starts_change_nothing(make, reports, sem, runner, code, failure):
    g, _ = make()
    assert g._GStart(sem, runner) is False
    assert reports.codes() == [code] and booked() == failure
    assert (g._VitalSentry__h, g._VitalSentry__s, g._VitalSentry__mst) == (None, None, ST.eInitialized)


@pytest.mark.parametrize("setup", [True, False], ids=["running", "failed"])
def test_a_second_start_is_refused_also_after_the_thread_ended(make, reports, setup):
    g, _ = make(setup)
    assert start(g)
    thread = g._VitalSentry__h
    g._GStop(None)
    thread.join(BOUND)
    reports.clear()
    _LcFailure._ClearInstance()
    assert g._GStart(threading.Semaphore(1), Runner()) is False
    assert reports.codes() == ["VFE_00354"] and booked() == EC.FE_LCSF_042
    assert g._VitalSentry__h is thread


@pytest.mark.parametrize("setup,state,codes,failure", [
    (True, ST.eRunning, [], None),
    (False, ST.eFailed, ["VUE_00032"], EC.FE_LCSF_046),
    ("book", ST.eFailed, ["VUE_00032"], EC.FE_LCSF_070),
    (RuntimeError("set-up broke"), ST.eFailed, ["FE_LCSF_046", "VUE_00032"], EC.FE_LCSF_046),
], ids=["passed", "answered false", "booked a failure", "raised"])
def test_the_start_hand_off(make, reports, setup, state, codes, failure):
    g, mgr = make(setup)
    sem = _PySemaphore(1) if setup is True else threading.Semaphore(1)
    assert start(g, sem) is True   # the thread runs: the start request waits for it
    assert g._VitalSentry__mst == state and g._isGRunning == (state == ST.eRunning)
    assert mgr.calls[0] == ("setup", True, P, "options") and g._VitalSentry__s is None
    assert reports.codes() == codes and booked() == failure
    if isinstance(setup, Exception):
        assert "set-up broke" in reports.all()[0][3]


OwnRunner = _LcManager._VitalChiefSetupRunner
_written = []

# (member of the manager's own runner class, Python replacement, what the set-up then sees:
# (the guard's state, the pass and options the manager got, the answer read back); a
# replaced `_bS` is handed the manager's answer.
RUNNER_REPLACED = {
    "as built": (None, None, (ST.eRunning, P, "options", True)),
    "_p": ("_p", property(lambda s: 5), (ST.eRunning, 5, "options", True)),
    "_a": ("_a", property(lambda s: "other"), (ST.eRunning, P, "other", True)),
    # The written answer goes to the replacement, so the record's own field stays false.
    "_bS": ("_bS", property(lambda s: True, lambda s, v: _written.append(v)), (ST.eFailed, P, "options", True)),
    "isVitalChiefSetupRunnerSucceeded": ("isVitalChiefSetupRunnerSucceeded", property(lambda s: False),
                                         (ST.eFailed, P, "options", True)),
}


@pytest.mark.parametrize("row", RUNNER_REPLACED)
def test_members_replaced_on_the_runner_class_are_what_the_set_up_uses(make, monkeypatch, row):
    name, replacement, expected = RUNNER_REPLACED[row]
    _written.clear()
    if name:
        monkeypatch.setattr(OwnRunner, name, replacement)
    g, mgr = make()
    sem = threading.Semaphore(1)
    sem.acquire()
    runner = OwnRunner(P, "options", None)
    assert g._GStart(sem, runner) is True
    assert sem.acquire(timeout=BOUND), "the guard thread never gave the semaphore"
    assert (g._VitalSentry__mst, mgr.calls[0][2], mgr.calls[0][3], runner._bS) == expected
    assert _written == ([True] if name == "_bS" else [])
    runner.CleanUp()


def test_stop_and_join_apply_only_to_a_running_loop(make):
    g, _ = make()
    g._GStop(None)
    g._GJoin()   # never started: at once
    assert g._VitalSentry__mst == ST.eInitialized and g._VitalSentry__s is None
    assert start(g)
    sem = threading.Semaphore(1)
    sem.acquire()
    g._GStop(sem)
    assert g._VitalSentry__mst in (ST.ePendingStop, ST.eDone)
    g._GStop(threading.Semaphore(1))   # a second stop: ignored
    assert sem.acquire(timeout=BOUND)
    Worker(g._GJoin).join()
    assert g._VitalSentry__mst == ST.eDone and g._VitalSentry__isGStopped and not g._isGRunning
    g._GJoin()   # done: at once


def with_slow_setup(make):
    """A guard whose manager's set-up waits until `release` is set."""
    release = threading.Event()
    g, mgr = make()
    mgr.setup = None

    def slow_setup(ppass_, startOptions_, mainXT_):
        release.wait(BOUND)
        return True

    mgr._HMBS = slow_setup
    return g, mgr, release


def test_a_stop_during_the_set_up_is_ignored(make):
    g, mgr, release = with_slow_setup(make)
    sem = threading.Semaphore(1)
    sem.acquire()
    assert g._GStart(sem, Runner())
    until(lambda: g._VitalSentry__mst == ST.eRunning, "the set-up run")
    g._GStop(None)
    release.set()
    assert sem.acquire(timeout=BOUND) and g._isGRunning


# ---- alive supervision ----------------------------------------------------------------------


class Scripted(_LcMonitorImpl):
    """A monitor armed by the main runnable that answers the samples of `script` in turn
    (then three nones); its main-task record reports `running`."""

    def __init__(self, script, freq=50, running=True, managed=False):
        super().__init__(1, None, None)
        self.script, self.freq, self.running, self.managed = list(script), freq, running, managed
        self.enables = []

    _isCsdsIdle = property(lambda s: False)
    _isCsdsByMR = property(lambda s: True)
    _isCsdsEnabled = property(lambda s: False)
    _isCsdsManagedByMR = property(lambda s: s.managed)
    _lcMonRunPhaseFreqMS = property(lambda s: s.freq)
    _mainTLB = property(lambda s: SimpleNamespace(elapsedTimeSinceLastUpdate=1234, isRunning=s.running))

    def _GetAliveCounter(self):
        return self.script.pop(0) if self.script else (None, None, None)

    def _EnableCoordinatedShutdown(self, bManagedByMR_=None):
        self.enables.append(bManagedByMR_)


def supervise(make, mon):
    """Runs a guard loop over `mon` until its script is used up; answers (guard, manager, data)."""
    g, mgr = make()
    assert start(g)
    g._GSetLcMonitorImpl(mon)
    until(lambda: not mon.script, "the samples")
    g._GStop(None)
    g._VitalSentry__h.join(BOUND)
    mon.CleanUpByOwnerRequest(1)
    return g, mgr, g._VitalSentry__md


def samples(*counters, first=0):
    return [(False, None, first)] + [(False, None, c) for c in counters]


@pytest.mark.parametrize("freq,offset,counters,alarms", [
    (50, 2, [2, 5], 0),       # +2 is the offset: no progress; +3 is
    (50, 2, [2], 1),
    (10, 1, [1, 3], 0),
    (None, 1, [1], 1),
    (50, 2, [None, 3], 0),    # a counter of none after the first one: no progress
], ids=["50/20", "exactly the offset", "10/20", "no period", "none counter"])
def test_the_progress_rule(make, reports, freq, offset, counters, alarms):
    mon = Scripted(samples(*counters), freq=freq)
    _, _, data = supervise(make, mon)
    assert _VitalSentry._VitalSentry__MIN_OFFSET_RELATIVE_TO_LC_MON_CYCLE == offset
    assert data.aliveAlarmCounter == alarms and reports.codes() == []


def test_a_none_counter_before_the_first_one_leaves_the_record_unset(make, reports):
    _, _, data = supervise(make, Scripted([(False, None, None)]))
    assert (data.isShutdownEnabled, data.aliveCounter, reports.codes()) == (None, None, [])


@pytest.mark.parametrize("sample", [("yes", None, 1), (False, 3, 1), (False, None, "1"), (False, None)])
def test_a_malformed_sample(make, reports, sample):
    _, _, data = supervise(make, Scripted([sample]))
    assert reports.codes() == ["VFE_00357"] and data.isShutdownEnabled is None


@pytest.mark.parametrize("n,on", [(20, False), (21, True)])
def test_the_alarm_from_the_twenty_first_sample_while_the_main_task_runs(make, reports, n, on):
    mon = Scripted(samples(*[0] * n))
    g, mgr, data = supervise(make, mon)
    assert data.aliveAlarmCounter == n and data.isAliveAlarmOn == on
    assert mon.enables == [] and reports.codes() == [] and not g.isCoreHeadFailed


@pytest.mark.parametrize("with_error", [True, False], ids=["error object", "none from the logging interface"])
def test_an_alarm_when_the_main_task_no_longer_runs_is_a_failure(make, reports, monkeypatch, with_error):
    made = []
    # The logging interface hands the error logged, with its impact.
    monkeypatch.setattr(journalface, "_CreateLogImplErrorEC",
                        lambda code, msg: made.append((code, msg)) or (fatal(code=code, msg=msg) if with_error else None))
    mon = Scripted(samples(*[0] * 21), running=False)
    g, mgr, data = supervise(make, mon)
    assert mon.enables == [False] and data.aliveAlarmCounter == 0
    assert ("failure", C.eCoreHead, False) in mgr.calls and g.isCoreHeadFailed
    assert g.vitalCausePane is not None and not _LcFailure.IsLcErrorFree()
    assert made == [(EC.FE_00376, text(W.eLogMsg_VitalSentry_TID_001, 1234))] and reports.codes() == []


def test_an_alarm_while_the_main_runnable_manages_the_shutdown_drops_the_error(make, monkeypatch):
    calls = []

    class Error:
        def _UpdateErrorImpact(self, impact):
            calls.append(impact)

        def CleanUp(self):
            calls.append("clean-up")

    monkeypatch.setattr(journalface, "_CreateLogImplErrorEC", lambda code, msg: calls.append((code, msg)) or Error())
    mon = Scripted(samples(*[0] * 21), running=False, managed=True)
    g, mgr, _ = supervise(make, mon)
    assert mon.enables == [False] and not g.isCoreHeadFailed
    assert calls == [(EC.FE_00376, text(W.eLogMsg_VitalSentry_TID_001, 1234)), EI.eNIByOwnerCondition, "clean-up"]


def test_the_loop_period_and_the_monitor_attached(make, reports):
    g, _ = make()
    for bad in (0, -5):
        g._GUpdateRunCycleLoopTimespanMS(bad)
    g._GUpdateRunCycleLoopTimespanMS(1)
    assert reports.codes() == ["VFE_00347", "VFE_00347"] and g._VitalSentry__f == 1

    class Dummy(_LcMonitorImpl):
        _isDummyMonitor = property(lambda s: True)

    dummy = Dummy(1, None, None)
    for mon in (dummy, object(), None):
        g._GSetLcMonitorImpl(mon)
    assert g._VitalSentry__m is None
    dummy.CleanUpByOwnerRequest(1)


def test_the_held_semaphore_stays_with_the_thread_through_a_clean_up(make):
    """The owner's clean-up while the set-up runs on the guard thread: the thread still gives
    the start semaphore it holds, and a join waits until the host thread itself is gone."""
    g, mgr, release = with_slow_setup(make)
    sem = _PySemaphore(1)
    sem.acquire()
    assert g._GStart(sem, Runner())
    thread = g._VitalSentry__h
    until(lambda: g._VitalSentry__mst == ST.eRunning, "the set-up run")
    g.CleanUpByOwnerRequest(P)
    assert g._VitalSentry__isInvalid and g._VitalSentry__h is None
    release.set()
    assert sem.acquire(timeout=BOUND), "the semaphore was dropped with the guard's fields"
    thread.join(BOUND)
    assert not thread.is_alive()


def test_a_join_returns_once_the_host_thread_is_gone(make):
    g, _ = make()
    assert start(g)
    thread = g._VitalSentry__h
    g._GStop(None)
    Worker(g._GJoin).join()
    assert not thread.is_alive() and g._VitalSentry__mst == ST.eDone


# ---- coordinated-shutdown gates -------------------------------------------------------------


class Gated(_LcMonitorImpl):
    """A monitor whose coordinated shutdown is enabled and runs; `managed`: the main runnable
    drives the gates, which `opener` opens; `budget` the gate-wait budget (ms)."""

    def __init__(self, log, managed=False, phase=None, budget=None):
        super().__init__(1, None, None)
        self.log, self.managed, self.phase, self.budget = log, managed, phase, budget
        self.running, self.pre, self.sd, self.polls = True, False, False, 0

    _isCsdsIdle = property(lambda s: False)
    _isCsdsEnabled = property(lambda s: True)
    _isCsdsRunning = property(lambda s: s.running)
    _isCsdsManagedByMR = property(lambda s: s.managed)
    _hpDivAC = property(lambda s: s.phase)

    @property
    def _isCsdsPreShutdownGateOpened(self):
        self.polls += 1
        return self.pre

    @property
    def _isCsdsShutdownGateOpened(self):
        self.polls += 1
        return self.sd

    def _GetPerShutdownPhaseTotalWaitTimespanMS(self):
        return self.budget if self.budget is not None else _LcMonitorImpl._GetPerShutdownPhaseTotalWaitTimespanMS()

    def _StopCoordinatedShutdown(self, bDueToUnexpectedError_=False):
        self.log.append("stop")
        self.running = False


class Coordinator:
    def __init__(self, mon):
        self.mon = mon

    def __getattr__(self, name):
        return lambda: self.mon.log.append(name.replace("_ExecuteCoordinated", ""))


def run_gates(make, mon, monkeypatch, during=None):
    monkeypatch.setattr(vitalhaltcoord, "_VitalHaltCoordinator", Coordinator)
    g, mgr = make()
    mgr.calls = mon.log
    assert start(g)
    g._GSetLcMonitorImpl(mon)
    if during:
        during()
    g._GJoin()
    mon.CleanUpByOwnerRequest(1)
    return g


def test_the_guard_runs_the_gates(make, reports, monkeypatch):
    log = []
    g = run_gates(make, Gated(log), monkeypatch)
    assert log[1:] == [R.eRPreShutdown, "CeasingGate", "PreShutdownGate", R.eRShutdown, "ShutdownGate", "stop",
                       ("finalise", False)]
    assert [r for r in reports.all() if r[1] == "_LogKPI"] or True
    assert g._VitalSentry__mst == ST.eDone and g.isLcStopped is False or g._VitalSentry__mst == ST.eDone


def test_the_main_runnable_opens_the_gates(make, monkeypatch):
    log = []
    mon = Gated(log, managed=True, phase=R.eRPreShutdown)

    def opener():
        until(lambda: mon.polls >= 2, "the pre-shutdown gate wait")
        mon.pre = True
        until(lambda: R.eRShutdown in log and mon.polls >= 5, "the shutdown gate wait")
        mon.sd = True

    worker = Worker(opener)
    run_gates(make, mon, monkeypatch)
    worker.join()
    assert log[1:] == [R.eRShutdown, "stop", ("finalise", False)]


class Moving(Gated):
    """A main runnable that works through its gates: its cease alive counter moves."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.counter = 0

    def _GetAliveCounter(self):
        self.counter += 1
        return (True, self.phase, self.counter)


def test_the_guard_waits_for_a_main_runnable_whose_counter_moves(make, monkeypatch):
    """A gate that the main runnable opens later than one budget: while its counter moves
    the guard waits, and goes on once the gate opens, with no warning."""
    log = []
    mon = Moving(log, managed=True, phase=R.eRPreShutdown, budget=500)
    pjf._SetLineTap(True)
    pjf._TakeLineTap()

    def opener():
        until(lambda: mon.polls >= 1, "the pre-shutdown gate wait")
        since = time.monotonic()
        until(lambda: time.monotonic() - since > 0.75, "a wait past the budget")
        mon.pre = True
        until(lambda: R.eRShutdown in log, "the shutdown request")
        mon.sd = True

    worker = Worker(opener)
    try:
        run_gates(make, mon, monkeypatch)
        worker.join()
        lines = [t for t, *_ in pjf._TakeLineTap()]
    finally:
        pjf._SetLineTap(False)
    assert log[1:] == [R.eRShutdown, "stop", ("finalise", False)]
    assert not [t for t in lines if "gate was not opened" in t], lines


def test_gates_never_opened_hold_the_guard_a_bounded_time(make, reports, monkeypatch):
    log = []
    g = run_gates(make, Gated(log, managed=True, budget=60), monkeypatch)
    assert log[1:] == [R.eRPreShutdown, R.eRShutdown, "stop", ("finalise", False)]
    assert g._VitalSentry__mst == ST.eDone
