"""The framework queue: option and state flags, order, a full and an empty queue per
option, time-outs, waits that are bounded for the access mutex alone, the blocking-queue
pop, the shutdown gate and the clean-up."""

import threading

import pytest

from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _Mutex
from _raz.fwssys.fwcore.ipc.tsk import jobkit
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwmsg.msg.corefifo import _CoreFifo as Q
from _raz.fwssys.assys.corecommons import _CoreCommons
from msgkit import Recorded, text
from threadkit import Worker

Opt, St = Q.EQOption, Q.EQState
FIELDS = ("__q", "__ma", "__md", "__mp", "__ms", "__s", "__m", "__bF")


def field(q, name):
    return getattr(q, "_CoreFifo" + name)


def ms(n):
    return _Timeout.CreateTimeoutMS(n)


# ---- flags ---------------------------------------------------------------------------------

def test_option_and_state_operations():
    assert [(n, int(m)) for n, m in St.__members__.items()] == [("eIdle", 0), ("eEmpty", 1), ("eFull", 2), ("eDtor", 4)]
    assert not Opt.IsQOptionFlagSet(None, Opt.eBlockOnQueueSize)
    assert Opt.IsQOptionFlagSet(Opt(3), [Opt.eBlockOnQueueSize, Opt.eExceptionOnQueueSize])
    both = Opt.AddQOptionFlag(Opt.eNone, [Opt.eBlockOnQueueSize, Opt.eExceptionOnQueueSize])
    assert both == 3 and Opt.RemoveQOptionFlag(both, Opt.eExceptionOnQueueSize) is Opt.eBlockOnQueueSize
    assert St.AddQState(St.eIdle, St.eDtor) is St.eDtor and St.RemoveQState(St.eDtor, St.eDtor) == 0
    assert St.IsQStateSet(St(5), [St.eEmpty, St.eDtor])
    # state -> IsBlockingState, IsBlockingEmptyState, IsBlockingFullState, IsBlockingDtorState
    for state, answers in [(None, (False,) * 4), (St.eIdle, (True, False, False, False)),
                           (St.eEmpty, (False, True, False, False)), (St.eFull, (False, False, True, False)),
                           (St.eDtor, (False, False, False, True))]:
        assert (St.IsBlockingState(state), St.IsBlockingEmptyState(state), St.IsBlockingFullState(state),
                St.IsBlockingDtorState(state)) == answers, state


def test_live_and_failed_queues(reports):
    q = Q.CreateInstanceBlockingOnSize(5)
    assert (field(q, "__mp"), field(q, "__ms"), field(q, "__m"), field(q, "__bF")) == (Opt.eBlockOnQueueSize,
                                                                                     St.eIdle, 5, True)
    assert isinstance(field(q, "__ma"), _Mutex) and isinstance(field(q, "__md"), _Mutex)
    assert isinstance(field(q, "__s"), _BinarySemaphore) and not field(q, "__s").TakeNowait()  # starts taken
    failed = Q(Opt.eNone, 1)
    assert failed._bCleanedUp and all(field(failed, f) is None for f in FIELDS)


# ---- order -----------------------------------------------------------------------------------

def test_first_in_first_out():
    q = Q.CreateInstance()
    for e in ("A", None, "C"):
        assert q.Push(e)
    assert q.qsize == 3 and list(field(q, "__q")) == ["A", None, "C"]
    assert [q.Pop(), q.PopNowait(), q.PopWait(ms(50)), q.PopNowait()] == ["A", None, "C", None]
    assert q.isEmpty and q.qsize == 0


# ---- full and empty --------------------------------------------------------------------------

PUSHES = {"Push": lambda q, e: q.Push(e), "PushNowait": lambda q, e: q.PushNowait(e),
          "PushWait": lambda q, e: q.PushWait(e, ms(50)), "engine": lambda q, e: q._CoreFifo__Push(e, True)}
POPS = {"Pop": lambda q: q.Pop(), "PopNowait": lambda q: q.PopNowait(), "PopWait": lambda q: q.PopWait(ms(50)),
        "engine": lambda q: q._CoreFifo__Pop(bBlock_=True)}
FACTORIES = {"plain": Q.CreateInstance, "blocking": Q.CreateInstanceBlockingOnSize,
             "raising": Q.CreateInstanceExceptionOnSize}


def data_mutex_is_free(q):
    md = field(q, "__md")
    return Worker(lambda: md.TakeNowait() and md.Give()).join()


@pytest.mark.parametrize("kind", FACTORIES)
@pytest.mark.parametrize("push", PUSHES)
def test_full_queue(reports, kind, push):
    q = FACTORIES[kind](2)
    q.PushNowait(1)
    q.PushNowait(2)
    assert q.isFull and not q.isEmpty
    if kind == "raising":
        with pytest.raises(ValueError) as xi:
            PUSHES[push](q, 3)
        assert str(xi.value) == text("eLogMsg_CoreFifo_TID_003", "")
    else:
        # Refused at once, also when the push may wait: it waits for access, never for room.
        assert Worker(PUSHES[push], q, 3).join() is False
    assert data_mutex_is_free(q) and list(field(q, "__q")) == [1, 2] and reports.all() == []
    assert q.PopNowait() == 1 and not q.isFull


@pytest.mark.parametrize("kind", FACTORIES)
@pytest.mark.parametrize("pop", POPS)
def test_empty_queue(reports, kind, pop):
    q = FACTORIES[kind]()
    assert q.isEmpty and q.capacity == (0 if kind == "plain" else 2)
    if kind == "raising":
        with pytest.raises(ValueError) as xi:
            POPS[pop](q)
        assert str(xi.value) == text("eLogMsg_CoreFifo_TID_004", "")
    else:
        assert Worker(POPS[pop], q).join() is None
    assert data_mutex_is_free(q) and reports.all() == []


def test_queue_without_limit_is_never_full():
    q = Q.CreateInstance()
    assert all(q.PushNowait(i) for i in range(500)) and not q.isFull and q.qsize == 500


# ---- time-outs -------------------------------------------------------------------------------

def test_infinite_or_foreign_time_outs(reports):
    q = Q.CreateInstance()
    q.PushNowait("x")
    inf = _Timeout.CreateInfiniteTimeout()
    # Only a finite time-out leads to the engine; the infinite one is refused silently.
    assert q.PushWait("y", inf) is False and q.PopWait(inf) is None and reports.all() == []
    assert q.PushWait("y", 5) is False and q.PopWait("t") is None
    assert [r[2] for r in reports.all()] == ["FE_00083", "FE_00083"]
    reports.clear()
    # The engines report a waiting call with such a time-out; a call that does not wait ignores it.
    assert q._CoreFifo__Push("y", True, timeout_=inf) is False and q._CoreFifo__Pop(True, inf) is None
    assert q._CoreFifo__Push("y", False, timeout_=5) and q._CoreFifo__Pop(False, "t") == "x"
    assert reports.all() == [
        ("journalface", "_LogErrorEC", "UE_00132", text("eLogMsg_CoreFifo_TID_001", str(inf))),
        ("journalface", "_LogErrorEC", "UE_00133", text("eLogMsg_CoreFifo_TID_002", str(inf)))]
    assert list(field(q, "__q")) == ["y"]


class Holder:
    """A thread that holds one of the queue's mutexes until it is let go."""

    def __init__(self, mutex):
        self.go = threading.Event()
        taken = threading.Event()

        def hold():
            assert mutex.Take()
            taken.set()
            self.go.wait(10)
            return mutex.Give()

        self.worker = Worker(hold)
        assert taken.wait(10)

    def release(self):
        self.go.set()
        return self.worker.join()


def test_waits_are_bounded_for_the_access_mutex_alone(reports, parked):
    q = Q.CreateInstance()
    q.PushNowait("x")
    access = Holder(field(q, "__ma"))
    try:
        assert q.PushNowait("y") is False and q.PopNowait() is None
        assert q.PushWait("y", ms(20)) is False and q.PopWait(ms(20)) is None
    finally:
        access.release()
    data = Holder(field(q, "__md"))
    try:
        # Past the access mutex a waiting call waits for the data mutex without bound.
        pusher = Worker(q.PushWait, "y", ms(5))
        parked(field(q, "__md"))
    finally:
        data.release()
    assert pusher.join() is True and list(field(q, "__q")) == ["x", "y"] and reports.all() == []


# ---- blocking-queue pop ----------------------------------------------------------------------

@pytest.fixture
def sleeps(monkeypatch):
    """The sleeps of the test's thread, in seconds."""
    seen, mine = [], threading.get_ident()
    real = jobkit._PySleep

    def sleep(secs):
        if threading.get_ident() == mine:
            seen.append(secs)
        real(secs)

    monkeypatch.setattr(jobkit, "_PySleep", sleep)
    return seen


@pytest.mark.parametrize("period", [None, 0, -5, 3], ids=["none", "zero", "negative", "3 ms"])
def test_blocking_queue_pop_of_an_empty_queue_waits_without_sleeping(reports, sleeps, period):
    """An empty queue: the pop waits for an arrival (at most the period, 50 ms for none or
    less than 1) and answers none; nothing sleeps."""
    q = Q.CreateInstanceBlockingOnSize()
    args = () if period is None else (period,)
    assert q.PopBlockingQueue(*args) is None and sleeps == []
    q.PushNowait("e")
    assert q.PopBlockingQueue(*args) == "e" and sleeps == [] and reports.all() == []


def test_blocking_queue_pop_is_woken_by_a_push():
    """A pop with a period of 60 s answers the element pushed by another thread while it
    waits, before a 5 s timer started with the push has fired."""
    q = Q.CreateInstanceBlockingOnSize(5)
    late = threading.Event()
    timer = threading.Timer(5.0, late.set)

    def push():
        timer.start()
        q.PushNowait("e")

    pusher = threading.Timer(0.2, push)
    pusher.start()
    try:
        assert q.PopBlockingQueue(60_000) == "e" and not late.is_set()
    finally:
        pusher.join(10)
        timer.cancel()


def test_blocking_queue_pop_of_other_queues(reports, sleeps):
    for q in (Q.CreateInstance(), Q.CreateInstanceExceptionOnSize()):
        q.PushNowait("e")
        assert q.PopBlockingQueue() is None and q.qsize == 1
    done = Q.CreateInstanceBlockingOnSize()
    done.CleanUp()
    assert done.PopBlockingQueue() is None
    assert [r[2] for r in reports.all()] == ["VFE_00529"] * 3 and sleeps == []


# ---- shutdown --------------------------------------------------------------------------------

class ShutDown:
    def _HMLZAC(self):
        return True


class AsksOne(_HCLZ):
    """A run-state record that answers one single query itself: the combinations ask it."""

    def _HMLZAH(self):
        return True


class SaysNo(_HCLZ):
    def _HMLZAC(self):
        return False


def run_state(cls, **update):
    rs = cls()
    rs._HMLZBC(**update)
    return rs


@pytest.mark.parametrize("make,begun", [
    (ShutDown, True),                                                # a stand-in of its own
    (lambda: run_state(_HCLZ), False),                               # the lifecycle runs normally
    (lambda: run_state(_HCLZ, bFwssmEnabled_=True), True),           # the service machine runs
    (lambda: run_state(_HCLZ, bCsdsEnabled_=True), True),            # a coordinated shutdown runs
    (lambda: run_state(_HCLZ, bFailure_=True), False),
    (lambda: run_state(AsksOne), True),                              # its own single query counts
    (lambda: run_state(SaysNo, bFwssmEnabled_=True, bCsdsEnabled_=True), False),
], ids=["stand-in", "normal", "fwssm", "csds", "failure", "subclass-single", "subclass-combined"])
def test_nothing_goes_in_or_out_once_the_shutdown_has_begun(sleeps, make, begun):
    q = Q.CreateInstanceBlockingOnSize(5)
    q.PushNowait("a")
    before = _CoreCommons._HMDivCE()
    _CoreCommons._HMDivCG(make())
    try:
        if begun:
            assert [f(q, "b") for f in PUSHES.values()] == [False] * 4
            assert [f(q) for f in POPS.values()] == [None] * 4
            assert q.PopBlockingQueue(1) is None and sleeps == []
        else:
            assert q.PushNowait("b") is True and q.PopNowait() == "a"
    finally:
        _CoreCommons._HMDivCG(before)
    assert list(field(q, "__q")) == (["a"] if begun else ["b"])


# ---- clean-up --------------------------------------------------------------------------------

def test_clean_up_cleans_queued_objects_once_newest_first():
    log = []
    q = Q.CreateInstance()
    for e in (Recorded("a", log), 5, Recorded("b", log), Recorded("c", log)):
        q.PushNowait(e)
    sem = field(q, "__s")
    q.CleanUp()
    assert log == ["c", "b", "a"] and sem._bCleanedUp and field(q, "__ma") is None
    assert all(field(q, f) is None for f in FIELDS)
    assert (q.qsize, q.isEmpty, q.isFull, q.capacity, q.isFIFO) == (0, True, False, None, None)
    assert q.PushNowait(1) is False and q.PopNowait() is None and q.Push(1) is False and q.Pop() is None
    q.CleanUp()
    q._CleanUp()
    assert log == ["c", "b", "a"] and isinstance(Q._CoreFifo__theInvalidQEntry, Q._CoreFifo__InvalidQueueEntry)


def test_a_queued_clean_up_that_raises_ends_no_other():
    log = []

    class Failing(Recorded):
        def _CleanUp(self):
            raise RuntimeError("element")

    q = Q.CreateInstance()
    for e in (Recorded("a", log), Failing("f", log), Recorded("c", log)):
        q.PushNowait(e)
    with pytest.raises(RuntimeError, match="element"):
        q.CleanUp()
    assert log == ["c", "a"] and all(field(q, f) is None for f in FIELDS) and q.PushNowait(1) is False


def test_calls_let_in_during_the_clean_up_refuse():
    q = Q.CreateInstance()
    late = []

    class Pushing(Recorded):
        def _CleanUp(self):
            # Another thread's calls wait for the data mutex the clean-up holds now.
            late.append(Worker(q.PushNowait, "late"))
            late.append(Worker(q.PopNowait))

    q.PushNowait(Pushing("p", []))
    q.CleanUp()
    assert [w.join() for w in late] == [False, None]


def test_a_call_that_resumes_after_the_clean_up_refuses(parked):
    q = Q.CreateInstance()
    access = Holder(field(q, "__ma"))
    pusher, popper = Worker(q.Push, "x"), Worker(q.Pop)
    parked(field(q, "__ma"), 2)
    q.CleanUp()  # takes the data mutex alone; its last stage ends the access mutex
    assert pusher.join() is False and popper.join() is None
    assert access.release() is False  # a give on a mutex that has ended
