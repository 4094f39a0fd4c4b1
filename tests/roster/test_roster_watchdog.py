"""Many threads at once: starts (asynchronous and synchronous), stops, joins, enclosings,
look-ups, framework threads and a lifecycle-failure reaction run in parallel through one
task manager. A watchdog fails the test, with every thread's stack, on any hang."""

import faulthandler
import random
import sys
import threading
import time

import pytest

from rosterkit import WAIT, App, target, timeout_ms, until, xtask

from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

THREADS = 8
ROUNDS = 40
BOUND = 90  # seconds for the whole run


def busy(jr, seed, errors, gates, started):
    rnd = random.Random(seed)
    try:
        me = jr._GetCurTask(True)
        assert me is not None and me is jr._GetCurTask(True)
        mine = []
        for _ in range(ROUNDS):
            step = rnd.randrange(6)
            if step == 0 or not mine:
                conn = xtask(App(), period=rnd.choice((0, 5, 10)))
                ok = jr._StartRUzar(conn)
                assert ok in (True, False)
                started.append(ok)
                mine.append(conn)
            elif step == 1:
                conn = mine.pop(rnd.randrange(len(mine)))
                jr._StopRUzar(conn, bCancel_=rnd.random() < 0.3, bCleanupDriver_=rnd.random() < 0.5)
                jr._JoinRUzar(conn, timeout_ms(10000))
            elif step == 2:
                jr._JoinRUzar(rnd.choice(mine), timeout_ms(rnd.choice((1, 20))))
            elif step == 3:
                # A synchronous task of one cycle on this very thread.
                jr._StartRUzar(xtask(App(answer=False), sync=True))
            elif step == 4:
                gate = threading.Event()
                gates.append(gate)
                tid = jr._CreateThread(thrdTgtCIF_=target(lambda g=gate: g.wait(10)), bStart_=True)
                if tid is not None:
                    jr._StopTask(tid, bRemoveTask_=rnd.random() < 0.5)
                    gate.set()
                    jr._JoinTask(tid, timeout_ms(10000))
            else:
                jr._GetXTasks(bRunningOnly_=False, bJoinableOnly_=False)
                jr._GetProxyInfoReplacementData()
                threading.Thread(target=lambda: jr._GetCurTask(True)).start()
        for conn in mine:
            jr._StopRUzar(conn)
            jr._JoinRUzar(conn, timeout_ms(10000))
    except BaseException as e:  # noqa: B036 - handed to the test
        errors.append(e)


def run_bounded(fns, bound=BOUND):
    """Runs each callable on a thread of its own; fails, with every stack, on a hang.
    Answers the exceptions raised."""
    errors = []

    def guarded(fn):
        try:
            fn()
        except BaseException as e:  # noqa: B036 - handed to the test
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(fn,), name=f"req{i}", daemon=True) for i, fn in enumerate(fns)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + bound
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    hung = [t.name for t in threads if t.is_alive()]
    if hung:
        faulthandler.dump_traceback(file=sys.stderr, all_threads=True)
    assert not hung, f"threads hung: {hung}"
    return errors


@pytest.mark.timeout(BOUND + 30)
def test_parallel_requests_never_deadlock(jr):
    errors, gates, started = [], [], []
    threads = [threading.Thread(target=busy, args=(jr, seed, errors, gates, started), name=f"busy{seed}", daemon=True)
               for seed in range(THREADS)]
    # The lifecycle failure comes once the busy threads have started tasks.
    failure = threading.Thread(target=lambda: (until(lambda: len(started) >= THREADS, "the first starts"),
                                               jr._HMDivCB()), name="failure", daemon=True)
    for t in threads + [failure]:
        t.start()
    deadline = time.monotonic() + BOUND
    for t in threads + [failure]:
        t.join(max(0.0, deadline - time.monotonic()))
    hung = [t.name for t in threads + [failure] if t.is_alive()]
    if hung:
        faulthandler.dump_traceback(file=sys.stderr, all_threads=True)
    for g in gates:
        g.set()
    assert not hung, f"threads hung: {hung}"
    assert not errors, errors
    assert started.count(True) > THREADS  # the run did start tasks
    # Nothing of the run is left running in the table.
    assert jr._GetXTasks() == ([], None)


@pytest.mark.timeout(BOUND + 30)
def test_one_connection_asked_from_many_threads_at_once(jr):
    gate = threading.Event()
    conn = xtask(App(gate=gate), period=5)
    starts, stops, joins = [], [], []
    assert not run_bounded([lambda: starts.append(jr._StartRUzar(conn)) for _ in range(6)])
    assert sorted(starts) == [False] * 5 + [True]  # one framework task for the connection
    task = conn.task
    assert not run_bounded([lambda: stops.append(jr._StopRUzar(conn)) for _ in range(4)] +
                           [lambda: joins.append(jr._JoinRUzar(conn, timeout_ms(WAIT * 1000))) for _ in range(4)] +
                           [gate.set])
    assert True in stops and joins == [True] * 4 and task.isDone
    assert jr._GetXTasks(bRunningOnly_=False, bJoinableOnly_=False) == ([], None)


@pytest.mark.timeout(BOUND + 30)
@pytest.mark.parametrize("seed", range(3))
def test_requests_racing_the_removal_of_the_task_manager(jr, seed):
    removed, stop = threading.Event(), threading.Event()
    late, made = [], []

    def requests(n):
        rnd = random.Random(seed * 10 + n)
        mine = []
        while not stop.is_set():
            made.append(n)
            after = removed.is_set()
            step = rnd.randrange(5)
            if step == 0:
                conn = xtask(App(), period=2)
                mine.append(conn)
                answers = [jr._StartRUzar(conn)]
            elif step == 1 and mine:
                conn = mine.pop()
                answers = [jr._StopRUzar(conn), jr._JoinRUzar(conn, timeout_ms(WAIT * 1000))]
            elif step == 2:
                answers = [jr._StartRUzar(xtask(App(answer=False), sync=True))]
            elif step == 3:
                tid = jr._CreateThread(thrdTgtCIF_=target(lambda: None), bStart_=True)
                answers = [tid is not None and jr._StopTask(tid)]
            else:
                jr._HMDivCB()
                answers = [jr._GetXTasks() != ([], None), jr._GetProxyInfoReplacementData() != (None, None)]
            if after:
                late.extend(answers)
        for conn in mine:
            conn.connected = False

    def remove():
        # The removal races the requests after a number of them that differs by seed; the
        # requests go on until every thread has asked the removed manager a few times.
        try:
            until(lambda: len(made) >= 20 * (seed + 1), "the requests before the removal", BOUND)
            assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eDeInject) and _JobRoster() is None
            removed.set()
            until(lambda: len(late) >= 20, "the requests after the removal", BOUND)
        finally:
            stop.set()

    assert not run_bounded([lambda n=n: requests(n) for n in range(5)] + [remove])
    # Requests that came after the removal were answered with the neutral values.
    assert late and not any(late)
