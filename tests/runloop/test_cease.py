"""The lifecycle cease phases of a runnable-driven task: its walk through the states of its
cease record as the coordinated shutdown opens the gates, the tear-down at the pre-shutdown
gate, and the walk of an ending task."""

import pytest

from loopkit import CS, ES, RUN, TEARDOWN, WAIT, X, Proxy, Rbl, make_task, names, start, timeout_ms, wait_until


def cease_record(monitor, task):
    wait_until(lambda: task.dtaskUID in monitor.cease, "the cease record")
    return monitor.cease[task.dtaskUID]


def cease_faults(reports):
    return [c for c in reports.codes() if c in ("VFE_00131", "VFE_00132", "VFE_00133", "VFE_00134")]


def ended(task):
    """Waits for the task's thread (a join refuses to wait while a shutdown runs)."""
    task.dHThrd.join(WAIT)
    return not task.dHThrd.is_alive()


def walk_to(record, state):
    wait_until(lambda: record.ceaseState == state, f"cease state {state.name}")


@pytest.mark.parametrize("failure", [False, True], ids=["no failure", "lifecycle failure recorded"])
def test_the_walk_through_the_gates(monitor, reports, failure):
    monitor._isCsdsEnabled = monitor._isCsdsRunning = True
    proxy = Proxy()
    rbl = Rbl(RUN, TEARDOWN)()
    rbl.answers[RUN] = False
    task = make_task(rbl, proxy=proxy)
    proxy.failure = failure
    assert start(task)
    record = cease_record(monitor, task)
    walk_to(record, CS.eRFTPrepareCeasing)
    # The driver leaves the tear-down to the cease phases.
    assert names(rbl) == [RUN]
    record._OpenCeasingGate()
    walk_to(record, CS.ePreShutdownPhase)
    assert names(rbl) == [RUN]
    record._OpenPreShutdownGate()
    walk_to(record, CS.eShutdownPhase)
    # Once at the pre-shutdown gate, unless the lifecycle records a failure.
    assert names(rbl) == ([RUN] if failure else [RUN, TEARDOWN])
    assert record.ceaseAliveCounter > 0  # life signs while it waited
    record._OpenShutdownGate()
    assert ended(task) and task.isDone
    assert record.ceaseState == CS.eDeceased
    assert names(rbl).count(TEARDOWN) == (0 if failure else 1)
    assert not cease_faults(reports)


def test_a_shutdown_that_stops_running_while_preparing_ends_the_walk(monitor, reports):
    monitor._isCsdsEnabled = monitor._isCsdsRunning = True
    rbl = Rbl(RUN, TEARDOWN)()
    rbl.answers[RUN] = False
    task = make_task(rbl)
    assert start(task)
    record = cease_record(monitor, task)
    walk_to(record, CS.eRFTPrepareCeasing)
    monitor._isCsdsRunning = False
    assert ended(task) and task.isDone
    assert record.ceaseState == CS.eDeceased and names(rbl) == [RUN]
    assert not cease_faults(reports)


def test_an_aborting_task_ends_its_cease_once_the_shutdown_gate_opens(monitor, reports):
    monitor._isCsdsEnabled = monitor._isCsdsRunning = True
    rbl = Rbl(RUN, TEARDOWN)()
    rbl.answers[RUN] = X.eAbortOrFailed
    task = make_task(rbl)
    assert start(task)
    record = cease_record(monitor, task)
    walk_to(record, CS.eEndingCease)
    alive = record.ceaseAliveCounter
    wait_until(lambda: record.ceaseAliveCounter > alive, "a life sign of the ending task")
    monitor._isCsdsShutdownGateOpened = True
    assert ended(task) and task.isFailed
    assert record.ceaseState == CS.eDeceased and names(rbl) == [RUN]
    assert not cease_faults(reports)


def test_no_cease_record_without_a_coordinated_shutdown(monitor):
    rbl = Rbl(RUN, TEARDOWN)()
    task = make_task(rbl)
    assert start(task)
    assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone
    assert monitor.cease == {} and names(rbl) == [RUN, TEARDOWN]
    assert task.lcDynamicTLB is not None  # the task's record was made while it ran


def test_a_phase_entered_in_the_wrong_state_marks_the_record_ending(monitor, reports):
    monitor._isCsdsEnabled = monitor._isCsdsRunning = True
    rbl = Rbl(RUN)()
    task = make_task(rbl)
    # Bound and running, with a record in its first state: the ceasing phase refuses it.
    task._CheckSetJobCondition(ES.eRunning)
    task.CreateLcTLB()
    record = task._CreateCeaseTLB()
    assert record.ceaseState == CS.eRFTPrepareCeasing
    rbl._AbsRunnable__HelperI()
    assert reports.codes() == ["VFE_00133"] and record.ceaseState == CS.eEndingCease
    task.CleanUp()


CEASE_MEMBERS = ["HopToNextCeaseState", "IncrementCeaseAliveCounter", "_isCeasing", "_isCsdsRunning",
                 "_isCeasingGateOpened", "_isPreShutdownGateOpened", "_isShutdownGateOpened"]


@pytest.mark.parametrize("name", CEASE_MEMBERS)
def test_the_walk_asks_a_cease_record_override(monitor, reports, name):
    from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcCeaseTLB
    seen = []
    member = _LcCeaseTLB.__dict__[name]
    if isinstance(member, property):
        override = property(lambda self: (seen.append(name), member.fget(self))[1])
    else:
        override = lambda self, *a: (seen.append(name), member(self, *a))[1]  # noqa: E731
    Record = type("Record", (_LcCeaseTLB,), {name: override})

    def create(taskID_, md_, bEnding_):
        monitor.cease[taskID_] = Record(monitor.records[taskID_].lcDynamicTLB.lcStaticTLB, md_, bEnding_)
        return monitor.cease[taskID_]
    monitor._CreateCeaseTLB = create
    monitor._isCsdsEnabled = monitor._isCsdsRunning = True
    rbl = Rbl(RUN, TEARDOWN)()
    rbl.answers[RUN] = False
    task = make_task(rbl)
    assert start(task)
    record = cease_record(monitor, task)
    walk_to(record, CS.eRFTPrepareCeasing)
    record._OpenCeasingGate()
    walk_to(record, CS.ePreShutdownPhase)
    record._OpenPreShutdownGate()
    walk_to(record, CS.eShutdownPhase)
    record._OpenShutdownGate()
    assert ended(task) and task.isDone and record.ceaseState == CS.eDeceased
    assert name in seen and not cease_faults(reports)
