"""Task states, their predicates and the task state holder."""

import enum
import functools
import threading

import pytest

from jobkit_support import CallRunner
from jobstate_support import S, CountingBadge, StandInTask, Worker, ended_thread, wait_until

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.types.sharedkinds import _FwIntEnum
from _raz.fwssys.fwcore.types.sharedkindsplus import _AtomicInteger

pytestmark = pytest.mark.timeout(60)

PREDICATES = ("isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed", "isTerminated",
              "isTerminating", "isPendingStopRequest", "isPendingCancelRequest", "isStopping", "isCanceling",
              "isAborting")

_ABORTED = {"isStarted", "isTerminating", "isAborting"}
# The predicates that hold for each state; all others are false.
TRUE_PREDICATES = {
    S.eInitialized: set(),
    S.ePendingRun: {"isStarted", "isPendingRun"},
    S.eRunning: {"isStarted", "isRunning"},
    S.eDone: {"isStarted", "isTerminated", "isDone"},
    S.eCanceled: {"isStarted", "isTerminated", "isCanceled"},
    S.eFailed: {"isStarted", "isTerminated", "isFailed"},
    S.ePendingStopRequest: {"isStarted", "isTerminating", "isPendingStopRequest", "isStopping"},
    S.ePendingCancelRequest: {"isStarted", "isTerminating", "isPendingCancelRequest", "isStopping", "isCanceling"},
    S.eProcessingCanceled: {"isStarted", "isTerminating", "isStopping", "isCanceling"},
    S.eProcessingStopped: {"isStarted", "isTerminating", "isStopping"},
    S.eFailedByXCmdReturn: _ABORTED,
    S.eRunProgressAborted: _ABORTED,
    S.ePreRunAborted: _ABORTED,
    S.eSetupAborted: _ABORTED,
    S.eProcessingAborted: _ABORTED,
    S.eTeardownAborted: _ABORTED,
    S.eTimerProcessingAborted: _ABORTED,
}


def _Holder(state=None, task=None):
    return _JobCondition(task if task is not None else StandInTask(), _Mutex(), state)


# ---- vocabulary -----------------------------------------------------------------------------


def test_states_are_an_ordered_integer_enumeration_nested_in_the_holder():
    assert issubclass(S, _FwIntEnum) and issubclass(S, enum.IntEnum)
    assert S.__qualname__ == "_JobCondition._EState"
    assert [m.value for m in S] == list(range(17))
    assert [m.name for m in S] == [
        "eInitialized", "ePendingRun", "eRunning", "eDone", "eCanceled", "eFailed", "ePendingStopRequest",
        "ePendingCancelRequest", "eProcessingCanceled", "eProcessingStopped", "eFailedByXCmdReturn",
        "eRunProgressAborted", "ePreRunAborted", "eSetupAborted", "eProcessingAborted", "eTeardownAborted",
        "eTimerProcessingAborted"]
    assert S.ePendingRun.compactName == "PendingRun" and S(6) is S.ePendingStopRequest


@pytest.mark.parametrize("state", list(S), ids=lambda s: s.name)
def test_predicates_of_every_state_on_the_member_and_on_a_holder(state):
    expected = {p: p in TRUE_PREDICATES[state] for p in PREDICATES}
    assert {p: getattr(state, p) for p in PREDICATES} == expected
    holder = _Holder(state)
    assert holder.isValid
    assert {p: getattr(holder, p) for p in PREDICATES} == expected
    assert holder._GetStateID() is state and str(holder) == state.compactName


# ---- construction and clean-up --------------------------------------------------------------


@pytest.mark.parametrize("mtx,state", [(None, None), ("mutex", None), (_Mutex(), 2), (_Mutex(), "eRunning")],
                         ids=["no-mutex", "text-mutex", "integer-state", "text-state"])
def test_refused_construction_reports_and_leaves_an_invalid_holder(reports, mtx, state):
    holder = _JobCondition(StandInTask(), mtx, state)
    assert reports.codes() == ["FE_00103"]
    assert not holder.isValid and holder._JobCondition__isInvalid
    assert holder._GetStateID() is None and holder._ToString() == "" and str(holder) == ""
    assert not any(getattr(holder, p) for p in PREDICATES)
    assert holder._JobCondition__GetState() == (None, None)
    assert holder._SetGetStateID(S.eDone) is S.eDone


def test_new_holder_starts_in_initialized_or_its_given_state():
    assert _Holder()._GetStateID() is S.eInitialized
    assert _Holder(S.eFailed)._GetStateID() is S.eFailed


def test_clean_up_leaves_an_invalid_holder_and_the_mutex_usable(reports):
    mtx = _Mutex()
    holder = _JobCondition(StandInTask(), mtx, S.eRunning)
    task = holder._JobCondition__t
    assert isinstance(task, StandInTask) and holder._JobCondition__ma is mtx
    assert isinstance(holder._JobCondition__ai, _AtomicInteger) and holder._JobCondition__ai.value == S.eRunning
    holder.CleanUp()
    holder.CleanUp()
    assert not holder.isValid and holder._GetStateID() is None and str(holder) == ""
    assert holder._JobCondition__t is None and holder._JobCondition__ma is None and holder._JobCondition__ai is None
    assert holder._SetGetStateID(S.eDone) is S.eDone and holder._GetStateID() is None
    assert not holder.isRunning
    assert mtx.Take() and mtx.Give()
    assert reports.codes() == []


# ---- the set rule ---------------------------------------------------------------------------

SET_CASES = [
    # current, request, answer (also the stored state afterwards)
    (S.eRunning, S.eRunning, S.eRunning),
    (S.eRunning, S.ePendingStopRequest, S.ePendingStopRequest),
    (S.eRunning, S.ePendingCancelRequest, S.ePendingCancelRequest),
    (S.eProcessingStopped, S.ePendingStopRequest, S.eProcessingStopped),
    (S.ePendingCancelRequest, S.ePendingStopRequest, S.ePendingCancelRequest),
    (S.ePendingStopRequest, S.ePendingCancelRequest, S.ePendingStopRequest),
    (S.eFailedByXCmdReturn, S.ePendingStopRequest, S.eFailedByXCmdReturn),
    (S.eTimerProcessingAborted, S.ePendingCancelRequest, S.eTimerProcessingAborted),
    # Below value 6 a stop or cancel request is written, from ended states too.
    (S.eFailed, S.ePendingStopRequest, S.ePendingStopRequest),
    (S.eDone, S.ePendingCancelRequest, S.ePendingCancelRequest),
    (S.eInitialized, S.ePendingStopRequest, S.ePendingStopRequest),
    # Any other change is written, backwards too.
    (S.eDone, S.eRunning, S.eRunning),
    (S.ePendingStopRequest, S.eProcessingAborted, S.eProcessingAborted),
    (S.eProcessingStopped, S.eInitialized, S.eInitialized),
]


@pytest.mark.parametrize("current,wanted,answer", SET_CASES,
                         ids=[f"{c.name}-{r.name}" for c, r, _ in SET_CASES])
def test_set_rule(reports, current, wanted, answer):
    holder = _Holder(current)
    assert holder._SetGetStateID(wanted) is answer
    assert holder._GetStateID() is answer
    assert reports.codes() == []


class _OtherEnum(enum.IntEnum):
    eThree = 3


@pytest.mark.parametrize("request_", [3, _OtherEnum.eThree, "eDone", None], ids=repr)
def test_a_request_that_is_no_state_is_reported_and_answered_unchanged(reports, request_):
    holder = _Holder(S.eRunning)
    assert holder._SetGetStateID(request_) is request_
    assert holder._GetStateID() is S.eRunning
    assert reports.codes() == ["FE_00103"]


# ---- the badge ------------------------------------------------------------------------------


@pytest.fixture
def host():
    """A started host thread that stays alive for the test."""
    runner = CallRunner(name="host")
    yield runner.threadObject
    runner.stop()


def test_the_change_to_running_passes_the_host_threads_native_id(host):
    task = StandInTask(hostThread=host)
    holder = _JobCondition(task, _Mutex(), S.ePendingRun)
    assert holder._SetGetStateID(S.eRunning) is S.eRunning
    assert host.native_id != threading.get_native_id()
    assert task.badge.updates == [{"threadNID_": host.native_id}]
    assert task.badge.threadNID == host.native_id
    # Running again writes nothing and passes nothing.
    assert holder._SetGetStateID(S.eRunning) is S.eRunning
    assert len(task.badge.updates) == 1


@pytest.mark.parametrize("hostKind", ["none", "not-started"])
def test_no_native_id_no_badge_update(hostKind):
    thrd = None if hostKind == "none" else threading.Thread(target=lambda: None)
    task = StandInTask(hostThread=thrd)
    holder = _JobCondition(task, _Mutex(), S.ePendingRun)
    assert holder._SetGetStateID(S.eRunning) is S.eRunning
    assert task.badge.updates == []


@pytest.mark.parametrize("request_", [s for s in S if s not in (S.eRunning, S.ePendingRun)], ids=lambda s: s.name)
def test_other_changes_never_update_the_badge(host, request_):
    task = StandInTask(hostThread=host)
    holder = _JobCondition(task, _Mutex(), S.ePendingRun)
    holder._SetGetStateID(request_)
    assert task.badge.updates == []


# ---- alive-mismatch correction --------------------------------------------------------------

_ENDED = "ended"
CORRECTION_CASES = [
    # initial state, host thread, enclosing, execution unit, state read
    (S.eRunning, _ENDED, True, None, S.eDone),
    (S.ePendingRun, None, True, None, S.eDone),
    (S.ePendingStopRequest, _ENDED, True, None, S.eDone),
    (S.eFailedByXCmdReturn, _ENDED, True, None, S.eDone),
    (S.eInitialized, _ENDED, True, None, S.eInitialized),
    (S.eFailed, _ENDED, True, None, S.eFailed),
    (S.eCanceled, _ENDED, True, None, S.eCanceled),
    (S.eRunning, _ENDED, True, "unit", S.eRunning),
    (S.eRunning, _ENDED, False, None, S.eRunning),
]


@pytest.mark.parametrize("initial,hostThread,enclosing,unit,read", CORRECTION_CASES,
                         ids=[f"{c[0].name}-{c[1]}-{'encl' if c[2] else 'own'}-{c[3]}" for c in CORRECTION_CASES])
def test_alive_mismatch_correction(initial, hostThread, enclosing, unit, read):
    thrd = ended_thread() if hostThread == _ENDED else hostThread
    task = StandInTask(hostThread=thrd, enclosing=enclosing, unit=unit)
    holder = _JobCondition(task, _Mutex(), initial)
    assert holder._JobCondition__GetState() == (read, False)
    # The correction is stored: the predicates and later reads answer for it.
    assert holder._GetStateID() is read
    assert holder.isDone == (read is S.eDone)
    assert task.badge.updates == []


def test_no_correction_while_the_enclosed_thread_is_alive(host):
    task = StandInTask(hostThread=host, enclosing=True)
    holder = _JobCondition(task, _Mutex(), S.eRunning)
    assert holder._JobCondition__GetState() == (S.eRunning, True)


def _counted_is_alive(answer):
    """An is_alive that counts its calls on its thread and answers `answer`."""
    def is_alive(thrd):
        thrd.asked = getattr(thrd, "asked", 0) + 1
        return answer
    return is_alive


class _SaysEnded(threading.Thread):
    """A running host thread whose class answers is_alive itself."""

    is_alive = _counted_is_alive(False)


@pytest.mark.parametrize("where", ["class", "instance"])
def test_an_own_is_alive_of_a_running_host_thread_is_asked(where):
    # A state read answers a running thread of the host's class without its interpreted
    # is_alive; a thread whose class or instance has its own is still asked.
    release = threading.Event()
    thrd = (_SaysEnded if where == "class" else threading.Thread)(target=release.wait, args=(30,), daemon=True)
    thrd.start()
    try:
        if where == "instance":
            thrd.is_alive = functools.partial(_counted_is_alive(False), thrd)
        holder = _JobCondition(StandInTask(hostThread=thrd, enclosing=True), _Mutex(), S.eRunning)
        assert holder._JobCondition__GetState() == (S.eDone, False)
        assert thrd.asked == 1
    finally:
        release.set()
        thrd.join(10)


class _SaysAlive(threading.Thread):
    """A host thread whose class answers is_alive itself, always alive."""

    is_alive = _counted_is_alive(True)


@pytest.mark.parametrize("where", ["class", "instance"])
@pytest.mark.parametrize("life", ["ended", "never started"])
def test_an_own_is_alive_of_a_host_thread_that_does_not_run_is_asked(where, life):
    # The host's own is_alive of a stopped or unstarted thread is answered without running
    # it; a class or instance with its own is asked, and its answer counts.
    thrd = (_SaysAlive if where == "class" else threading.Thread)(target=int, daemon=True)
    if life == "ended":
        thrd.start()
        thrd.join(10)
    if where == "instance":
        thrd.is_alive = functools.partial(_counted_is_alive(True), thrd)
    holder = _JobCondition(StandInTask(hostThread=thrd, enclosing=True), _Mutex(), S.eRunning)
    assert holder._JobCondition__GetState() == (S.eRunning, True)
    assert thrd.asked == 1


class _StoppedByDescriptor(threading.Thread):
    """A host thread whose `_is_stopped` a descriptor answers: always stopped, while the
    value the host writes lands in the instance's dictionary."""

    @property
    def _is_stopped(self):
        return True

    @_is_stopped.setter
    def _is_stopped(self, value):
        self.__dict__["_is_stopped"] = value


def test_a_host_thread_field_answered_by_a_descriptor_is_read_through_it():
    release = threading.Event()
    thrd = _StoppedByDescriptor(target=release.wait, args=(10,), daemon=True)
    thrd.start()
    try:
        assert thrd.__dict__["_is_stopped"] is False and not thrd.is_alive()
        holder = _JobCondition(StandInTask(hostThread=thrd, enclosing=True), _Mutex(), S.eRunning)
        assert holder._JobCondition__GetState() == (S.eDone, False)
    finally:
        release.set()
        thrd.join(10)


@pytest.mark.parametrize("life", ["ended", "never started", "ended, not yet joined"])
def test_a_host_thread_that_does_not_run_ends_its_enclosing_task(life):
    release = threading.Event()
    thrd = threading.Thread(target=release.set, daemon=True)
    if life != "never started":
        thrd.start()
        assert release.wait(10)
        if life == "ended":
            thrd.join(10)
        else:
            wait_until(lambda: not thrd._tstate_lock.locked())
    holder = _JobCondition(StandInTask(hostThread=thrd, enclosing=True), _Mutex(), S.eRunning)
    assert holder._JobCondition__GetState() == (S.eDone, False)
    assert not thrd.is_alive()


def test_a_stop_request_after_the_correction_is_written():
    task = StandInTask(hostThread=ended_thread(), enclosing=True)
    holder = _JobCondition(task, _Mutex(), S.eRunning)
    assert holder._SetGetStateID(S.ePendingStopRequest) is S.ePendingStopRequest
    # The thread is still gone: the next read corrects the request to done again.
    assert holder._GetStateID() is S.eDone


def test_the_task_base_answers_enclosing_from_its_badge_until_cleaned_up():
    class Task(_AbsCoreJob):
        _isInvalid = False
        dHThrd = None           # a plain class attribute overrides as well

    task = Task()
    task._tskBadge = _JobEmblem(bEnclHThrd_=True)
    assert task.isEnclosingPyThread and task.dHThrd is None and task.dxUnit is None
    holder = _JobCondition(task, _Mutex(), S.ePendingRun)
    assert holder._GetStateID() is S.eDone
    task.CleanUp()
    assert not task.isEnclosingPyThread


def test_a_task_of_another_class_is_read_by_attribute_name():
    class Duck:
        dHThrd = ended_thread()
        dxUnit = None
        isEnclosingPyThread = True
        jobEmblem = None

    holder = _JobCondition(Duck(), _Mutex(), S.eRunning)
    assert holder._GetStateID() is S.eDone


def asked_property(name, answer):
    """A task query in Python that notes each time it is asked."""
    return property(lambda self: (self.asked.append(name), answer(self))[1])


# the task class's own queries in Python -> what a state read asks of them
OWN_QUERIES = {
    "none (the runtime's)": ({}, []),
    "the enclosure": ({"isEnclosingPyThread": asked_property("isEnclosingPyThread", lambda self: False)},
                      ["isEnclosingPyThread"]),
    "the host thread": ({"dHThrd": asked_property("dHThrd", lambda self: None)}, ["dHThrd"]),
}


@pytest.mark.parametrize("attrs,asked", OWN_QUERIES.values(), ids=OWN_QUERIES.keys())
def test_a_state_read_asks_the_tasks_own_host_thread_queries(attrs, asked):
    # A running framework task that encloses no thread: its state alone does not depend on
    # its host thread, but a query that its class defines in Python is still asked.
    cls = type("Task", (_AbsCoreJob,), dict(attrs))
    task = cls()
    task.asked = []
    holder = _JobCondition(task, _Mutex(), S.eRunning)
    assert holder._GetStateID() is S.eRunning and holder.isRunning
    assert task.asked == asked * 2


@pytest.mark.parametrize("name, answer", [("isEnclosingPyThread", False), ("dHThrd", None)])
def test_a_host_thread_query_put_on_the_task_class_after_a_read_is_asked(name, answer):
    # The class's answer is kept only while the class stays unchanged.
    cls = type("Task", (_AbsCoreJob,), {})
    task = cls()
    task.asked = []
    holder = _JobCondition(task, _Mutex(), S.eRunning)
    assert holder._GetStateID() is S.eRunning
    setattr(cls, name, asked_property(name, lambda self: answer))
    assert holder._GetStateID() is S.eRunning and task.asked == [name]
    delattr(cls, name)
    assert holder._GetStateID() is S.eRunning and task.asked == [name]


def test_without_a_task_nothing_is_corrected():
    holder = _JobCondition(None, _Mutex(), S.ePendingRun)
    assert holder._SetGetStateID(S.eRunning) is S.eRunning
    assert holder._JobCondition__GetState() == (S.eRunning, False)


def test_an_error_of_the_task_passes_and_the_mutex_is_left():
    class Broken(StandInTask):
        @property
        def dHThrd(self):
            raise LookupError("no thread")

    mtx = _Mutex()
    holder = _JobCondition(Broken(), mtx, S.eRunning)
    for read in (holder._GetStateID, lambda: holder.isRunning, lambda: holder._SetGetStateID(S.eDone)):
        with pytest.raises(LookupError):
            read()
    assert Worker(mtx.TakeNowait).join() is True


# ---- threads --------------------------------------------------------------------------------


@pytest.fixture
def holderThread():
    runner = CallRunner(name="holder")
    yield runner
    runner.stop()


def test_a_read_waits_for_the_state_mutex_and_the_holding_thread_does_not(holderThread, parked):
    mtx = _Mutex()
    holder = _JobCondition(StandInTask(), mtx, S.eRunning)
    assert holderThread.call(mtx.Take)
    reader = Worker(holder._GetStateID)
    parked(mtx)
    # The thread that holds the mutex reads and sets without blocking itself ...
    assert holderThread.call(holder._GetStateID) is S.eRunning
    assert holderThread.call(holder._SetGetStateID, S.ePendingStopRequest) is S.ePendingStopRequest
    assert holderThread.call(str, holder) == "PendingStopRequest"
    assert holderThread.call(lambda: holder.isStopping)
    assert reader.alive
    # ... and the waiting read goes on once the mutex is given back, seeing the change.
    assert holderThread.call(mtx.Give)
    assert reader.join() is S.ePendingStopRequest


def test_clean_up_waits_for_a_read_in_progress(parked):
    inRead = threading.Event()
    goOn = threading.Event()

    class SlowTask(StandInTask):
        @property
        def dHThrd(self):
            inRead.set()
            assert goOn.wait(30)
            return None

    mtx = _Mutex()
    holder = _JobCondition(SlowTask(), mtx, S.eRunning)
    reader = Worker(holder._GetStateID)
    assert inRead.wait(30)
    cleaner = Worker(holder.CleanUp)
    parked(mtx)
    assert holder.isValid and cleaner.alive
    goOn.set()
    # The read completes on the old state; afterwards the holder is invalid.
    assert reader.join() is S.eRunning
    cleaner.join()
    assert not holder.isValid and holder._GetStateID() is None


def test_clean_up_while_readers_run():
    mtx = _Mutex()
    task = StandInTask(hostThread=threading.current_thread(), enclosing=True)
    holder = _JobCondition(task, mtx, S.eRunning)
    stop = threading.Event()
    rounds = [0] * 4

    def read(i):
        seen = set()
        while not stop.is_set():
            seen.add(holder._GetStateID())
            seen.add(holder.isRunning)
            seen.add(str(holder))
            seen.add(holder._SetGetStateID(S.eRunning))
            rounds[i] += 1
        return seen

    readers = [Worker(read, i) for i in range(4)]
    wait_until(lambda: all(rounds))
    holder.CleanUp()
    before = list(rounds)
    wait_until(lambda: all(r > b for r, b in zip(rounds, before)))
    stop.set()
    seen = set().union(*(w.join() for w in readers))
    assert seen <= {S.eRunning, None, True, False, "Running", ""}
    assert not holder.isValid and mtx.Take() and mtx.Give()


def _own_task(enclosing=False, host=None):
    """A framework task whose class keeps the runtime's host thread queries (its badge and
    host thread are its fields)."""
    class Task(_AbsCoreJob):
        _isInvalid = False

    task = Task()
    task._tskBadge = _JobEmblem(bEnclHThrd_=enclosing)
    task._dHThrd = host
    return task


# task, state, whether a read waits for the state mutex held by another thread, its answer
MUTEX_CASES = {
    "own-running": (lambda: _own_task(), S.eRunning, False, S.eRunning),
    "own-enclosing-initialized": (lambda: _own_task(True, ended_thread()), S.eInitialized, False, S.eInitialized),
    "own-enclosing-failed": (lambda: _own_task(True, ended_thread()), S.eFailed, False, S.eFailed),
    # The correction may apply: the host thread decides.
    "own-enclosing-running": (lambda: _own_task(True, ended_thread()), S.eRunning, True, S.eDone),
    "own-enclosing-done": (lambda: _own_task(True, ended_thread()), S.eDone, True, S.eDone),
    "python-queries": (lambda: StandInTask(), S.eRunning, True, S.eRunning),
}


@pytest.mark.parametrize("make,state,waits,answer", MUTEX_CASES.values(), ids=MUTEX_CASES.keys())
def test_a_state_read_waits_for_the_state_mutex_only_where_the_answer_may_depend_on_it(
        holderThread, parked, make, state, waits, answer):
    mtx = _Mutex()
    holder = _JobCondition(make(), mtx, state)
    assert holderThread.call(mtx.Take)
    try:
        reader = Worker(holder._GetStateID)
        if waits:
            parked(mtx)
            assert reader.alive
        else:
            assert reader.join() is answer
    finally:
        assert holderThread.call(mtx.Give)
    assert reader.join() is answer


def test_a_read_without_the_mutex_sees_each_change_and_the_clean_up_of_its_holder(holderThread):
    # The changes and the clean-up are made by the thread that holds the state mutex; this
    # thread reads in between without waiting and sees what a locked read after each gives.
    mtx = _Mutex()
    task = _own_task()
    holder = _JobCondition(task, mtx, S.eRunning)
    task._tskState = holder
    reads = [holder._GetStateID, lambda: task.isRunning, lambda: task.isStopping, lambda: task.dJobConditionID]
    seen = [tuple(r() for r in reads)]
    assert holderThread.call(mtx.Take)
    try:
        seen.append(tuple(r() for r in reads))
        assert holderThread.call(holder._SetGetStateID, S.ePendingStopRequest) is S.ePendingStopRequest
        seen.append(tuple(r() for r in reads))
        holderThread.call(holder.CleanUp)
        seen.append(tuple(r() for r in reads))
    finally:
        assert holderThread.call(mtx.Give)
    assert seen == [(S.eRunning, True, False, S.eRunning)] * 2 + [
        (S.ePendingStopRequest, False, True, S.ePendingStopRequest), (None, False, False, None)]
    assert not holder.isValid


def test_readers_during_changes_and_the_clean_up_see_only_written_states_then_none():
    mtx = _Mutex()
    holder = _JobCondition(_own_task(), mtx, S.eRunning)
    written = (S.eRunning, S.ePendingStopRequest, S.eProcessingStopped)
    stop = threading.Event()
    rounds = [0] * 3

    def read(i):
        seen, afterNone = [], False
        while not stop.is_set():
            s = holder._GetStateID()
            # Once invalid, a holder stays invalid.
            assert not (afterNone and s is not None)
            afterNone = afterNone or s is None
            seen.append(s)
            rounds[i] += 1
        return set(seen)

    readers = [Worker(read, i) for i in range(3)]
    wait_until(lambda: all(rounds))
    for _ in range(200):
        for s in written:
            holder._SetGetStateID(s)
    holder.CleanUp()
    before = list(rounds)
    wait_until(lambda: all(r > b for r, b in zip(rounds, before)))
    stop.set()
    seen = set().union(*(w.join() for w in readers))
    assert None in seen and seen <= set(written) | {None}


# ---- the badge stand-in ---------------------------------------------------------------------


def test_badge_ids_are_updated_by_keyword_only():
    badge = _JobEmblem(taskName_="t", taskID_=1002, threadUID_=7)
    assert (badge.dtaskName, badge.dtaskUID, badge.threadUID, badge.threadNID) == ("t", 1002, 7, None)
    badge._UpdateRuntimeIDs(threadNID_=99)
    assert (badge.threadUID, badge.threadNID) == (7, 99)
    badge._UpdateRuntimeIDs(threadUID_=8, threadNID_=None)
    assert (badge.threadUID, badge.threadNID) == (8, None)
    with pytest.raises(TypeError):
        badge._UpdateRuntimeIDs(threadNid_=1)
    with pytest.raises(TypeError):
        badge._UpdateRuntimeIDs(5)
    with pytest.raises(TypeError):
        _JobEmblem("t")
    assert not _JobEmblem().isEnclosingPyThread and isinstance(CountingBadge(), _JobEmblem)


def _ended_unseen(cls=threading.Thread, daemon=False):
    """A host thread that has ended while nobody asked `is_alive` or joined it."""
    thrd = cls(target=int, daemon=daemon)
    thrd.start()
    wait_until(lambda: not thrd._tstate_lock.locked())
    assert not thrd._is_stopped
    return thrd


class _OwnStop(threading.Thread):
    """A host thread whose class does its own stop bookkeeping."""

    stops = 0

    def _stop(self):
        type(self).stops += 1
        super()._stop()


@pytest.mark.parametrize("cls,daemon", [(threading.Thread, False), (threading.Thread, True), (_OwnStop, False)],
                         ids=["non-daemon", "daemon", "own _stop"])
def test_a_state_read_that_finds_the_host_thread_ended_leaves_it_stopped_as_the_host_would(cls, daemon):
    thrd = _ended_unseen(cls, daemon)
    lock = thrd._tstate_lock
    holder = _JobCondition(StandInTask(hostThread=thrd, enclosing=True), _Mutex(), S.eRunning)
    assert holder._JobCondition__GetState() == (S.eDone, False)
    # Stopped, its lock dropped and out of the shutdown set, as the host's `is_alive` leaves it.
    assert thrd._is_stopped and thrd._tstate_lock is None
    assert not lock.locked()
    with threading._shutdown_locks_lock:
        assert lock not in threading._shutdown_locks
    assert not thrd.is_alive()
    thrd.join(0)
    if cls is _OwnStop:
        assert _OwnStop.stops == 1


def test_the_shutdown_set_keeps_the_locks_of_live_threads():
    release = threading.Event()
    live = threading.Thread(target=release.wait, args=(30,))
    live.start()
    try:
        thrd = _ended_unseen()
        holder = _JobCondition(StandInTask(hostThread=thrd, enclosing=True), _Mutex(), S.eRunning)
        assert holder._JobCondition__GetState() == (S.eDone, False)
        with threading._shutdown_locks_lock:
            assert live._tstate_lock in threading._shutdown_locks
    finally:
        release.set()
        live.join(10)
