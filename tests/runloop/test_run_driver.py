"""The run of a runnable-driven task on its own thread: the order of its phases and run
progress notifications, its end state, the pacing of its run loop, and stop and cancel
requests while a callback runs."""

import threading

import pytest

from loopkit import (ES, PROGRESS, RUN, SETUP, TEARDOWN, WAIT, X, Caller, Proxy, Rbl, make_task, names, run,
                     start, timeout_ms)

from _raz.fwssys.fwcore.ipc.tsk import jobkit

P220, P221, P222, P223, P224 = 220, 221, 222, 223, 224

PHASES = [
    # callbacks, answers, expected calls (run progress by value), end state
    ("set-up, run, tear-down", (SETUP, RUN, TEARDOWN), {},
     [P220, SETUP, P221, RUN, TEARDOWN, P223, P224], ES.eDone),
    ("no set-up", (RUN, TEARDOWN), {}, [P220, RUN, TEARDOWN, P223, P224], ES.eDone),
    ("no tear-down", (SETUP, RUN), {}, [P220, SETUP, P221, RUN, P224], ES.eDone),
    ("set-up answers stop", (SETUP, RUN, TEARDOWN), {SETUP: False}, [P220, SETUP, P224], ES.eDone),
    ("set-up answers cancel", (SETUP, RUN, TEARDOWN), {SETUP: X.eCancelOrNOK}, [P220, SETUP, P224], ES.eCanceled),
    ("set-up answers abort", (SETUP, RUN, TEARDOWN), {SETUP: X.eAbortOrFailed}, [P220, SETUP], ES.eFailed),
    ("ready-to-run answers stop", (SETUP, RUN, TEARDOWN), {PROGRESS: lambda r, p: p != P220}, [P220, P224],
     ES.eDone),
    ("run answers abort", (RUN, TEARDOWN), {RUN: X.eAbortOrFailed}, [P220, RUN], ES.eFailed),
    ("run answers cancel", (RUN, TEARDOWN), {RUN: X.eCancelOrNOK}, [P220, RUN, TEARDOWN, P223, P224],
     ES.eCanceled),
    ("set-up-done answers abort", (SETUP, RUN, TEARDOWN), {PROGRESS: lambda r, p: X.eAbortOrFailed if p == P221
                                                             else True}, [P220, SETUP, P221], ES.eFailed),
]


@pytest.mark.parametrize("callbacks, answers, expected, end", [c[1:] for c in PHASES], ids=[c[0] for c in PHASES])
def test_phases_and_end_state_per_plan(callbacks, answers, expected, end, reports):
    rbl = Rbl(*callbacks, PROGRESS)()
    rbl.answers.update(answers)
    task = make_task(rbl)
    assert run(task) == end
    assert names(rbl) == expected
    # A decided run ends without the driver having to force a state.
    assert "VFE_00565" not in reports.codes()


def test_a_single_cycle_when_the_period_is_zero():
    rbl = Rbl(RUN, PROGRESS)(periodMS=0)
    task = make_task(rbl)
    assert run(task) == ES.eDone
    assert names(rbl).count(RUN) == 1 and P222 not in names(rbl)  # stopped by the pacing, not running any more
    assert task.xrNumber == 0  # the first counted run is 0


def test_cycles_are_paced_by_the_period_and_counted(monkeypatch):
    # The runtime's sleeps on the task's thread, in order with its cycles.
    events, real = [], jobkit._PySleep
    runner = []

    def cycle(rbl):
        runner[:] = [threading.get_ident()]
        events.append("cycle")
        return events.count("cycle") < 3

    def sleep(secs):
        if runner == [threading.get_ident()]:
            events.append(secs)
        real(secs)

    monkeypatch.setattr(jobkit, "_PySleep", sleep)
    rbl = Rbl(RUN)(periodMS=200)
    rbl.answers[RUN] = cycle
    task = make_task(rbl)
    assert run(task) == ES.eDone
    assert task.xrNumber == 2
    # The period is slept after every continuing cycle, not after the last.
    assert events == ["cycle", 0.2, "cycle", 0.2, "cycle"]


@pytest.mark.parametrize("cancel, end", [(False, ES.eDone), (True, ES.eCanceled)], ids=["stop", "cancel"])
def test_a_request_while_the_run_callback_runs(cancel, end):
    def cycle(rbl):
        # Another thread asks while the callback runs; the callback still answers continue.
        assert Caller(rbl._dTask.StopTask, cancel).join() is True
        return True

    rbl = Rbl(RUN, TEARDOWN, PROGRESS)(periodMS=10000)
    rbl.answers[RUN] = cycle
    task = make_task(rbl)
    assert run(task) == end
    # The loop ended at once (no second cycle after the long period); no run-done notice.
    assert names(rbl) == [P220, RUN, TEARDOWN, P223, P224]


def test_an_exception_of_a_callback_is_handed_to_the_task(reports):
    rbl = Rbl(RUN, TEARDOWN)()
    rbl.answers[RUN] = ValueError("boom")
    task = make_task(rbl)
    assert run(task) == ES.eFailed
    assert names(rbl) == [RUN]
    # A foreign exception reaches the task's handling wrapped, with its traceback.
    assert ("journalface", "_LogUnhandledQyrBaseXcpEC", "FE_00018", "_QyrBaseException") in reports.all()
    # The fatal log made for the failed task takes the impact change of its report.
    assert not [c for c in reports.codes() if c.startswith("VFE_")]


def test_the_start_answers_at_once_and_the_hand_off_precedes_the_set_up():
    release = threading.Event()
    rbl = Rbl(SETUP, RUN)()
    rbl.answers[SETUP] = lambda r: release.wait(WAIT)
    task = make_task(rbl)
    # The starter is released while the set-up still waits for the test.
    assert start(task) is True
    assert names(rbl) == [SETUP] and task.isRunning
    release.set()
    assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone


def test_a_run_left_by_an_exception_before_the_hand_off_still_releases_the_starter():
    proxy = Proxy()
    rbl = Rbl(SETUP, RUN)()
    task = make_task(rbl, proxy=proxy)
    # The lifecycle mode check of the pre-run step raises inside the guarded section.
    proxy.mode = RuntimeError("mode lost")
    assert start(task) is True
    assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isFailed
    assert names(rbl) == []
