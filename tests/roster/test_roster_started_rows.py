"""The rows of tasks as their start files them and their end takes them out: the three
tables Python reads and the look-ups on them, and the thread ids a start completes."""

import pytest

from rosterkit import WAIT, App, PyTask, target, timeout_ms, xtask

from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID


def framework_thread(jr, gate):
    def body():
        assert gate.wait(WAIT)

    tid = jr._CreateThread(thrdTgtCIF_=target(body), bStart_=True)
    task = jr._GetTask(tid)
    return task, lambda: jr._JoinTask(tid, timeout_ms(WAIT * 1000))


def application_task(jr, gate):
    conn = xtask(App(gate=gate), period=20)
    assert jr._StartRUzar(conn) is True
    return conn.task, lambda: jr._StopRUzar(conn) and jr._JoinRUzar(conn, timeout_ms(WAIT * 1000))


@pytest.mark.parametrize("start, comp", [(framework_thread, _ELcCompID.eFwThrd), (application_task, _ELcCompID.eXTask)],
                         ids=["framework thread", "application task"])
def test_a_started_task_is_found_by_id_thread_and_name_until_it_ends(jr, gate, start, comp):
    task, end = start(jr, gate)
    try:
        assert task._GetLcCompID() is comp
        tid, host, badge = task.dtaskUID, task.dHThrd, task.jobEmblem
        # The ids of the thread it runs on, complete once the start answered.
        uid = _JobKit.GetPyThreadUID(host)
        assert (badge.threadUID, badge.threadNID) == (uid, host.native_id)
        row = jr._JobRosterCore__tt[tid]
        assert row.teTaskInst is task and jr._JobRosterCore__tu[uid] is row
        assert jr._JobRosterCore__tn[task.dtaskName] is row and jr._GetTaskID(task.dtaskName) == tid
        assert jr._GetTask(tid) is task and jr._GetJobEmblem(tid) is badge
        assert row.teIsXTaskEntry is badge.isDrivingXTask
    finally:
        gate.set()
        assert end() is True
    # Ended: the next request finds no row of it in any table.
    assert jr._GetTask(tid, bDoWarn_=False) is None and jr._GetTaskID(task.dtaskName) is None
    assert tid not in jr._JobRosterCore__tt and uid not in jr._JobRosterCore__tu
    assert task.dtaskName not in jr._JobRosterCore__tn



@pytest.mark.parametrize("normal", [True, False], ids=["normal mode", "outside normal mode"])
def test_a_filed_task_takes_the_proxy_over_only_in_normal_mode(jr, proxy, normal):
    proxy.normal = normal
    task = PyTask(7450)
    try:
        assert jr._AddTaskEntry(task) and jr._JobRosterCore__tt[7450].teTaskInst is task
        assert task._PcIsVitalBrokerSet() is normal
        assert (task._PcGetVitalBroker() is proxy) is normal
    finally:
        task.CleanUp()


# A badge class answering one of the row's keys itself, and the table filed under that key.
KEY_OVERRIDES = [("dtaskUID", 7461, "_JobRosterCore__tt"), ("threadUID", 7462, "_JobRosterCore__tu"),
                 ("dtaskName", "renamed", "_JobRosterCore__tn")]


@pytest.mark.parametrize("name, value, table", KEY_OVERRIDES, ids=[k[0] for k in KEY_OVERRIDES])
def test_a_row_is_filed_under_the_keys_its_badge_class_answers(jr, name, value, table):
    badge_class = type("Badge", (_JobEmblem,), {name: property(lambda self: value)})
    task = PyTask(7460)
    task._tskBadge = badge_class(taskName_="py7460", taskID_=7460)
    try:
        assert jr._AddTaskEntry(task)
        assert getattr(jr, table)[value].teTaskInst is task
    finally:
        task.CleanUp()
