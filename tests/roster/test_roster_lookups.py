"""Look-ups of the task manager: by id, by name, by calling thread with automatic
enclosing, the gates of normal mode, the proxy information of log entries and the stop
rule of a coordinated shutdown."""

import threading
from types import SimpleNamespace

import pytest

from rosterkit import ST, WAIT, App, PyTask, on_thread, timeout_ms, xtask
from threadkit import join_all

from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcDynamicTLB


def test_a_foreign_thread_is_enclosed_once(jr):
    def twice():
        none = jr._GetCurTask()
        first = jr._GetCurTask(bAutoEncl_=True)
        return (none, first, jr._GetCurTask(True), jr._GetProxyInfoReplacementData(), jr._GetCurJobEmblem(),
                first.isRunning)

    none, first, second, info, badge, running = on_thread(twice)
    assert none is None and first is second and isinstance(first, _CoreWorker)
    assert first.isAutoEnclosed and running
    row = jr._JobRosterCore__tt[first.dtaskUID]
    assert row.teIsAutoEnclosedEntry and not row.teIsXTaskEntry
    assert info == (first.dtaskName, False) and badge is first.jobEmblem


def test_a_thread_keeps_its_own_row_while_other_rows_come_and_go(jr):
    def steps():
        first = jr._GetCurTask(True)
        other = PyTask(6101)
        assert jr._AddTaskEntry(other)
        with_other = jr._GetCurTask()
        assert jr._JobRosterCore__RemoveFromTable(other)
        after_other = jr._GetCurTask()
        other.CleanUp()
        assert jr._JobRosterCore__RemoveFromTable(first)
        gone = jr._GetCurTask()
        again = jr._GetCurTask(True)
        return first, with_other, after_other, gone, again

    first, with_other, after_other, gone, again = on_thread(steps)
    assert with_other is first and after_other is first
    # Its own row taken out: the thread has no task until it is enclosed anew.
    assert gone is None and isinstance(again, _CoreWorker) and again is not first
    first.CleanUp()


def test_look_ups_without_enclosing(jr, reports):
    def ask():
        return jr._GetTaskError(), jr._IsCurTask(1001), jr._GetCurJobEmblem(), jr._GetProxyInfoReplacementData()

    assert on_thread(ask, name="Unknown") == (None, False, None, ("Unknown", False))
    assert len(jr._JobRosterCore__tt) == 1 and reports.codes() == []


def test_look_ups_by_id_and_name(jr, reports):
    me = jr._GetCurTask()
    assert jr._IsCurTask(me.dtaskUID) is True and jr._IsCurTask(me.dtaskUID + 1) is False
    assert jr._IsCurTask("1001") is False and jr._IsCurTask(None) is False
    assert jr._GetTask(me.dtaskUID) is me and jr._GetJobEmblem(me.dtaskUID) is me.jobEmblem
    assert jr._GetTaskError(me.dtaskUID) is me.taskError and jr._GetTaskError() is me.taskError
    assert jr._GetTaskErrorByTID(me.dtaskUID) is me.taskError
    assert jr._GetTaskID(me.dtaskName) == me.dtaskUID and jr._GetTaskID("nobody") is None
    assert reports.codes() == []
    assert jr._GetTask(999999) is None and reports.codes() == ["VUE_00027"]
    reports.clear()
    assert jr._GetTask(999999, bDoWarn_=False) is None and jr._GetJobEmblem(999999, False) is None
    assert jr._GetTask("1001") is None and jr._GetTaskError(999999) is None and reports.codes() == []
    assert jr._GetTaskErrorByTID(999999) is None and reports.codes() == ["VUE_00027"]
    assert jr._GetTaskErrorByTID("x") is None


@pytest.mark.parametrize("manager", ["jr", "bare"], ids=["available", "without lifecycle proxy"])
@pytest.mark.parametrize("name", [[], {}, {"x"}])
def test_a_name_that_can_be_no_key_is_a_type_error(request, manager, name):
    with pytest.raises(TypeError):
        request.getfixturevalue(manager)._GetTaskID(name)


def test_a_name_maps_to_its_first_task(jr):
    a, b = PyTask(6001, name="twin"), PyTask(6002, name="twin")
    assert jr._AddTaskEntry(a) and jr._AddTaskEntry(b)
    assert jr._GetTaskID("twin") == 6001
    a.CleanUp()
    b.CleanUp()


def test_outside_normal_mode_only_the_lifecycle_side_answers(jr, proxy):
    me = jr._GetCurTask()
    proxy.normal = False
    assert (jr._GetTask(1001), jr._GetJobEmblem(1001), jr._GetTaskID(me.dtaskName), jr._GetTaskError(),
            jr._GetCurJobEmblem()) == (None,) * 5
    assert jr._GetCurTask() is me and jr._GetTaskErrorByTID(1001) is me.taskError
    assert jr._IsCurTask(1001) is True


def test_proxy_information_of_an_application_task(jr):
    seen = []
    gate = threading.Event()

    def run():
        if not seen:
            seen.append(jr._GetProxyInfoReplacementData())
            gate.set()
        return True

    conn = xtask(App(answer=run), period=20)
    assert jr._StartRUzar(conn) is True
    assert gate.wait(WAIT)
    assert seen == [(conn.task.dtaskName, True)]
    assert jr._GetProxyInfoReplacementData() == (jr._GetCurTask().dtaskName, False)
    assert jr._StopRUzar(conn, bCleanupDriver_=False) and jr._JoinRUzar(conn, timeout_ms(WAIT * 1000))


class OverridingTask(PyTask):
    """Its record answered by an override of `lcDynamicTLB`; the slot holds none."""
    record = None
    lcDynamicTLB = property(lambda s: s.record)


# How the task's record is given: in its slot, or by an override (a record or a dummy's stand-in).
RECORD_GIVEN = [("slot", True), ("override", True), ("override-dummy", False)]


@pytest.mark.parametrize("given,stops", RECORD_GIVEN)
def test_a_synchronous_task_asking_for_itself_in_a_coordinated_shutdown_learns_of_the_stop(jr, reports, given, stops):
    class Monitor(_LcMonitorImpl):
        csds = False
        _isCsdsEnabled = property(lambda s: s.csds)

    class Static:
        def __init__(self, badge):
            self.jobEmblem = badge

    mon = Monitor(1, None, None)
    jr._SetLcMonitorImpl(mon)
    cls = PyTask if given == "slot" else OverridingTask
    task = cls(6100, host=threading.current_thread(), enclosing=True, state=ST.eRunning)
    if given == "slot":
        task._lcDynTLB = _LcDynamicTLB(Static(task.jobEmblem))
    else:
        task.record = SimpleNamespace(_isDummyTLB=True) if given == "override-dummy" else _LcDynamicTLB(
            Static(task.jobEmblem))
        assert task.record is not None and task._lcDynTLB is None
    assert jr._AddTaskEntry(task)
    assert jr._GetCurTask() is task and task.isRunning
    mon.csds = True
    assert jr._GetCurTask() is task and task.isPendingStopRequest is stops and task.isRunning is not stops
    assert reports.codes() == []
    task.CleanUp()


def test_enclosing_in_parallel_gives_each_thread_one_task(jr):
    n = 8
    barrier = threading.Barrier(n + 1)
    got = [None] * n

    def enclose(i):
        barrier.wait(WAIT)
        first = jr._GetCurTask(True)
        got[i] = (first, jr._GetCurTask(True))
        barrier.wait(WAIT)  # alive, with its row, until every thread is counted
        barrier.wait(WAIT)

    threads = [threading.Thread(target=enclose, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    barrier.wait(WAIT)
    barrier.wait(WAIT)
    assert all(a is not None and a is b for a, b in got)
    assert len({a.dtaskUID for a, _ in got}) == n and len(jr._JobRosterCore__tu) == n + 1
    barrier.wait(WAIT)
    join_all(threads)
    # The rows of the ended threads leave with the next request.
    assert jr._GetTask(got[0][0].dtaskUID, bDoWarn_=False) is None and len(jr._JobRosterCore__tu) == 1


def test_message_peers_name_the_framework_own_tasks(jr, reports):
    from _raz.fwssys.fwmsg.msg.letterterms import _EMessagePeer as P
    from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
    head = PyTask(6200, taskType=_ETaskType.eCoreHeadThread, state=ST.eRunning)
    assert jr._AddTaskEntry(head)
    assert jr._GetTask(P.ePCoreHead) is head and jr._GetJobEmblem(P.ePCoreHead) is head.jobEmblem
    assert jr._GetTask(P.ePTmrMgr) is None and jr._GetTask(P.ePDontCare) is None
    assert jr._GetTask(-504) is None  # a plain integer is a task id
    assert reports.codes() == ["VUE_00027"]
    # When the first task of a peer leaves, the peer names the next one filed.
    later = PyTask(6201, taskType=_ETaskType.eCoreHeadThread, state=ST.eRunning)
    assert jr._AddTaskEntry(later) and jr._GetTask(P.ePCoreHead) is head
    head.CleanUp()
    assert jr._GetTask(P.ePCoreHead) is later
    later.CleanUp()
    assert jr._GetTask(P.ePCoreHead) is None
