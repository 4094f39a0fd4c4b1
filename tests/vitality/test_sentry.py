"""The lifecycle guard object: its construction and refusals, the lifecycle-state writes
and the manager's failure callback, the eighteen state queries, the failure root-cause
views per thread, the text form and the owner's clean-up."""

import pytest
from threadkit import Worker
from vitalkit import EC, EI, C, LT, Task, W, _FatalLog, _LcFailure, fatal, text, vy

from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock
from _raz.fwssys.fwcore.lc import vitality
from _raz.fwssys.fwcore.lc.runvitality import _ERunVitality as RV, _RunVitalityHistory
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcSDRequest as R
from _raz.fwssys.fwcore.lc.vitalchiefface import _TILcManager
from _raz.fwssys.fwcore.lc.vitalsentry import _VitalSentry
from _raz.fwssys.fwcore.lc.vitalterms import _IVitalSentry, _IVitality

pytestmark = pytest.mark.timeout(60)

P = 77
QUERIES = [name for name in dir(_IVitality) if name.startswith(("isLc", "isTask", "isCore", "isMain", "isFw",
                                                                  "isXTask", "isMisc", "hasLc"))]
ST = _VitalSentry._EVitalSentryState


class Manager(_TILcManager):
    """The lifecycle manager's callback: notes each failure it is told of, with whether
    another thread could take the guard's lock meanwhile."""

    def __init__(self):
        super().__init__(P)
        self.guard, self.calls = None, []

    def _TIFOnLcFailure(self, failedCompID_, frcError_, atask_, bPrvRequestReply_):
        lock = self.guard._VitalSentry__l
        free = Worker(lambda: lock.acquire(False) and (lock.release() or True)).join()
        self.calls.append((failedCompID_, frcError_, atask_, bPrvRequestReply_, free))


@pytest.fixture(autouse=True)
def no_guard(no_sysexit):
    """No guard registered before and after the test."""
    _IVitalSentry._sgltn = None
    yield
    _IVitalSentry._sgltn = None


@pytest.fixture
def guard(reports):
    mgr = Manager()
    g = _VitalSentry(P, mgr)
    mgr.guard = g
    reports.clear()
    yield g
    g.CleanUpByOwnerRequest(P)


_BY_NUMBER = {m.toSInt: m for m in EC}


def booked():
    """The set-up failure booked in the failure record, or none."""
    view = _LcFailure._GetLcFailure()
    return None if view is None else _BY_NUMBER.get(view.errorCode, view.errorCode)


def test_a_new_guard(reports):
    mgr = Manager()
    g = _VitalSentry(P, mgr)
    assert (g._VitalSentry__isInvalid, _IVitalSentry._sgltn, g._VitalSentry__mst, g._VitalSentry__f) == \
        (False, g, ST.eInitialized, 20)
    assert isinstance(g._VitalSentry__l, _PyRLock) and g._VitalSentry__mi is mgr
    assert [g._VitalSentry__h, g._VitalSentry__s, g._VitalSentry__m, g._VitalSentry__msr] == [None] * 4
    assert not hasattr(g, "_VitalSentry__aa")
    data = g._VitalSentry__md
    assert isinstance(data, _VitalSentry._LcMonData) and data._LcMonData__trsh == 20
    state = g._VitalSentry__st
    assert isinstance(state, vy._Vitality) and g._GGetVitality() is state and g._GGetVitality(True) is state
    assert [getattr(g, q) for q in QUERIES] == [False] * 18
    assert g.ToString() == text(W.eVitalSentry_ToString_001, "Initialized") and str(g) == g.ToString()
    assert (g.vitalCausePane, g.HasLcCompFRC(C.eCoreHead), g.GetLcCompFrcView(C.eCoreHead)) == (None, False, None)
    assert reports.codes() == [] and booked() is None
    g.CleanUpByOwnerRequest(P)


class NotIdle(vy._Vitality):
    """A lifecycle state that does not report itself idle; remembers the states made."""

    made = []

    def __init__(self, ppass_):
        super().__init__(ppass_)
        NotIdle.made.append(self)

    _isLcIdle = property(lambda s: False)


def registered_first(monkeypatch):
    return _VitalSentry(P, Manager())


def state_not_idle(monkeypatch):
    monkeypatch.setattr(vitality, "_Vitality", NotIdle)


def failure_booked(monkeypatch):
    _LcFailure.CheckSetLcSetupFailure(EC.FE_LCSF_070)


# (before, callback, reports, booked set-up failure)
CONSTRUCTIONS = {
    "a second guard": (registered_first, Manager, ["FE_LCSF_039"], EC.FE_LCSF_039),
    "no callback": (None, lambda: None, ["FE_LCSF_040"], EC.FE_LCSF_040),
    "a callback of another kind": (None, object, ["FE_LCSF_040"], EC.FE_LCSF_040),
    "a state that is not idle": (state_not_idle, Manager, ["FE_LCSF_041"], EC.FE_LCSF_041),
    "a failure booked already": (failure_booked, Manager, [], EC.FE_LCSF_070),
}


@pytest.mark.parametrize("before,callback,codes,failure", CONSTRUCTIONS.values(), ids=CONSTRUCTIONS.keys())
def test_refused_constructions(monkeypatch, reports, before, callback, codes, failure):
    NotIdle.made.clear()
    first = before(monkeypatch) if before else None
    reports.clear()
    g = _VitalSentry(P, callback())
    assert reports.codes() == codes and booked() is failure
    assert g._VitalSentry__isInvalid and g._GGetVitality() is None and g.ToString() is None
    assert g._GSetLcOperationalState(C.eVitalChief, True) is False and not g.isLcStarted
    assert [s._Vitality__isInvalid for s in NotIdle.made] in ([], [True])   # the new state cleaned up
    # A second guard stays unregistered; a refused one registered, for good.
    registered = first if first is not None else g
    assert _IVitalSentry._sgltn is registered
    g.CleanUpByOwnerRequest(P)
    assert _IVitalSentry._sgltn is registered and reports.codes() == codes
    if first is not None:                          # the registered guard works on
        assert first._GSetLcOperationalState(C.eVitalChief, True) is True and first.isLcStarted
        first.CleanUpByOwnerRequest(P)


def test_a_refused_state_is_ended_by_its_class_own_clean_up(monkeypatch, reports):
    ended = []

    class Noting(NotIdle):
        def CleanUpByOwnerRequest(self, ppass_):
            ended.append(ppass_)
            super().CleanUpByOwnerRequest(ppass_)

    monkeypatch.setattr(vitality, "_Vitality", Noting)
    NotIdle.made.clear()
    g = _VitalSentry(P, Manager())
    assert ended == [P] and [s._Vitality__isInvalid for s in NotIdle.made] == [True]
    g.CleanUpByOwnerRequest(P)


# ---- writes ---------------------------------------------------------------------------------

@pytest.mark.parametrize("args,code", [
    ((-7311, True), "VFE_00348"),
    ((C.eVitalChief, 1), "VFE_00349"),
    ((C.eVitalChief, 0), "VFE_00349"),
    ((C.eVitalChief, None), "VFE_00349"),
    ((C.eVitalChief, True, object()), "VFE_00350"),
])
def test_operational_state_arguments_refused(guard, reports, args, code):
    assert guard._GSetLcOperationalState(*args) is False
    assert reports.codes() == [code] and not guard.isLcStarted


def test_operational_states_recorded_and_refused(guard, reports):
    task = Task()
    assert guard._GSetLcOperationalState(C.eVitalChief, True) is True and guard.isLcStarted
    assert guard._GSetLcOperationalState(C.eTMgr, True, atask_=task) is True and guard.isTaskManagerStarted
    assert guard._GSetLcOperationalState(C.eVitalChief, False) is True and guard.isLcStopped
    assert reports.codes() == []
    assert guard._GSetLcOperationalState(C.eCoreHead, True) is False       # after the stop
    assert reports.codes()[-1] == "VUE_00030" and not guard.isCoreHeadStarted


@pytest.mark.parametrize("args,code", [
    ((-7512, fatal()), "VFE_00351"),
    ((C.eCoreHead, "no log"), "VFE_00352"),
    ((C.eCoreHead, fatal(), object()), "VFE_00353"),
])
def test_failure_arguments_refused(guard, reports, args, code):
    assert guard._GSetLcFailure(*args) is False
    assert reports.codes() == [code] and not guard.hasLcAnyFailureState
    assert guard._VitalSentry__mi.calls == []


class TaskLog(_FatalLog):
    """A fatal log whose task the test sets."""

    task = None
    _taskInstance = property(lambda s: s.task)


@pytest.mark.parametrize("task,logTask,skip,internal,told", [
    ("task", None, False, False, [("task", True)]),
    (None, "logTask", False, False, [("logTask", True)]),
    (None, None, False, True, [(None, False)]),
    ("task", "logTask", True, False, []),
])
def test_a_recorded_failure_is_told_to_the_manager(guard, reports, task, logTask, skip, internal, told):
    tasks = {"task": Task(uid=8), "logTask": Task(uid=9), None: None}
    log = TaskLog(LT.FTL, EC.VFE_00454, None, None, "disk full")
    log._SetErrorImpact(EI.eByFatalError)
    log.task = tasks[logTask]
    assert guard._GSetLcFailure(C.eCoreHead, log, tasks[task], bSkipReply_=skip, bInternalCall_=internal) is True
    assert guard.isCoreHeadFailed and guard.hasLcAnyFailureState and not guard.isLcOperable
    # Told after the lock was given back, with the fatal log's task when none was given.
    assert guard._VitalSentry__mi.calls == [(C.eCoreHead, log, tasks[t], reply, True) for t, reply in told]
    assert reports.codes() == []


def test_a_refused_failure_is_not_told(guard, reports):
    guard._GSetLcOperationalState(C.eVitalChief, True)
    guard._GSetLcOperationalState(C.eVitalChief, False)
    assert guard._GSetLcFailure(C.eCoreHead, fatal()) is False
    assert reports.codes()[-1] == "VUE_00031" and guard._VitalSentry__mi.calls == []


def test_writes_and_queries_after_the_clean_up(guard, reports):
    state = guard._GGetVitality()
    guard._GSetLcOperationalState(C.eVitalChief, True)
    guard.CleanUpByOwnerRequest(P)
    assert guard._GSetLcOperationalState(C.eTMgr, True) is False and guard._GSetLcFailure(C.eCoreHead, fatal()) is False
    assert [getattr(guard, q) for q in QUERIES] == [False] * 18 and guard._GGetVitality(True) is None
    assert (guard.vitalCausePane, guard.HasLcCompFRC(C.eCoreHead), guard.ToString()) == (None, False, None)
    assert guard._VitalSentry__isInvalid and state._Vitality__isInvalid and _IVitalSentry._sgltn is None
    fields = ["f", "h", "l", "m", "s", "mi", "md", "st", "msr", "mst"]
    assert [getattr(guard, "_VitalSentry__" + f) for f in fields] == [None] * len(fields)
    assert reports.codes() == []


# ---- queries --------------------------------------------------------------------------------

SCENARIOS = {
    "fresh": [],
    "lc started": [(C.eVitalChief, True)],
    "core started": [(C.eVitalChief, True), (C.eTMgr, True), (C.eCoreHead, True)],
    "main task came and went": [(C.eVitalChief, True), (C.eMainXTask, True), (C.eMainXTask, False)],
    "core head failed": [(C.eVitalChief, True), (C.eTMgr, True), (C.eCoreHead, "failure")],
    "task manager and main task failed": [(C.eTMgr, True), (C.eTMgr, "failure"), (C.eMainXTask, "failure")],
    "stopped": [(C.eVitalChief, True), (C.eXTask, "failure"), (C.eVitalChief, False)],
}


@pytest.mark.parametrize("steps", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_the_queries_answer_as_the_state(guard, steps):
    for cid, what in steps:
        if what == "failure":
            assert guard._GSetLcFailure(cid, fatal(), bSkipReply_=True)
        else:
            assert guard._GSetLcOperationalState(cid, what)
    state = guard._GGetVitality(True)
    answers = {q: getattr(guard, q) for q in QUERIES}
    assert answers == {q: getattr(state, q) for q in QUERIES} and len(answers) == 18
    assert any(answers.values()) == bool(steps)


def test_a_query_waits_for_a_write_in_progress(guard, parked):
    lock, state = guard._VitalSentry__l, guard._GGetVitality()
    lock.acquire()                                 # a write holds the lock
    try:
        query = Worker(lambda: guard.isLcStarted)
        parked(lock)
        assert Worker(lambda: guard._GGetVitality(True)).join() is state    # no wait for the lock
        assert state._SetVitality(C.eVitalChief, True, None, None)
    finally:
        lock.release()
    assert query.join() is True
    assert guard.isLcStarted and lock.acquire() and guard.isLcStarted      # re-entered by its holder
    lock.release()


def test_a_query_that_meets_the_clean_up_answers_as_an_invalid_guard(guard, parked, reports):
    """The lifecycle state answers true for a stop once it is cleaned up; the guard, false."""
    lock = guard._VitalSentry__l
    lock.acquire()
    try:
        cleanup = Worker(lambda: guard.CleanUpByOwnerRequest(P))
        parked(lock)
        query = Worker(lambda: guard.isLcStopped)
        write = Worker(lambda: guard._GSetLcOperationalState(C.eVitalChief, True))
        parked(lock, 3)
    finally:
        lock.release()
    cleanup.join()
    assert query.join() is False and write.join() in (True, False) and reports.codes() == []
    assert guard._VitalSentry__isInvalid and not guard.isLcStopped


# ---- failure root-cause views, text form, clean-up ------------------------------------------

def test_root_cause_views_per_thread(guard):
    def report():
        assert guard._GSetLcFailure(C.eCoreHead, fatal(msg="stalled"), bSkipReply_=True)
        return guard.HasLcCompFRC(C.eCoreHead), guard.GetLcCompFrcView(C.eCoreHead)

    reporter = Worker(report)
    found, view = reporter.join()
    assert found and view is not None and view.lcCompID == C.eCoreHead
    assert (guard.HasLcCompFRC(C.eCoreHead), guard.GetLcCompFrcView(C.eCoreHead)) == (False, None)
    task = Task(thread=reporter.thread)
    assert guard.HasLcCompFRC(C.eCoreHead, atask_=task) and not guard.HasLcCompFRC(C.eTMgr, atask_=task)
    first, second = guard.GetLcCompFrcView(C.eCoreHead, task), guard.GetLcCompFrcView(C.eCoreHead, task)
    assert first is not second and first.lcCompID == second.lcCompID == C.eCoreHead
    assert guard.vitalCausePane is not None and guard.vitalCausePane is not guard.vitalCausePane


def test_the_owner_clean_up_is_the_owners(guard):
    guard.CleanUp()
    guard.CleanUpByOwnerRequest(P + 1)
    assert not guard._VitalSentry__isInvalid and _IVitalSentry._sgltn is guard
    other = Manager()
    _IVitalSentry._sgltn = other                   # another object registered: not this guard's to withdraw
    guard.CleanUpByOwnerRequest(P)
    assert not guard._VitalSentry__isInvalid and _IVitalSentry._sgltn is other
    _IVitalSentry._sgltn = guard


def test_the_clean_up_empties_the_guard_and_its_data(guard):
    data, state = guard._VitalSentry__md, guard._VitalSentry__st
    data._Update(True, None, 7)
    data.aliveAlarmCounter = 21
    assert data.isAliveAlarmOn
    guard.CleanUpByOwnerRequest(P)
    assert not data.isAliveAlarmOn and data.aliveCounter is None and state._Vitality__isInvalid
    assert _IVitalSentry._sgltn is None
    assert not _VitalSentry(P, Manager())._VitalSentry__isInvalid    # a new guard is possible now


# ---- state vocabulary and alive-counter data ------------------------------------------------

def test_guard_states():
    assert [(s.name, s.value, s.compactName) for s in ST] == [
        ("eFailed", -1, "Failed"), ("eInitialized", 0, "Initialized"), ("ePendingRun", 1, "PendingRun"),
        ("eRunning", 2, "Running"), ("ePendingStop", 3, "PendingStop"), ("eDone", 4, "Done")]
    assert ST.__qualname__ == "_VitalSentry._EVitalSentryState"


@pytest.mark.parametrize("threshold,counter,alarm", [
    (20, 20, False), (20, 21, True), (0, 0, False), (0, 1, True), (20, None, False), (None, 99, False)])
def test_the_alive_alarm(threshold, counter, alarm):
    data = _VitalSentry._LcMonData(threshold)
    data.aliveAlarmCounter = counter
    assert data.isAliveAlarmOn is alarm


def test_alive_counter_data():
    data = _VitalSentry._LcMonData(20)
    assert [data.isShutdownEnabled, data.aliveAlarmCounter, data.aliveCounter, data._hpDivAB] == [None] * 4
    assert (data.isAliveAlarmOn, data._ToString(), data.ToString()) == (False, None, None)
    data.aliveAlarmCounter = 21
    data._Update(True, R.eRShutdown, 12)
    assert (data.isShutdownEnabled, data._hpDivAB, data.aliveCounter, data.aliveAlarmCounter) == \
        (True, R.eRShutdown, 12, 21)
    assert data.isAliveAlarmOn and data._LcMonData__trsh == 20
    data.CleanUp()
    data.CleanUp()
    assert [data.isShutdownEnabled, data.aliveAlarmCounter, data.aliveCounter, data._hpDivAB,
            data._LcMonData__trsh] == [None] * 5 and not data.isAliveAlarmOn


def test_the_manager_interface_answers_neutrally():
    mgr = _TILcManager(P)
    assert (mgr._HMBS(P, None), mgr._TIFOnLcFailure(C.eCoreHead, fatal(), None, True),
            mgr._TIFOnLcShutdownRequest(R.eRShutdown), mgr._TIFFinalizeStopFW(False)) == (False, None, False, False)
    history = _RunVitalityHistory(P)
    history._AddExecutionState(RV.eShutdownPhase, lcExecStateDriver_=mgr)     # a driver of the run's phases
    assert history.IsLcExecutionStateSet(RV.eShutdownPhase) and mgr.ToString() == ""
