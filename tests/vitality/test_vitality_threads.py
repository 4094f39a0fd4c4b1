"""The state lock across threads: transitions and queries of several threads take their
turns, and the owner's clean-up racing queries and transitions never breaks them."""

import threading

import pytest

from threadkit import Worker
from vitalkit import C, EI, _FatalLog, fatal, state

pytestmark = pytest.mark.timeout(60)


class HeldClone(_FatalLog):
    """A fatal error whose cloning (inside the apply step, under the state lock) waits until
    the test lets it go."""

    inside = threading.Event()
    go = threading.Event()

    def Clone(self):
        HeldClone.inside.set()
        assert HeldClone.go.wait(30)
        return super().Clone()


def held_error():
    HeldClone.inside.clear()
    HeldClone.go.clear()
    e = HeldClone(fatal().logType, None, None, None, "held")
    e._SetErrorImpact(EI.eByFatalError)
    return e


def test_transitions_and_queries_of_other_threads_wait_their_turn(parked):
    v = state((C.eVitalChief, True), (C.eMainXTask, True))
    a = Worker(v._SetVitality, C.eMainXTask, None, held_error())
    assert HeldClone.inside.wait(30)
    b = Worker(v._SetVitality, C.eTMgr, True)
    q = Worker(lambda: v.isMainXTaskFailed)
    parked(v._Vitality__l, 2)
    assert not v._Vitality__l.acquire(False)  # the apply step of A holds it
    HeldClone.go.set()
    assert (a.join(), b.join(), q.join()) == (True, True, True)
    assert v.isTaskManagerStarted and v.isMainXTaskFailed and v._Vitality__rm.size == 1


def test_a_query_that_waited_for_the_clean_up_gives_the_invalid_answer(parked):
    v = state((C.eVitalChief, True))
    lock = v._Vitality__l
    assert lock.acquire()
    try:
        q = Worker(lambda: v.isLcStopped)
        t = Worker(v._SetVitality, C.eTMgr, True)
        parked(lock, 2)
        v.CleanUpByOwnerRequest(1)  # re-entrant: this thread holds the lock
    finally:
        lock.release()
    # Valid, the answers would be false and true; cleaned up they are the invalid answers.
    assert (q.join(), t.join()) == (True, False)


def test_clean_up_racing_queries_and_transitions():
    v = state((C.eVitalChief, True), (C.eXTask, None, fatal()))
    full = str(v)
    stop = threading.Event()
    # Each call answers as the state was, or as a cleaned-up state answers.
    calls = [
        (lambda: v.isLcStopped, {False, True}),
        (lambda: str(v), {full, ""}),
        (lambda: v.HasLcCompFRC(C.eXTask), {True, False}),
        (lambda: v.vitalCausePane is None, {False, True}),
        (lambda: v._SetVitality(C.eFwDspr, False), {True, False}),
    ]
    rounds = [0] * len(calls)

    def loop(i):
        call, allowed = calls[i]
        while not stop.is_set():
            assert call() in allowed
            rounds[i] += 1

    def run_until(done):
        while not done():
            assert all(w.alive for w in workers), "a caller failed"
            threading.Event().wait(0.001)

    workers = [Worker(loop, i) for i in range(len(calls))]
    run_until(lambda: min(rounds) >= 20)
    v.CleanUpByOwnerRequest(1)
    seen = list(rounds)
    run_until(lambda: all(r - s >= 20 for r, s in zip(rounds, seen)))
    stop.set()
    for w in workers:
        w.join()
    assert (v.isLcStopped, str(v), v.HasLcCompFRC(C.eXTask), v._SetVitality(C.eFwDspr, False)) == (
        True, "", False, False)


def test_a_clean_up_run_from_inside_a_transition_breaks_nothing(reports, no_sysexit):
    class CleaningClone(_FatalLog):
        def Clone(self):
            v.CleanUpByOwnerRequest(1)  # the state lock is this thread's: it is taken again
            return super().Clone()

    v = state((C.eMainXTask, True))
    e = CleaningClone(fatal().logType, None, None, None, "cleaning")
    e._SetErrorImpact(EI.eByFatalError)
    reports.clear()
    assert v._SetVitality(C.eMainXTask, None, e) is False and reports.all() == []
    assert v._Vitality__isInvalid and v.isLcStopped and str(v) == "" and e.errorImpact == EI.eByFatalError
