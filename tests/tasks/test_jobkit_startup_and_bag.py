"""The start-up thread record and the bag of threads whose enclosure is in progress."""

import threading

import pytest

from jobkit_support import CallRunner, run_together

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _AutoEnclosedThreadsBag, _JobKit, _StartupThread
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

pytestmark = pytest.mark.timeout(60)

INJ, REINJ, DEINJ = _EDepInjCmd.eInject, _EDepInjCmd.eReInject, _EDepInjCmd.eDeInject
ST = _StartupThread


@pytest.fixture
def worker():
    w = CallRunner(name="worker")
    yield w
    w.stop()


def _State():
    rec = ST._StartupThread__sgltn
    return (rec.hostThreadName if rec else None), ST._StartupThread__bF


def test_record_queries(fresh, worker):
    rec = worker.call(ST._GetInstance)
    assert ST._GetInstance() is rec and _JobKit.GetStartupThread() is rec
    assert (rec.dtaskUID, rec.hostThreadName, rec.dtaskName, rec.ToString(), str(rec)) == \
        (1001, "worker", "worker", "worker", "worker")
    assert rec.hostThreadUID == _JobKit.GetPyThreadUID(worker.threadObject)
    assert rec.isMainPyThread is False
    ST._DepInjection(INJ, True)
    assert rec.hostThreadName == "MainThread" and rec.isMainPyThread is True and rec.dtaskUID == 1001
    with pytest.raises(AttributeError):
        rec.extra = 1  # a fixed set of fields


def test_freeze_table(fresh, worker, reports):
    main = lambda f, *a, **k: f(*a, **k)  # noqa: E731
    steps = [
        # (thread, action, codes reported, bound thread, frozen)
        (worker, lambda: ST._GetInstance(), [], "worker", False),
        (main, lambda: ST._DepInjection(INJ, bFreezeUpdate_=True), [], "MainThread", True),
        (worker, lambda: ST._DepInjection(INJ, bFreezeUpdate_=True), ["VFE_00319"], "MainThread", True),
        (worker, lambda: ST._DepInjection(DEINJ, False), ["VFE_00319"], "MainThread", True),
        (worker, lambda: ST._DepInjection(REINJ), [], "MainThread", True),
        (worker, lambda: ST._DepInjection(DEINJ), [], "worker", False),
        (main, lambda: ST._DepInjection(INJ, False), [], "MainThread", False),
        (worker, lambda: ST._DepInjection(REINJ, True), [], "worker", True),
        (main, lambda: ST(), ["VFE_00317"], "worker", True),
        (main, lambda: ST(2002), ["VFE_00317"], "worker", True),
        # the freeze flag outlives a cleaned-up record
        (main, lambda: ST._GetInstance().CleanUp(), [], None, True),
        (main, lambda: ST._DepInjection(INJ, True), ["VFE_00319"], "MainThread", True),
        (main, lambda: ST._DepInjection(DEINJ), [], "MainThread", False),
        (worker, lambda: ST._DepInjection(INJ, True), [], "worker", True),
    ]
    for i, (thread, action, codes, bound, frozen) in enumerate(steps):
        reports.clear()
        thread.call(action) if thread is worker else action()
        assert reports.codes("plainjournalface") == codes, i
        assert _State() == (bound, frozen), i
    assert ST._GetInstance().dtaskUID == 1001


def test_second_record_stays_empty(fresh, reports):
    rec = ST(taskID_=4711)
    assert ST._GetInstance() is rec and rec.dtaskUID == 4711
    other = ST()
    assert reports.codes("plainjournalface") == ["VFE_00317"]
    assert (other.hostThreadName, other.hostThreadUID, other.dtaskName, other.dtaskUID, other.isMainPyThread,
            other.ToString()) == (None, None, None, None, False, "")
    other.CleanUp()
    assert ST._GetInstance() is rec
    rec.CleanUp()
    assert rec.hostThreadName is None and rec.dtaskUID is None
    assert ST._StartupThread__sgltn is None
    assert ST._GetInstance().dtaskUID == 1001


def test_injection_meets_a_record_that_lost_its_thread(fresh, reports, monkeypatch):
    # The record is cleaned up by another party between the look-up and the change.
    rec = ST._GetInstance()
    real = threading.current_thread
    calls = []

    def current_thread():
        if not calls:
            rec.CleanUp()
        calls.append(1)
        return real()

    monkeypatch.setattr(threading, "current_thread", current_thread)
    ST._DepInjection(INJ, True)
    monkeypatch.undo()
    assert reports.codes("plainjournalface") == ["VFE_00318"]
    assert ST._StartupThread__bF is False and rec.hostThreadName is None


def test_racing_first_queries_share_one_record(fresh, reports):
    for _ in range(20):
        ST._GetInstance().CleanUp()
        recs = run_together(lambda i: ST._GetInstance() if i % 2 else _JobKit.GetStartupThread(), 8)
        assert all(r is recs[0] for r in recs)
        ids = run_together(lambda i: _JobKit.GetNextTaskID(False, bEnclSThrd_=True), 4)
        assert {tuple(c) for c in ids} == {(1001, None)}
    assert reports.all() == []


# ---- the bag -------------------------------------------------------------------------------

BAG = _AutoEnclosedThreadsBag


def _Bag():
    return BAG._AutoEnclosedThreadsBag__bag


def test_bag_table(fresh):
    t1, t2 = threading.Thread(), threading.Thread()
    q = BAG._IsProcessingCurPyThread
    steps = [
        # (operation, (t1 queried, t2 queried), bag)
        (lambda: BAG._AddPyThread(t1), (False, False), None),  # switched off
        (lambda: BAG._RemovePyThread(t1), (False, False), None),
        (lambda: BAG._DepInjection(INJ), (False, False), None),
        (lambda: BAG._RemovePyThread(t1), (False, False), None),  # empty: nothing to do
        (lambda: BAG._AddPyThread(t1), (True, False), [t1]),
        (lambda: BAG._AddPyThread(pythrd_=t1), (True, False), [t1]),
        (lambda: BAG._AddPyThread(t2), (True, True), [t1, t2]),
        (lambda: BAG._RemovePyThread(threading.Thread()), (True, True), [t1, t2]),
        (lambda: BAG._RemovePyThread(t1), (False, True), [t2]),
        (lambda: BAG._RemovePyThread(t2), (False, False), None),
        (lambda: BAG._AddPyThread(t1), (True, False), [t1]),
        (lambda: BAG._DepInjection(REINJ), (False, False), None),  # forgets every thread
        (lambda: BAG._AddPyThread(t2), (False, True), [t2]),
        (lambda: BAG._DepInjection(DEINJ), (False, False), None),
        (lambda: BAG._AddPyThread(t2), (False, False), None),
    ]
    for i, (op, queried, bag) in enumerate(steps):
        assert op() is None
        assert (q(t1), q(curPyThrd_=t2)) == queried, i
        assert _Bag() == bag, i
    assert BAG._AutoEnclosedThreadsBag__lck is None


def test_bag_query_for_the_calling_thread(fresh, worker):
    BAG._DepInjection(INJ)
    lck = BAG._AutoEnclosedThreadsBag__lck
    assert type(lck) is type(threading.RLock())
    worker.call(BAG._AddPyThread, worker.threadObject)
    assert worker.call(BAG._IsProcessingCurPyThread) is True
    assert BAG._IsProcessingCurPyThread() is False
    BAG._DepInjection(INJ)
    assert BAG._AutoEnclosedThreadsBag__lck is not lck
    assert worker.call(BAG._IsProcessingCurPyThread) is False


def test_bag_used_while_it_is_injected_again(fresh):
    BAG._DepInjection(INJ)
    stop = threading.Event()

    def user(i):
        me = threading.Thread()
        n = 0
        while not stop.is_set() or n < 200:
            BAG._AddPyThread(me)
            BAG._IsProcessingCurPyThread(me)
            BAG._RemovePyThread(me)
            n += 1
        return n

    def injector(i):
        try:
            for k in range(300):
                BAG._DepInjection(DEINJ if k % 7 == 6 else INJ)
        finally:
            stop.set()

    run_together(lambda i: injector(i) if i == 0 else user(i), 5)
    BAG._DepInjection(INJ)
    assert _Bag() is None
