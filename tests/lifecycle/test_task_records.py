"""The lifecycle monitor's task records: the static record, the task lifecycle record with
its life-sign check and alarm status, the cease record's state table and a clean-up that
races a query, and the monitor's record table with its link to the record classes."""

import datetime
import threading
import time
from types import SimpleNamespace

import pytest
from brokerkit import WAIT, Job, on_thread
from monitorkit import PASS, Card, Refusing, RunState, Task

from _raz.fwssys.fwcore.base.clocktools import _ClockTools, _StopWatch
from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.runvitality import _RunVitalityHistory
from _raz.fwssys.fwcore.lc.vitalwatchboard import (_ELcCeaseTLBState, _LcCeaseTLB, _LcDummyDynamicTLB,
                                                   _LcDynamicTLB, _LcStaticTLB, _LcTLB, _TlbAlarmStatus)

S = _JobCondition._EState
CS = _ELcCeaseTLBState


def badge(uid=7, name="T7", kind=_ETaskType.eCoreJob):
    return _JobEmblem(taskName_=name, taskID_=uid, taskType_=kind)


@pytest.fixture
def monitor():
    mon = _LcMonitorImpl(1, None, None)
    yield mon
    mon.CleanUpByOwnerRequest(1)


# ---- static record ------------------------------------------------------------------------

def test_static_record_keeps_copies(reports):
    b, card = badge(), _JobTimeSheet(runPhaseFreqMS_=40)
    rec = _LcStaticTLB(b, card, True)
    assert rec.isValid and rec.isXTaskTLB is True and rec.jobEmblem is not b and rec.jobEmblem.dtaskUID == 7
    assert rec.xCard is not card and rec.xCard.runPhaseFreqMS == 40 and "T7" in str(rec)
    copy = rec.jobEmblem
    rec.CleanUp()
    assert not rec.isValid and copy.dtaskUID is None and b.dtaskUID == 7 and rec._ToString() is None
    assert rec._LcStaticTLB__isInvalid is True
    rec.CleanUp()
    assert reports.codes() == []


@pytest.mark.parametrize("which", ["badge", "card"])
def test_static_record_refused_copy(reports, which):
    card = Card()
    rec = _LcStaticTLB(Refusing() if which == "badge" else badge(), Refusing() if which == "card" else card, True)
    assert (rec.isValid, rec.jobEmblem, rec.xCard, rec.isXTaskTLB) == (False, None, None, None)
    assert reports.codes() == ["VFE_00420"] and card.cleanups == (1 if which == "badge" else 0)


# ---- task lifecycle record --------------------------------------------------------------

def test_an_invalid_task_lifecycle_record(monitor, reports):
    rec = _LcTLB(Job(), Refusing(), Card(), False)
    assert (rec.isValid, rec.isCleanedUp, rec.isTerminated, rec.isTerminatedAfterStart, rec.isRunning) == \
        (False, True, True, True, False)
    assert [rec.aliveCounter, rec.lcStaticTLB, rec.lcDynamicTLB, rec.updateTime,
            rec.elapsedTimeSinceLastUpdate] == [None] * 5
    assert rec._UpdateTLB(False, "report") is None and rec._ToString() is None
    assert reports.codes() == ["VFE_00420"]


def test_task_lifecycle_record_follows_its_dynamic_and_cease_records(monitor):
    task = Job()
    rec = _LcTLB(task, badge(), Card(), False)
    dyn = rec.lcDynamicTLB
    assert rec.isValid and rec._taskInstance is task and rec.lcStaticTLB is dyn.lcStaticTLB
    assert [getattr(rec, "_LcTLB__" + f) for f in ("i", "sw", "td", "tc")] == [task, rec.stopWatch, dyn, None]
    assert (rec.isTerminated, rec.isTerminatedAfterStart, rec.ceaseAliveCounter) == (True, False, None)
    dyn._UpdateDynTLB(euRNumber_=3, tskState_=S.eRunning)
    assert rec.isRunning and rec.aliveCounter == 3 and rec.updateTime == dyn.updateTime
    dyn._UpdateDynTLB(tskState_=S.eDone)
    assert rec.isTerminatedAfterStart and "T7" in str(rec)
    cease = _LcCeaseTLB(dyn.lcStaticTLB, _Mutex(), False)
    rec._SetCeaseTLB(cease)
    before = _ClockTools.GetCurTicksNS()
    cease.IncrementCeaseAliveCounter()
    assert rec.lcCeaseTLB is cease and rec.ceaseAliveCounter == 1 and rec.updateTime == cease.updateTime
    elapsed = rec.elapsedTimeSinceLastUpdate
    # Within what the same clock read around the update and the question.
    assert 0 <= elapsed <= (_ClockTools.GetCurTicksNS() - before) // 10**6


def test_elapsed_time_counts_whole_seconds_too(monitor):
    rec = _LcTLB(Job(), badge(), Card(), False)
    updated = datetime.datetime.now() - datetime.timedelta(seconds=5, milliseconds=300)
    rec._SetCeaseTLB(SimpleNamespace(updateTime=updated, CleanUp=lambda: None))
    elapsed = rec.elapsedTimeSinceLastUpdate
    assert 5300 <= elapsed <= (datetime.datetime.now() - updated) // datetime.timedelta(milliseconds=1)


def test_clean_up_order(monitor):
    order = []

    def noting(name, obj):
        return SimpleNamespace(CleanUp=lambda: order.append(name), **obj) if isinstance(obj, dict) else obj
    rec = _LcTLB(Job(), badge(), Card(), False)
    dyn, stat, alarm, watch = rec.lcDynamicTLB, rec.lcStaticTLB, rec._LcTLB__as, rec.stopWatch
    rec._SetCeaseTLB(noting("cease", {}))
    rec.CleanUp()
    assert order == ["cease"] and not rec.isValid and rec.stopWatch is None and rec.lcCeaseTLB is None
    assert all(getattr(rec, "_LcTLB__" + f) is None for f in ("i", "sw", "td", "tc", "as"))
    assert not dyn.isValid and not stat.isValid and alarm._lsAlarmCounter is None and not watch.isValid


@pytest.mark.parametrize("replaced", [False, True], ids=["own clean-up", "replaced on the class"])
def test_the_stopwatch_asked_or_not_is_the_records_own(monitor, monkeypatch, replaced):
    rec = _LcTLB(Job(), badge(), Card(), False)
    start = rec.stopWatch.startTimeTicksUS
    assert rec.stopWatch is rec.stopWatch and rec.stopWatch.startTimeTicksUS == start   # asked again, the same watch
    # Replaced, the clean-up reaches a watch nobody holds through its Python object.
    held = None if replaced else rec.stopWatch
    calls = []
    if replaced:
        own = _StopWatch.CleanUp
        monkeypatch.setattr(_StopWatch, "CleanUp", lambda self: (calls.append(self), own(self)))
    rec.CleanUp()
    assert rec.stopWatch is None and len(calls) == int(replaced) and not (held or calls[0]).isValid


@pytest.mark.parametrize("first", ["read", "measured"])
def test_the_stopwatch_starts_at_the_records_making(monitor, first):
    # However late it is first asked for (by Python or by the sweep's measurement), the
    # watch runs from the record's making and is the same one afterwards.
    before = _ClockTools.GetCurTicksUS()
    rec = _LcTLB(Job(), badge(), Card(50), False)
    after = _ClockTools.GetCurTicksUS()
    while _ClockTools.GetCurTicksUS() <= after + 1000:
        time.sleep(0.0005)
    if first == "measured":
        rec.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning)
        assert rec._UpdateTLB(False, "report") == "report"
    watch = rec.stopWatch
    assert before <= watch.startTimeTicksUS <= after and rec.stopWatch is watch and rec._LcTLB__sw is watch
    assert (watch.stopTimeTicksUS is None) == (first == "read")
    rec.CleanUp()
    assert not rec.isValid and rec.stopWatch is None and not watch.isValid


@pytest.mark.parametrize("asked", [True, False], ids=["asked", "never asked"])
def test_the_alarm_status_is_one_object_for_the_records_life(monitor, asked):
    rec = _LcTLB(Job(), badge(), Card(), False)
    alarm = rec._LcTLB__as if asked else None
    assert not asked or (rec._LcTLB__as is alarm and alarm._lsAlarmCounter == 0)
    rec.CleanUp()
    assert rec._LcTLB__as is None and not rec.isValid
    assert not asked or alarm._lsAlarmCounter is None      # cleaned up with the record


def test_alarm_status_changes_and_toggles():
    alarm = _TlbAlarmStatus()
    seen = []
    for d in (0, 0, 5, 7, 7, 0):
        alarm._UpdateLSA(1 if d else 0, d)
        seen.append((alarm._isLSAlarmChanged, alarm._lsAlarmToggleCounter, alarm._isLSAlarmON))
    assert seen == [(False, 1, False), (False, 2, False), (False, 3, True), (True, 0, True), (False, 1, True),
                    (True, 0, False)]
    alarm.CleanUp()
    alarm._UpdateLSA(1, 9)
    assert (alarm._isLSAlarmON, alarm._isLSAlarmOFF, alarm._lsAlarmCounter) == (False, False, None)


class PacedCard(Card):
    """A card that, asked for its span, grants the span measured so far since the record's
    last measurement less `margin` milliseconds (a span longer than any measurement for
    `margin` None): the measurement that follows at once overruns it by `margin` at least,
    by more when a millisecond passes in between. `granted` is its last answer."""

    def __init__(self):
        super().__init__(None)
        self.watch, self.margin, self.granted = None, None, None

    @property
    def _revisedPerLcMonCycleTotalProcTimespanMS(self):
        if self.margin is None:
            self.granted = 10**9
            return self.granted
        ref = self.watch.stopTimeTicksUS or self.watch.startTimeTicksUS
        # At least 1 ms granted: a span under that measures nothing.
        while (_ClockTools.GetCurTicksUS() - ref) // 1000 <= self.margin:
            time.sleep(0.0005)
        self.granted = (_ClockTools.GetCurTicksUS() - ref) // 1000 - self.margin
        return self.granted

    @_revisedPerLcMonCycleTotalProcTimespanMS.setter
    def _revisedPerLcMonCycleTotalProcTimespanMS(self, v):
        self.span = v


def test_life_sign_alarm_counts_overruns(monitor):
    # An overrun beyond the record's tolerance counts one more alarm and keeps its size; one
    # within it (at the bound: not beyond) or a span kept ends the count. What each check
    # measured is read back from the record's stopwatch, so a held-up thread shifts the sizes,
    # never the verdicts.
    card = PacedCard()
    rec = _LcTLB(Job(), badge(), card, False)
    rec.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning)
    card.watch = rec.stopWatch
    lsat = _LcTLB._LcTLB__LSAT
    seen, expected, count = [], [], 0
    for margin in (lsat, lsat + 1, lsat + 4, None):
        card.margin = margin
        before = card.watch.stopTimeTicksUS or card.watch.startTimeTicksUS
        assert rec._UpdateTLB(False, "report") == "report"
        over = (card.watch.stopTimeTicksUS - before) // 1000 - card.granted
        assert margin is None or over >= margin
        alarm = rec._LcTLB__as
        seen.append((alarm._lsAlarmCounter, alarm._TlbAlarmStatus__d))
        count = count + 1 if over > lsat else 0
        expected.append((count, over) if count else (0, 0))
    assert seen == expected
    # The two certain overruns counted on from the first check, the kept span ended the count.
    assert [c for c, _ in seen[1:]] == [seen[0][0] + 1, seen[0][0] + 2, 0]


@pytest.mark.parametrize("case", ["cease mode", "terminated", "no span", "not started"])
def test_nothing_measured(monitor, case):
    card = Card(0 if case == "no span" else 50)
    rec = _LcTLB(Job(), badge(), card, False)
    if case != "not started":
        rec.lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone if case == "terminated" else S.eRunning)
    watch = rec.stopWatch
    assert rec._UpdateTLB(case == "cease mode", "report") == "report"
    assert watch.stopTimeTicksUS is None and rec._LcTLB__as._lsAlarmCounter == 0


# ---- cease record -------------------------------------------------------------------------

E, PREP, ENTER, PRE, SHUT, DEAD = (CS.eEndingCease, CS.eRFTPrepareCeasing, CS.eEnterCeasing, CS.ePreShutdownPhase,
                                   CS.eShutdownPhase, CS.eDeceased)
# State: after a hop, after an ending hop, after an ending update.
WALK = {PREP: (ENTER, DEAD, E), ENTER: (PRE, DEAD, E), PRE: (SHUT, DEAD, E), SHUT: (DEAD, DEAD, E),
        E: (DEAD, DEAD, E), DEAD: (DEAD, DEAD, E)}
REACH = {PREP: [], ENTER: [False], PRE: [False] * 2, SHUT: [False] * 3, E: None, DEAD: [False] * 4}


@pytest.mark.parametrize("state", list(WALK), ids=[s.name for s in WALK])
@pytest.mark.parametrize("op", [0, 1, 2], ids=["hop", "ending hop", "ending update"])
def test_cease_state_table(monitor, state, op):
    rec = _LcCeaseTLB(_LcStaticTLB(badge(), Card(), False), _Mutex(), state is E)
    for ending in REACH[state] or []:
        rec.HopToNextCeaseState(ending)
    assert rec.ceaseState is state
    stamp = rec.updateTime
    [lambda: rec.HopToNextCeaseState(False), lambda: rec.HopToNextCeaseState(True),
     lambda: rec.UpdateCeaseState(True)][op]()
    assert rec.ceaseState is WALK[state][op]
    assert (rec.updateTime == stamp) is (state is DEAD and op < 2)


@pytest.mark.parametrize("query,invalid", [("ceaseState", CS.eNone), ("_isShutdownGateOpened", True),
                                           ("ceaseAliveCounter", None), ("_ToString", None)])
def test_a_query_racing_the_clean_up_answers_as_invalid(monitor, parked, query, invalid):
    md = _Mutex()
    rec = _LcCeaseTLB(_LcStaticTLB(badge(), Card(), False), md, False)
    out = []
    assert md.Take()
    asker = threading.Thread(target=lambda: out.append(getattr(rec, query)() if query == "_ToString"
                                                       else getattr(rec, query)), daemon=True)
    asker.start()
    parked(md)
    rec.CleanUp()                    # takes no lock: the query waits on the data mutex meanwhile
    md.Give()
    asker.join(WAIT)
    assert not asker.is_alive() and out == [invalid]
    assert md.Take()                                 # the task's mutex stays usable
    md.Give()


def test_an_opener_racing_the_clean_up_leaves_the_record_alone(monitor, parked):
    md = _Mutex()
    rec = _LcCeaseTLB(_LcStaticTLB(badge(), Card(), False), md, False)
    assert md.Take()
    opener = threading.Thread(target=rec._OpenShutdownGate, daemon=True)
    opener.start()
    parked(md)
    rec.CleanUp()
    md.Give()
    opener.join(WAIT)
    assert not opener.is_alive() and rec._LcCeaseTLB__cgf is None and rec._isShutdownGateOpened
    # The opener gave back what it took, although the record had dropped the mutex.
    assert on_thread(lambda: md.TakeWait(_Timeout.CreateTimeoutMS(WAIT * 1000)) and md.Give())


# ---- the monitor's record table ---------------------------------------------------------

def test_monitor_links_and_unlinks_the_record_classes():
    first = _LcMonitorImpl(1, None, None)
    second = _LcMonitorImpl(2, None, None)
    dummy = _LcDynamicTLB._dtlb
    assert _LcDynamicTLB._LcDynamicTLB__sgltn is second and _LcCeaseTLB._LcCeaseTLB__sgltn is second
    assert dummy is not None and dummy._isDummyTLB
    first.CleanUpByOwnerRequest(1)                   # not the monitor of the process any more
    assert _LcDynamicTLB._LcDynamicTLB__sgltn is second and _LcDynamicTLB._dtlb is dummy
    second.CleanUpByOwnerRequest(2)
    assert _LcDynamicTLB._LcDynamicTLB__sgltn is None and _LcCeaseTLB._LcCeaseTLB__sgltn is None
    assert _LcDynamicTLB._dtlb is None and not dummy._isDummyTLB


REFUSALS = {
    "no task": dict(task=None),
    "invalid task": dict(task=SimpleNamespace(isValid=False)),
    "no badge": dict(b=None),
    "badge without id": dict(b=_JobEmblem(taskName_="x")),
    "no card": dict(card=None),
    "invalid card": dict(card=SimpleNamespace(isValid=False)),
}


@pytest.mark.parametrize("kw", REFUSALS.values(), ids=REFUSALS.keys())
def test_record_creation_refused(monitor, reports, kw):
    args = dict(task=Job(), b=badge(), card=Card())
    args.update(kw)
    assert monitor._CreateTLB(args["task"], args["b"], args["card"], False) is None
    assert monitor._LcMonitorImpl__tt == {} and reports.codes() == []


def test_record_table(monitor, reports):
    task = Job()
    rec = monitor._CreateTLB(task, badge(7), Card(), False)
    assert monitor._CreateTLB(Job(), badge(7, "other"), Card(), True) is rec
    head = monitor._CreateTLB(Job(), badge(8, "Main", _ETaskType.eCoreHeadTask), Card(), False)
    assert monitor._mainTLB is head and list(monitor._LcMonitorImpl__tt) == [7, 8]
    assert monitor._CreateTLB(Job(), Refusing(), Card(), False) is None
    assert reports.codes() == ["VFE_00420", "VFE_00418"] and list(monitor._LcMonitorImpl__tt) == [7, 8]
    reports.clear()
    assert _LcDynamicTLB._CreateTLB(task, badge(7), Card(), False) is rec.lcDynamicTLB
    md = _Mutex()
    for refused in ((9, md), ("7", md), (7, None), (True, md)):
        assert monitor._CreateCeaseTLB(*refused, False) is None
    first = rec.lcDynamicTLB._CreateCeaseTLB(md, True)
    second = monitor._CreateCeaseTLB(7, md, False)
    assert first.ceaseState is CS.eEndingCease and second.ceaseState is CS.eRFTPrepareCeasing
    assert rec.lcCeaseTLB is second and first is not second
    head.CleanUp()
    monitor.CleanUpByOwnerRequest(1)
    assert not rec.isValid and not second.isValid and monitor._LcMonitorImpl__tt is None
    assert monitor._CreateTLB(Job(), badge(), Card(), False) is None and monitor._mainTLB is None
    assert reports.codes() == []


def test_the_dummy_record(monitor):
    dummy = _LcDynamicTLB._GetDummyTLB()
    _LcDummyDynamicTLB._CreateDummyTLB()
    assert _LcDynamicTLB._GetDummyTLB() is dummy and dummy._isDummyTLB and not dummy.isValid
    assert dummy._CreateCeaseTLB(_Mutex(), False) is None and dummy._ToString() is None


class _ModeAnswered(_LcMonitorImpl):
    """A monitor whose coordinated-shutdown mode is answered by its own property."""

    answer = False
    _isCsdsEnabled = property(lambda self: self.answer)


@pytest.mark.parametrize("cls", [_LcMonitorImpl, _ModeAnswered], ids=["runtime's", "override"])
def test_a_record_takes_no_update_in_the_coordinated_shutdown(cls):
    mon = cls(PASS, RunState(), _RunVitalityHistory(PASS))
    try:
        rec = mon._CreateTLB(Task(), badge(5, "T5"), Card(), True)
        dyn = rec.lcDynamicTLB
        dyn._UpdateDynTLB(euRNumber_=1, tskState_=S.eRunning)
        if cls is _LcMonitorImpl:
            mon._EnableCoordinatedShutdown()
        else:
            mon.answer = True
        dyn._UpdateDynTLB(euRNumber_=2, tskState_=S.eDone)
        assert (dyn.xrNumber, dyn.jobCondition, dyn._isCsdsEnabled) == (1, S.eRunning, True)
    finally:
        mon.CleanUpByOwnerRequest(PASS)
