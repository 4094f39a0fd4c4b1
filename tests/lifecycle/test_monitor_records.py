"""The lifecycle monitor's records: filing and look-up with real task lifecycle records,
the calling thread's record, the sweep with its summary and clean-up list, and the alive
counter that the guard samples."""

import itertools
import time
from types import SimpleNamespace

import pytest
from monitorkit import CS, PASS, R, S, Card, Refusing, Task, _TlbSummary, badge, file, in_thread, monitor, phases
from threadkit import Worker

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.runvitality import _ERunVitality as RV, _RunVitalityHistory
from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcCeaseTLB, _LcDynamicTLB, _LcStaticTLB, _LcTLB


def test_one_record_per_task_and_the_main_record(reports):
    mon = monitor().mon
    _, rec = file(mon, 7)
    assert mon._CreateTLB(Task(), badge(7, name="other"), Card(), True) is rec
    _, head = file(mon, 8, head=True)
    assert mon._mainTLB is head and mon._LcMonitorImpl__mt is head
    file(mon, 9)
    assert mon._mainTLB is head
    _, later = file(mon, 10, head=True)
    assert mon._mainTLB is later and list(mon._LcMonitorImpl__tt) == [7, 8, 9, 10]
    assert mon._CreateTLB(Task(), Refusing(), Card(), False) is None
    assert reports.codes() == ["VFE_00420", "VFE_00418"] and 99 not in mon._LcMonitorImpl__tt
    reports.clear()
    md = _Mutex()
    first, second = mon._CreateCeaseTLB(7, md, True), mon._CreateCeaseTLB(7, md, False)
    assert (first.ceaseState, second.ceaseState, rec.lcCeaseTLB) == (CS.eEndingCease, CS.eRFTPrepareCeasing, second)
    _LcCeaseTLB._SetLcMonitorImpl(None)            # a new cease record is invalid now
    assert mon._CreateCeaseTLB(7, md, False) is None and rec.lcCeaseTLB is second
    assert reports.codes() == ["VFE_00419"]
    mon.CleanUpByOwnerRequest(PASS)
    assert mon._CreateTLB(Task(), badge(11), Card(), False) is None and mon._CreateCeaseTLB(7, md, False) is None


def cease_stub(state):
    if state is None:
        return None
    valid = state != "invalid"
    return SimpleNamespace(isValid=valid, ceaseState=CS.eNone if not valid else state, CleanUp=lambda: None)


CEASES = [None, "invalid", CS.eNone, CS.eEndingCease, CS.eRFTPrepareCeasing, CS.eShutdownPhase, CS.eDeceased]
STATES = [None, S.eRunning, S.ePendingStopRequest, S.eDone, S.eFailed]


@pytest.mark.parametrize("cease,state", itertools.product(CEASES, STATES))
def test_the_calling_thread_attached_to_the_framework(cease, state):
    mon = monitor().mon
    file(mon, 1, head=True)                        # another task's record, on no thread

    def on_task_thread(thread):
        _, rec = file(mon, 7, thread=thread, state=state)
        if cease is not None:
            rec._SetCeaseTLB(cease_stub(cease))
        return mon._GetCurrentTLB() is rec, mon._isCurThreadAttachedToFW

    found, attached = in_thread(on_task_thread)
    if cease not in (None, "invalid"):
        expected = cease not in (CS.eNone, CS.eDeceased)
    else:
        expected = state is not None and not state.isTerminated
    assert (found, attached) == (True, expected)
    assert (mon._GetCurrentTLB(), mon._isCurThreadAttachedToFW) == (None, False)   # this thread: no record


def test_the_first_record_filed_for_a_thread_is_the_current_one():
    mon = monitor().mon

    def on_thread(thread):
        _, first = file(mon, 7, thread=thread, state=S.eDone)
        file(mon, 8, thread=thread, state=S.eRunning)
        return mon._GetCurrentTLB() is first, mon._isCurThreadAttachedToFW

    assert in_thread(on_thread) == (True, False)
    mon.CleanUpByOwnerRequest(PASS)
    assert in_thread(lambda thread: (mon._GetCurrentTLB(), mon._isCurThreadAttachedToFW)) == (None, False)


# ---- the sweep --------------------------------------------------------------------------

class FreeCheckingTask(Task):
    """A task object whose clean-up checks that another thread can take the monitor's data
    mutex meanwhile."""

    def __init__(self, md):
        super().__init__()
        self.md, self.free = md, None

    def CleanUp(self):
        self.free = Worker(lambda: self.md.TakeNowait() and self.md.Give()).join()
        super().CleanUp()


def test_the_sweep_counts_drops_and_hands_over():
    mon = monitor().mon
    file(mon, 1, head=True, state=S.eRunning, run=5)   # never counted
    file(mon, 2, state=S.eRunning)
    file(mon, 3)                                       # no state yet: not running
    file(mon, 4, xtask=True, state=S.eRunning)
    ended = FreeCheckingTask(mon._LcMonitorImpl__md)
    mon._CreateTLB(ended, badge(5), Card(), True).lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone)
    file(mon, 6, state=S.eFailed)                      # an ended framework task: kept, not counted
    _, gone = file(mon, 7)
    _, done = file(mon, 8)
    gone.CleanUp()
    done.lcDynamicTLB._UpdateDynTLB(bCleanedUp_=True)
    s = _TlbSummary()
    s.lifeSignAlarmReport = "old"
    mon._Update(s)
    assert (s.numTasks, s.numXTasks, s.numRunningTasks, s.numRunningXTasks, s.lifeSignAlarmReport) == \
        (3, 1, 2, 1, None)
    assert list(mon._LcMonitorImpl__tt) == [1, 2, 3, 4, 5, 6] and not done.isValid
    assert [i.item for i in mon._LcMonitorImpl__gc._LcMonGC__ai] == [ended]
    for _ in range(10):
        mon._Update(s)
    assert ended.cleanups == 0 and s.unchangedCounter == 10
    mon._Update(None)                                  # the twelfth hand-over cleans the object up
    assert ended.cleanups == 1 and ended.free is True
    mon._Update(s)
    assert ended.cleanups == 1 and mon._LcMonitorImpl__gc._LcMonGC__ai == []


def test_records_dropped_between_others_leave_the_rest_in_order_and_found_by_id():
    mon = monitor().mon
    recs = {uid: file(mon, uid, state=S.eRunning)[1] for uid in range(1, 7)}
    recs[2].CleanUp()
    recs[5].lcDynamicTLB._UpdateDynTLB(bCleanedUp_=True)
    mon._Update(None)
    assert list(mon._LcMonitorImpl__tt) == [1, 3, 4, 6]
    # A kept record is the one filed for its id; a dropped id files a new record at the end.
    assert [mon._CreateTLB(Task(), badge(uid), Card(), False) is recs[uid] for uid in (1, 3, 4, 6)] == [True] * 4
    again = mon._CreateTLB(Task(), badge(2), Card(), False)
    assert again is not recs[2] and again.isValid and list(mon._LcMonitorImpl__tt) == [1, 3, 4, 6, 2]
    md = _Mutex()
    assert mon._CreateCeaseTLB(5, md, False) is None and mon._CreateCeaseTLB(4, md, False) is not None


def test_no_sweep_once_the_coordinated_shutdown_is_enabled():
    mon = monitor().mon
    file(mon, 2, state=S.eRunning)
    _, gone = file(mon, 3)
    s = _TlbSummary()
    mon._Update(s)
    gone.CleanUp()
    mon._EnableCoordinatedShutdown()
    file(mon, 4, xtask=True, state=S.eDone)
    mon._Update(s)
    assert (s.numTasks, s.unchangedCounter) == (2, 0) and list(mon._LcMonitorImpl__tt) == [2, 3, 4]
    assert mon._LcMonitorImpl__gc._LcMonGC__ai == []


def test_the_alive_counter():
    m = monitor()
    mon = m.mon
    none3 = (None, None, None)
    assert mon._GetAliveCounter() == none3             # no main record yet
    _, head = file(mon, 1, head=True)
    steps = [(lambda: None, (False, None, None)),
             (lambda: head.lcDynamicTLB._UpdateDynTLB(euRNumber_=3, tskState_=S.eRunning), (False, None, 3)),
             (lambda: mon._EnableCoordinatedShutdown(), (True, R.eRPreShutdown, 3)),
             (lambda: head.lcDynamicTLB._UpdateDynTLB(euRNumber_=4), (True, R.eRPreShutdown, 3)),
             (lambda: mon._CreateCeaseTLB(1, _Mutex(), False), (True, R.eRPreShutdown, 0)),
             (lambda: head.lcCeaseTLB.IncrementCeaseAliveCounter(), (True, R.eRPreShutdown, 1)),
             (lambda: head.CleanUp(), (True, R.eRPreShutdown, None))]
    for step, triple in steps:
        step()
        assert mon._GetAliveCounter() == triple
    mon.CleanUpByOwnerRequest(PASS)
    assert mon._GetAliveCounter() == none3


def test_a_dropped_main_record_gives_no_counter():
    mon = monitor().mon
    _, head = file(mon, 1, head=True, state=S.eRunning, run=2)
    head.CleanUp()
    mon._Update(None)
    assert 1 not in mon._LcMonitorImpl__tt and mon._GetAliveCounter() == (False, None, None)


# ---- sweeps over records that did not change ------------------------------------------------

QUIET_MS = 60_000   # a life-sign budget no sweep of these tests overruns


def file_timed(mon, uid, period=QUIET_MS, state=S.eRunning, xtask=False):
    """Files a task with a real timing card (period `period` ms, at most 20 ms a cycle: a
    life-sign budget of the period and 45 ms); answers (task, record)."""
    task = Task()
    rec = mon._CreateTLB(task, badge(uid), _JobTimeSheet(runPhaseFreqMS_=period, runPhaseMPTMS_=20), xtask)
    assert rec is not None and rec.lcStaticTLB.xCard._revisedPerLcMonCycleTotalProcTimespanMS == period + 45
    rec.lcDynamicTLB._UpdateDynTLB(tskState_=state)
    return task, rec


def counts(s):
    return s.numTasks, s.numRunningTasks, s.lifeSignAlarmReport


def test_quiet_sweeps_leave_the_records_as_walks_would():
    mon = monitor().mon
    recs = [file_timed(mon, uid)[1] for uid in (2, 3)]
    s = _TlbSummary()
    mon._Update(s)
    stops = [r.stopWatch.stopTimeTicksUS for r in recs]
    for _ in range(4):
        mon._Update(s)
    # Nothing changed: the records were not looked at, the summary still merged each time.
    assert [r.stopWatch.stopTimeTicksUS for r in recs] == stops
    assert counts(s) == (2, 2, None) and s.unchangedCounter == 4
    # The next walk brings the quiet sweeps in: one unchanged alarm update per sweep.
    recs[0].lcDynamicTLB._UpdateDynTLB(tskState_=S.eProcessingStopped)
    mon._Update(s)
    assert counts(s) == (2, 1, None) and s.unchangedCounter == 0
    for r in recs:
        alarm = r._LcTLB__as
        assert (alarm._lsAlarmCounter, alarm._lsAlarmToggleCounter, alarm._isLSAlarmChanged) == (0, 6, False)
        assert r.stopWatch.stopTimeTicksUS > stops[0]


def test_a_walk_measures_every_record_at_one_tick():
    """However long a walk takes, its records are measured at one tick: from the end of the
    sweep before it, so the monitor's own walks add to no task's life-sign span."""
    mon = monitor().mon
    recs = [file_timed(mon, uid)[1] for uid in range(2, 202)]
    s = _TlbSummary()
    mon._Update(s)
    first = {r.stopWatch.stopTimeTicksUS for r in recs}
    recs[0].lcDynamicTLB._UpdateDynTLB(tskState_=S.eProcessingStopped)  # a change: the next sweep walks
    mon._Update(s)
    second = {r.stopWatch.stopTimeTicksUS for r in recs}
    assert len(first) == len(second) == 1 and second.pop() > first.pop()
    assert all(r._LcTLB__as._lsAlarmCounter == 0 for r in recs)


def retime(mon, rec):
    rec.lcStaticTLB.xCard.runPhaseFreqMS = 20
    time.sleep(0.2)


# A change after quiet sweeps, and what the next sweep must make of it.
CHANGES = {
    "a task runs": (lambda mon, rec: rec.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning),
                    lambda mon, s, task, rec: counts(s) == (2, 2, None)),
    "a task ends": (lambda mon, rec: rec.lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone),
                    lambda mon, s, task, rec: counts(s) == (1, 1, None) and
                    [i.item for i in mon._LcMonitorImpl__gc._LcMonGC__ai] == [task]),
    "a record is cleaned up": (lambda mon, rec: rec.CleanUp(),
                               lambda mon, s, task, rec: counts(s) == (1, 1, None) and
                               list(mon._LcMonitorImpl__tt) == [2]),
    "a task is filed": (lambda mon, rec: file_timed(mon, 4),
                        lambda mon, s, task, rec: counts(s) == (3, 3, None)),
    "a card's budget shrinks": (retime,
                                lambda mon, s, task, rec: rec._LcTLB__as._lsAlarmCounter == 1 and
                                rec._LcTLB__as._TlbAlarmStatus__d > 2),
}


@pytest.mark.parametrize("change", CHANGES)
def test_the_sweep_after_quiet_ones_sees_a_change(change):
    make, seen = CHANGES[change]
    mon = monitor().mon
    file_timed(mon, 2)
    task, rec = file_timed(mon, 3, state=S.ePendingRun if change == "a task runs" else S.eRunning, xtask=True)
    s = _TlbSummary()
    for _ in range(3):
        mon._Update(s)
    make(mon, rec)
    mon._Update(s)
    assert seen(mon, s, task, rec)


def test_a_late_sweep_still_finds_the_overrun():
    mon = monitor().mon
    _, rec = file_timed(mon, 2, period=20)
    s = _TlbSummary()
    mon._Update(s)
    time.sleep(0.2)
    mon._Update(s)
    alarm = rec._LcTLB__as
    assert alarm._lsAlarmCounter == 1 and alarm._TlbAlarmStatus__d > 2


def test_a_first_check_after_quiet_sweeps_spans_from_the_records_start():
    # A task without a state yet is not checked; its first check, once it runs, measures
    # from its record's start, skipped sweeps or not.
    mon = monitor().mon
    file_timed(mon, 2)
    _, late = file_timed(mon, 3, period=20, state=None)
    s = _TlbSummary()
    mon._Update(s)
    time.sleep(0.2)
    mon._Update(s)
    late.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning)
    mon._Update(s)
    assert late._LcTLB__as._lsAlarmCounter == 1


# ---- records a task files without asking for them ---------------------------------------

def test_a_task_record_is_made_in_cpp_and_shown_when_python_reads_it():
    # A task files its record through the dynamic record class and keeps only the dynamic
    # record: the monitor's record gets a Python object only when Python reads it, and then
    # answers as a record read all along would, at each state.
    mon = monitor().mon
    task = Task()
    dyn = _LcDynamicTLB._CreateTLB(task, badge(7), Card(), True)
    assert dyn is not None and dyn.isValid and mon._LcMonitorImpl__shown == []
    s = _TlbSummary()
    looks = []
    for state in (None, S.eRunning, S.eDone):
        if state is not None:
            dyn._UpdateDynTLB(tskState_=state)
        mon._Update(s)
        assert mon._LcMonitorImpl__shown == []          # the sweep asked in C++
        rec = mon._LcMonitorImpl__tt[7]
        assert mon._LcMonitorImpl__shown == [7] and rec.lcDynamicTLB is dyn and rec._taskInstance is task
        looks.append((rec.isValid, rec.isRunning, rec.isTerminated, rec.isTerminatedAfterStart, s.numTasks,
                      s.numRunningXTasks))
        assert mon._CreateTLB(Task(), badge(7), Card(), True) is rec   # the one filed
        del rec
        assert mon._LcMonitorImpl__shown == []
    assert looks == [(True, False, True, False, 1, 0), (True, True, False, False, 1, 1),
                     (True, False, True, True, 0, 0)]
    dyn._UpdateDynTLB(bCleanedUp_=True)
    mon._Update(s)                                      # dropped and cleaned up in C++
    assert list(mon._LcMonitorImpl__tt) == [] and not dyn.isValid and dyn.lcStaticTLB is None


def test_a_stuck_task_whose_record_python_never_read_is_still_found():
    mon = monitor().mon
    dyn = _LcDynamicTLB._CreateTLB(Task(), badge(2), _JobTimeSheet(runPhaseFreqMS_=20, runPhaseMPTMS_=20), False)
    dyn._UpdateDynTLB(tskState_=S.eRunning)
    s = _TlbSummary()
    mon._Update(s)
    time.sleep(0.2)
    mon._Update(s)
    assert mon._LcMonitorImpl__shown == []
    alarm = mon._LcMonitorImpl__tt[2]._LcTLB__as
    assert alarm._lsAlarmCounter == 1 and alarm._TlbAlarmStatus__d > 2


# ---- members the monitor reaches in C++, replaced in Python ---------------------------------

def _attached(cease, state=S.eRunning):
    """Whether a task thread whose record is in `state` (and, with `cease`, ceasing) counts
    as attached to the framework."""
    mon = monitor().mon

    def on_task_thread(thread):
        file(mon, 7, thread=thread, state=state)
        if cease:
            mon._CreateCeaseTLB(7, _Mutex(), False)
        return mon._isCurThreadAttachedToFW

    return in_thread(on_task_thread)


def _main_record_of_a_plain_task():
    mon = monitor().mon
    return file(mon, 7)[1] is mon._mainTLB


def _alive_counter():
    mon = monitor().mon
    file(mon, 1, head=True, run=3, state=S.eRunning)
    return mon._GetAliveCounter()[2]


def _current_record_here():
    mon = monitor().mon
    return file(mon, 7)[1] is mon._GetCurrentTLB()


def _current_record_on_its_thread():
    mon = monitor().mon
    return in_thread(lambda thread: file(mon, 7, thread=thread)[1] is mon._GetCurrentTLB())


def _static_copies():
    """What a new static record keeps of a badge and a timing card: their copies' name and span."""
    stat = _LcStaticTLB(badge(7), _JobTimeSheet(runPhaseFreqMS_=100, runPhaseMPTMS_=20), False)
    return stat.jobEmblem.dtaskName, stat.xCard._revisedPerLcMonCycleTotalProcTimespanMS


CLEANED = []


def _copies_cleaned_up():
    """The classes of the static record's copies whose clean-up a replacement on the class took."""
    CLEANED.clear()
    _LcStaticTLB(badge(7), _JobTimeSheet(runPhaseFreqMS_=100, runPhaseMPTMS_=20), False).CleanUp()
    return list(CLEANED)


def _static_cleaned_up_with_its_record():
    CLEANED.clear()
    monitor().mon._CreateTLB(Task(), badge(7), Card(), False).CleanUp()
    return list(CLEANED)


def _record_texts():
    """Whether the texts of a record and its dynamic and cease parts name the task T7."""
    mon = monitor().mon
    rec = file(mon, 7)[1]
    mon._CreateCeaseTLB(7, _Mutex(), False)
    return ["T7" in str(t._ToString()) for t in (rec, rec.lcDynamicTLB, rec.lcCeaseTLB)]


def _ceasing_record():
    mon = monitor().mon
    rec = file(mon, 7)[1]
    mon._CreateCeaseTLB(7, _Mutex(), False)
    return rec


def _shutdown_phases():
    m = monitor()
    m.mon._EnableCoordinatedShutdown()
    return phases(m.hist)


def _record_ended_with_the_monitor():
    mon = monitor().mon
    rec = mon._CreateTLB(Task(), badge(7), Card(), False)
    mon.CleanUpByOwnerRequest(PASS)
    return rec.lcStaticTLB is None


def _filed_by_a_task():
    """What a task gets when it files its record through the dynamic record class."""
    monitor()
    dyn = _LcDynamicTLB._CreateTLB(Task(), badge(7), Card(), False)
    return dyn if dyn is None or isinstance(dyn, str) else type(dyn).__name__


def _record_dropped_by_the_sweep():
    """The clean-ups a replacement on the class took when the sweep dropped a task's record."""
    CLEANED.clear()
    mon = monitor().mon
    _LcDynamicTLB._CreateTLB(Task(), badge(7), Card(), False)._UpdateDynTLB(bCleanedUp_=True)
    mon._Update(None)
    return list(CLEANED), list(mon._LcMonitorImpl__tt)


# (class, member, Python replacement, probe, answer as built, answer replaced)
REPLACED = {
    "history _AddExecutionState": (_RunVitalityHistory, "_AddExecutionState", lambda s, *a, **k: None,
                                   _shutdown_phases, [RV.eShutdownPhase], []),
    "record isValid at the clean-up": (_LcTLB, "isValid", property(lambda s: False), _record_ended_with_the_monitor,
                                       True, False),
    "record CleanUp": (_LcTLB, "CleanUp", lambda s: None, _record_ended_with_the_monitor, True, False),
    "record CleanUp in the sweep": (_LcTLB, "CleanUp", lambda s: CLEANED.append("record"),
                                    _record_dropped_by_the_sweep, ([], []), (["record"], [])),
    "record lcDynamicTLB": (_LcTLB, "lcDynamicTLB", property(lambda s: "replaced"), _filed_by_a_task,
                            "_LcDynamicTLB", "replaced"),
    "monitor _CreateTLB": (_LcMonitorImpl, "_CreateTLB", lambda s, *a: None, _filed_by_a_task, "_LcDynamicTLB",
                           None),
    "badge _Clone": (_JobEmblem, "_Clone", lambda s: badge(8), _static_copies, ("T7", 145), ("T8", 145)),
    "card _Clone": (_JobTimeSheet, "_Clone", lambda s, *a, **k: Card(7), _static_copies, ("T7", 145), ("T7", 7)),
    "badge CleanUp": (_JobEmblem, "CleanUp", lambda s: CLEANED.append("badge"), _copies_cleaned_up, [], ["badge"]),
    "card CleanUp": (_JobTimeSheet, "CleanUp", lambda s: CLEANED.append("card"), _copies_cleaned_up, [], ["card"]),
    "static part CleanUp": (_LcStaticTLB, "CleanUp", lambda s: CLEANED.append("static"),
                            _static_cleaned_up_with_its_record, [], ["static"]),
    "badge dtaskName": (_JobEmblem, "dtaskName", property(lambda s: "renamed"), _record_texts, [True] * 3,
                        [False] * 3),
    "static part jobEmblem": (_LcStaticTLB, "jobEmblem", property(lambda s: badge(9)), _record_texts, [True] * 3,
                              [False] * 3),
    "cease record ceaseAliveCounter": (_LcCeaseTLB, "ceaseAliveCounter", property(lambda s: 5),
                                       lambda: _ceasing_record().ceaseAliveCounter, 0, 5),
    "cease record updateTime": (_LcCeaseTLB, "updateTime", property(lambda s: "then"),
                                lambda: _ceasing_record().updateTime == "then", False, True),
    "monitor shutdown gate": (_LcMonitorImpl, "_isCsdsShutdownGateOpened", property(lambda s: True),
                              lambda: _ceasing_record().lcCeaseTLB._isCsdsShutdownGateOpened, False, True),
    "badge isCoreHead": (_JobEmblem, "isCoreHead", property(lambda s: True), _main_record_of_a_plain_task, False, True),
    "badge threadUID": (_JobEmblem, "threadUID",
                        property(lambda s: _JobKit.GetPyThreadUID(_JobKit.GetCurPyThread())),
                        _current_record_here, False, True),
    "static part isValid": (_LcStaticTLB, "isValid", property(lambda s: False), _current_record_on_its_thread,
                            True, False),
    "record aliveCounter": (_LcTLB, "aliveCounter", property(lambda s: 42), _alive_counter, 3, 42),
    "dynamic part jobCondition": (_LcDynamicTLB, "jobCondition", property(lambda s: S.eDone),
                                  lambda: _attached(False), True, False),
    "dynamic part isValid": (_LcDynamicTLB, "isValid", property(lambda s: False), lambda: _attached(False),
                             True, False),
    "cease record ceaseState": (_LcCeaseTLB, "ceaseState", property(lambda s: CS.eDeceased),
                                lambda: _attached(True), True, False),
    "cease record isValid": (_LcCeaseTLB, "isValid", property(lambda s: False),
                             lambda: _attached(True, S.eDone), True, False),
}


@pytest.mark.parametrize("row", REPLACED)
def test_a_member_replaced_in_python_is_what_the_monitor_asks(row, monkeypatch):
    cls, name, replacement, probe, built, replaced = REPLACED[row]
    assert probe() == built
    monkeypatch.setattr(cls, name, replacement)
    assert probe() == replaced
