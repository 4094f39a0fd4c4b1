"""Framework tasks through the task manager: creation, start with its hand-off, stop,
join, self check, entry and detach, stop-all and the application-task list."""

import threading

import pytest

from rosterkit import ST, WAIT, PyTask, foreign_thread, join_host, target, text, timeout_ms, until

from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.jobacts import _JobActsPreCheck
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskSelfCheckResultID, _ETaskType


def worker(jr, gate, **kw):
    """A framework thread whose target waits for `gate`; answers (id, task)."""
    ran = []

    def body():
        ran.append(threading.current_thread())
        assert gate.wait(WAIT)

    tid = jr._CreateThread(thrdTgtCIF_=target(body), **kw)
    assert isinstance(tid, int)
    task = jr._GetTask(tid)
    assert isinstance(task, _CoreWorker)
    return tid, task, ran


def test_created_thread_is_filed_and_not_started(jr, gate):
    tid, task, ran = worker(jr, gate)
    assert jr._JobRosterCore__tt[tid].teTaskInst is task and not task.isStarted and not ran
    assert jr._GetTaskID(task.dtaskName) == tid and jr._GetJobEmblem(tid) is task.jobEmblem


def test_start_answers_once_the_new_thread_runs_and_a_second_start_is_refused(jr, gate, reports):
    tid, task, ran = worker(jr, gate)
    assert jr._StartTask(tid) is True
    assert task.isRunning and task.dHThrd.is_alive()
    until(lambda: ran, "the target to run")
    assert jr._JobRosterCore__s.TakeNowait() is False  # the hand-off was taken, none is left
    reports.clear()
    assert jr._StartTask(tid) is False
    assert ("journalface", "_LogWarning", 0, text("eLogMsg_JobRoster_TID_005", tid)) in reports.all()
    gate.set()
    assert jr._JoinTask(tid, timeout_ms(WAIT * 1000)) is True
    assert task.isDone


def test_create_and_start_in_one_request(jr, gate):
    tid, task, ran = worker(jr, gate, bStart_=True)
    assert task.isRunning
    gate.set()
    assert jr._JoinTask(tid) is True


@pytest.mark.parametrize("name, checks", [
    # the pre-check's member replaced on its class, the pre-checks a start asks it of
    ("isNotApplicable", 2), ("isIgnorable", 2), ("isASynchronous", 1), ("CleanUp", 2),
])
def test_a_pre_check_member_replaced_on_its_class_is_asked_by_the_start(jr, gate, monkeypatch, name, checks):
    # The manager's and the task's own pre-checks are asked in C++ only while the class keeps these.
    asked = []
    member = _JobActsPreCheck.__dict__.get(name) or getattr(_JobActsPreCheck, name)
    if isinstance(member, property):
        monkeypatch.setattr(_JobActsPreCheck, name, property(lambda pc: (asked.append(id(pc)), member.fget(pc))[1]))
    else:
        monkeypatch.setattr(_JobActsPreCheck, name, lambda pc, *a: (asked.append(id(pc)), member(pc, *a))[1])
    tid, task, ran = worker(jr, gate)
    assert jr._StartTask(tid) is True and task.isRunning
    assert len(set(asked)) == checks
    monkeypatch.undo()
    gate.set()
    assert jr._JoinTask(tid) is True


@pytest.mark.parametrize("taskID, code", [(999999, "VUE_00027"), ("x", "VFE_00285")])
def test_start_without_precheck_of_an_unknown_id(jr, reports, taskID, code):
    assert jr._StartTask(taskID, bSkipPrecheck_=True) is False
    assert code in reports.codes()


@pytest.mark.parametrize("taskID, code", [(999999, "VFE_00298"), ("x", "VFE_00291"), (1001, "VFE_00299")])
def test_start_refused_by_the_precheck(jr, reports, taskID, code):
    assert jr._StartTask(taskID) is False
    assert reports.codes() == [code]


def test_stop_of_a_running_thread_removes_its_row(jr, gate):
    tid, task, ran = worker(jr, gate, bStart_=True)
    assert jr._StopTask(tid) is True
    assert tid not in jr._JobRosterCore__tt and jr._GetTask(tid, bDoWarn_=False) is None
    gate.set()
    until(lambda: not task.dHThrd.is_alive() if task.dHThrd is not None else True, "the thread to end")


def test_stop_keeping_the_row(jr, gate):
    tid, task, ran = worker(jr, gate, bStart_=True)
    assert jr._StopTask(tid, bRemoveTask_=False) is True
    assert jr._GetTask(tid) is task and task.isPendingStopRequest
    gate.set()
    assert jr._JoinTask(tid) is True


@pytest.mark.parametrize("taskID", [999999, "x", None])
def test_stop_of_what_is_no_task_answers_false(jr, taskID):
    assert jr._StopTask(taskID) is False


def test_stop_refused_by_the_task_is_reported(jr, reports):
    t = PyTask(7100, state=ST.eRunning, stopAnswer=False)
    assert jr._AddTaskEntry(t)
    assert jr._StopTask(7100) is False
    assert "VUE_00028" in reports.codes() and jr._GetTask(7100) is t
    t.CleanUp()


def test_stop_of_an_automatically_enclosed_task(jr):
    with foreign_thread(jr) as task:
        tid = task.dtaskUID
        assert jr._StopTask(tid, bRemoveTask_=False) is True and task.isDone
        assert jr._StopTask(tid) is True and jr._GetTask(tid, bDoWarn_=False) is None


def test_join_answers(jr, reports):
    assert jr._JoinTask(999999) is True and reports.codes() == []
    assert jr._JoinTask("x") is True and reports.codes() == ["VFE_00285"]
    t = PyTask(7200, state=ST.eRunning)
    assert jr._AddTaskEntry(t)
    t.CleanUp()
    assert jr._JoinTask(7200) is True  # no longer valid


@pytest.mark.parametrize("elsewhere, answer", [(False, True), (True, False)],
                         ids=["own thread: skippable", "start-up thread from elsewhere: not applicable"])
@pytest.mark.parametrize("handed", [False, True], ids=["own precheck", "caller's precheck"])
def test_join_settled_by_its_precheck_does_not_join(jr, elsewhere, answer, handed):
    from _raz.fwssys.fwcore.ipc.tsk.jobacts import _EJobActsID
    # The start-up thread's own task: joined there it is skippable, elsewhere not applicable.
    t = PyTask(7250, host=threading.current_thread(), enclosing=True, state=ST.eRunning)
    assert jr._AddTaskEntry(t)

    def join():
        pc = jr._JobRosterCore__GetTaskOpPreCheck(t, _EJobActsID.eJoin) if handed else None
        res = jr._JoinTask(7250, tskOpPCheck_=pc)
        # A precheck handed in stays its owner's.
        return res, pc is None or pc._JobActsPreCheck__id is not None

    if elsewhere:
        out = []
        th = threading.Thread(target=lambda: out.append(join()))
        th.start()
        th.join(WAIT)
        res = out[0]
    else:
        res = join()
    assert res == (answer, True) and t.isRunning and "_JoinTask" not in t.calls
    jr._DetachTask(t)


def test_join_waits_without_blocking_other_requests(jr, gate):
    tid, task, ran = worker(jr, gate, bStart_=True)
    done = []
    joiner = threading.Thread(target=lambda: done.append(jr._JoinTask(tid)))
    joiner.start()
    until(lambda: task.isRunning, "the task")
    # Meanwhile another thread is started and stopped through the manager.
    gate2 = threading.Event()
    tid2, task2, _ = worker(jr, gate2, bStart_=True)
    gate2.set()
    assert jr._JoinTask(tid2) is True
    assert not done
    gate.set()
    joiner.join(WAIT)
    assert done == [True]


def test_self_check(jr, bare):
    stop = _ETaskSelfCheckResultID.eScrStop
    assert jr._SelfCheckTask(999999) == stop
    t = PyTask(7300, state=ST.eRunning)
    assert jr._AddTaskEntry(t)
    assert jr._SelfCheckTask(7300) == t._SelfCheckTask() != stop
    t.CleanUp()


def test_entry_and_detach(jr, reports):
    assert jr._AddTaskEntry(object()) is False and reports.codes() == ["VFE_00274"]
    jr._DetachTask(object())
    assert reports.codes()[-1] == "VFE_00275"
    t = PyTask(7400, state=ST.eRunning)
    assert jr._AddTaskEntry(t) is True
    assert jr._AddTaskEntry(PyTask(7400)) is False  # the id has a row
    jr._DetachTask(t, cleanup_=False)
    assert jr._GetTask(7400) is t
    jr._DetachTask(t)
    assert jr._GetTask(7400, bDoWarn_=False) is None and not t.isValid


def test_an_enclosing_entry_replaces_the_automatically_enclosed_row(jr):
    auto = jr._GetCurTask()
    assert auto.isAutoEnclosed
    t = PyTask(7500, host=threading.current_thread(), enclosing=True, state=ST.eRunning)
    assert jr._AddTaskEntry(t) is True
    assert jr._GetCurTask() is t and not auto.isValid
    t.CleanUp()


def test_public_stop_all_stops_from_the_highest_id_and_skips_the_startup_and_enclosed_threads(jr):
    order = []
    tasks = [PyTask(i, state=ST.eRunning, stopTo=ST.ePendingStopRequest, onStop=lambda t: order.append(t.dtaskUID))
             for i in (7002, 7003, 7001)]
    for t in tasks:
        assert jr._AddTaskEntry(t)
    with foreign_thread(jr) as foreign:
        stopped = jr._StopAllTasks(False, [7001])
        assert order == [7003, 7002] and stopped == [tasks[1], tasks[0]]
        assert jr._GetCurTask().isRunning  # the start-up thread's row
        assert all(t.isValid for t in tasks)
        # A stop pending already counts as done; with the clean-up the rows go.
        stopped = jr._StopAllTasks()
        assert stopped == [tasks[1], tasks[0], tasks[2]] and not any(t.isValid for t in tasks)
        assert foreign.isRunning and len(jr._JobRosterCore__tt) == 2


def test_application_task_list(jr, reports):
    X = _ETaskType.eXTaskThread
    answers = {}
    go, done = threading.Event(), threading.Event()

    def asker():
        assert go.wait(WAIT)
        answers["default"] = jr._GetXTasks()
        answers["all"] = jr._GetXTasks(bRunningOnly_=False)
        answers["any"] = jr._GetXTasks(bJoinableOnly_=False)
        answers["ids"] = jr._GetXTasks(lstUIDs_=[8002, 8001, 9999, 8888])
        answers["quiet"] = jr._GetXTasks(bJoinableOnly_=False, lstUIDs_=[9999])
        answers["objects"] = jr._GetXTasks(bUID_=False)
        done.set()

    own = threading.Thread(target=asker)
    rows = [PyTask(8001, taskType=X, state=ST.eRunning),
            PyTask(8002, taskType=X, state=ST.ePendingStopRequest),
            PyTask(8003, taskType=X),
            PyTask(8004, taskType=X, state=ST.eDone),
            PyTask(8005, taskType=X, state=ST.eRunning, host=own),
            PyTask(8006, state=ST.eRunning)]
    for t in rows:
        assert jr._AddTaskEntry(t)
    own.start()
    go.set()
    own.join(WAIT)
    assert done.is_set()
    # Asked on the thread of 8005, which cannot be joined from there.
    assert answers["default"] == ([8001], [8005])
    assert answers["all"] == ([8001, 8002], [8005])
    assert answers["any"] == ([8001, 8005], None)
    assert answers["ids"] == ([8001], None)
    assert answers["quiet"] == ([], None)
    assert answers["objects"] == ([], [8005])  # no agents behind these rows
    warnings = [r for r in reports.all() if r[1] == "_LogWarning"]
    assert warnings == [("journalface", "_LogWarning", 0, text("eLogMsg_JobRoster_TID_016", "9999 8888"))]
    assert jr._GetXTasks() == ([8001, 8005], None)  # from here every one can be joined
    for t in rows:
        t.CleanUp()


def test_an_ended_framework_task_leaves_the_table_and_is_cleaned_up_by_a_later_start(jr, gate):
    tid, task, ran = worker(jr, gate, bStart_=True)
    gate.set()
    assert jr._JoinTask(tid) is True and task.isDone
    join_host(task)
    assert jr._GetTask(tid, bDoWarn_=False) is None and task.isValid  # left to its owner until then
    # Joined and stopped all the same: there is nothing left to do.
    assert jr._JoinTask(tid) is True and jr._StopTask(tid, bRemoveTask_=False) is True
    gate2 = threading.Event()
    tid2, task2, _ = worker(jr, gate2, bStart_=True)  # a start processes the clean-ups
    assert not task.isValid
    gate2.set()
    assert jr._JoinTask(tid2) is True


class IterOnly:
    """Ids that answer membership only by iteration, as `in` allows."""

    def __init__(self, *ids):
        self.ids = ids

    def __iter__(self):
        return iter(self.ids)

    def __len__(self):
        return len(self.ids)


@pytest.mark.parametrize("make", [lambda *i: i, lambda *i: dict.fromkeys(i), lambda *i: frozenset(i), IterOnly],
                         ids=["tuple", "dict", "frozenset", "iteration only"])
def test_task_id_lists_are_any_container(jr, reports, make):
    rows = [PyTask(8101, taskType=_ETaskType.eXTaskThread, state=ST.eRunning, stopTo=ST.ePendingStopRequest),
            PyTask(8102, state=ST.eRunning, stopTo=ST.ePendingStopRequest)]
    for t in rows:
        assert jr._AddTaskEntry(t)
    assert jr._GetXTasks(lstUIDs_=make(8101, 9999)) == ([8101], None)
    assert [r[3] for r in reports.all()] == [text("eLogMsg_JobRoster_TID_016", "9999")]
    assert jr._StopAllTasks(False, make(8102)) == [rows[0]]
    for t in rows:
        t.CleanUp()


@pytest.mark.parametrize("call", [lambda jr: jr._GetXTasks(lstUIDs_=8101), lambda jr: jr._StopAllTasks(False, 8101)],
                         ids=["_GetXTasks", "_StopAllTasks"])
def test_a_task_id_list_that_is_no_container_is_a_type_error(jr, call):
    with pytest.raises(TypeError):
        call(jr)
    assert jr._GetXTasks() == ([], None)  # the table mutex was given back


@pytest.mark.timeout(300)
def test_rows_leave_with_their_tasks_and_requests_stay_as_fast(jr):
    # The tables do not grow with the tasks that have come and gone: at any cycle they hold the
    # start-up thread's row and the few rows whose threads are still ending, never one per task
    # (their speed is the benchmarks' to show).
    tables = [jr._JobRosterCore__tt, jr._JobRosterCore__tu, jr._JobRosterCore__tn]
    largest = 0
    for _ in range(2000):
        tid = jr._CreateThread(thrdTgtCIF_=target(lambda: None), bStart_=True)
        assert tid is not None and jr._JoinTask(tid, timeout_ms(WAIT * 1000)) is True
        largest = max(largest, *(len(t) for t in tables))
    assert largest < 100
    until(lambda: jr._GetTask(tid, bDoWarn_=False) is None and [len(t) for t in tables] == [1, 1, 1],
          "the last task's row to leave")
    assert jr._GetCurTask() is next(iter(tables[0].values())).teTaskInst  # the start-up thread's row


def test_an_ended_tasks_row_leaves_and_its_host_thread_reads_as_ended(jr, gate):
    # The row leaves once the thread has ended; what the host keeps of the thread stays true.
    tid, task, _ = worker(jr, gate, bStart_=True)
    host = task.dHThrd
    gate.set()
    assert jr._JoinTask(tid, timeout_ms(WAIT * 1000)) is True
    until(lambda: (jr._JobRosterCore__HMPCU(), jr._GetTask(tid, bDoWarn_=False))[1] is None, "the row to leave")
    host.join(WAIT)
    assert not host.is_alive() and host not in threading.enumerate() and "stopped" in repr(host)


def test_tasks_cleaned_up_by_their_owner_leave_and_free_their_thread_key(jr, reports):
    # Each task's thread object goes with its task, so later ones may take its address.
    for _ in range(200):
        tid = jr._CreateThread(thrdTgtCIF_=target(lambda: None))
        assert tid is not None
        jr._GetTask(tid).CleanUp()
        assert jr._GetTask(tid, bDoWarn_=False) is None
    assert "VFE_00276" not in reports.codes()
    assert [len(t) for t in (jr._JobRosterCore__tt, jr._JobRosterCore__tu, jr._JobRosterCore__tn)] == [1, 1, 1]


@pytest.mark.parametrize("member, still", [("isAlive", True), ("_isAlive", True), ("isTerminated", False)])
def test_an_ended_rows_queries_overridden_in_python_decide_when_it_leaves(jr, member, still):
    # The task manager reads its rows' flags in C++ only where the class keeps them as bound.
    asked = []

    class Lingering(PyTask):
        pass

    def answer(self):
        asked.append(member)
        return still if self.linger else not still

    setattr(Lingering, member, property(answer))
    t = Lingering(8201, taskType=_ETaskType.eCoreWorker, state=ST.eRunning)
    t.linger = True
    assert jr._AddTaskEntry(t)
    t._SetGetJobCondition(ST.eDone)
    jr._JobRosterCore__HMPCU()
    assert asked and jr._GetTask(8201, bDoWarn_=False) is t
    t.linger = False
    t._SetGetJobCondition(ST.eCanceled)  # a later end notice
    until(lambda: (jr._JobRosterCore__HMPCU(), jr._GetTask(8201, bDoWarn_=False))[1] is None, "the row to leave")
    t.CleanUp()


@pytest.mark.parametrize("member, still", [("isAlive", True), ("isTerminated", False)])
def test_an_ended_rows_query_patched_on_its_class_after_use_is_asked(jr, monkeypatch, member, still):
    # A class whose rows were read in C++ already: a query put on it later is asked at the
    # next end, and the row leaves once it answers so.
    class Plain(PyTask):
        pass

    first = Plain(8202, taskType=_ETaskType.eCoreWorker, state=ST.eRunning)
    assert jr._AddTaskEntry(first)
    first._SetGetJobCondition(ST.eDone)
    until(lambda: (jr._JobRosterCore__HMPCU(), jr._GetTask(8202, bDoWarn_=False))[1] is None, "the first row to leave")
    first.CleanUp()
    asked = []
    monkeypatch.setattr(Plain, member, property(lambda self: asked.append(member) or (still if self.linger else not still)),
                        raising=False)
    t = Plain(8203, taskType=_ETaskType.eCoreWorker, state=ST.eRunning)
    t.linger = True
    assert jr._AddTaskEntry(t)
    t._SetGetJobCondition(ST.eDone)
    jr._JobRosterCore__HMPCU()
    assert asked and jr._GetTask(8203, bDoWarn_=False) is t
    t.linger = False
    t._SetGetJobCondition(ST.eCanceled)  # a later end notice
    until(lambda: (jr._JobRosterCore__HMPCU(), jr._GetTask(8203, bDoWarn_=False))[1] is None, "the row to leave")
    t.CleanUp()


class Overriding(PyTask):
    """A task whose class answers its host thread and its proxy members itself."""

    seen = []

    @property
    def dHThrd(self):
        self.seen.append("dHThrd")
        return self._dHThrd

    def _PcIsVitalBrokerSet(self):
        self.seen.append("_PcIsVitalBrokerSet")
        return PyTask._PcIsVitalBrokerSet(self)

    def _PcSetVitalBroker(self, lcPxy_, bForceUnset_=False):
        self.seen.append("_PcSetVitalBroker")
        self.handed = lcPxy_


def test_filing_a_task_asks_its_class_overrides(jr):
    t = Overriding(7400, state=ST.eRunning)
    t.seen.clear()
    assert jr._AddTaskEntry(t) and jr._GetTask(7400) is t
    assert {"dHThrd", "_PcIsVitalBrokerSet", "_PcSetVitalBroker"} <= set(t.seen)
    assert t.handed is jr  # the manager hands itself over as the proxy
    t.CleanUp()


# (what is done to the tables between filing and removal)
NAME_CASES = {
    "kept": lambda jr, first, second: None,
    "name row taken out from outside": lambda jr, first, second: jr._JobRosterCore__tn.pop("shared"),
    "id row taken out from outside": lambda jr, first, second: jr._JobRosterCore__tt.pop(8202),
}


@pytest.mark.parametrize("change", list(NAME_CASES.values()), ids=list(NAME_CASES))
def test_rows_of_one_name_leave_each_by_its_own_keys(jr, change):
    # The name's row is the first task's; the second leaving keeps it, the first takes it along.
    first, second = PyTask(8201, name="shared"), PyTask(8202, name="shared")
    try:
        assert jr._AddTaskEntry(first) and jr._AddTaskEntry(second)
        tn, tt = jr._JobRosterCore__tn, jr._JobRosterCore__tt
        assert tn["shared"].teTaskInst is first
        had_name = change(jr, first, second) is None or "shared" in tn
        assert jr._JobRosterCore__RemoveFromTable(second) is True
        assert jr._GetTask(8202, bDoWarn_=False) is None and jr._GetTask(8201) is first
        assert ("shared" in tn) is had_name and (not had_name or tn["shared"].teTaskInst is first)
        assert jr._JobRosterCore__RemoveFromTable(first) is True
        assert "shared" not in tn and 8201 not in tt and jr._GetTask(8201, bDoWarn_=False) is None
        assert jr._JobRosterCore__RemoveFromTable(first) is False
    finally:
        for t in (first, second):
            t.CleanUp()


@pytest.mark.parametrize("deferredEnds, cleaned, pending", [(True, [8301, 8302], []), (False, [8302], [8301])],
                         ids=["deferred one ended too", "deferred one still runs"])
def test_deferred_clean_ups_come_before_those_of_tasks_found_ended_with_them(jr, deferredEnds, cleaned, pending):
    order = []

    class Recording(PyTask):
        ceasing = False

        @property
        def isInLcCeaseMode(self):
            return self.ceasing

        def CleanUp(self):
            order.append(self.tid)
            PyTask.CleanUp(self)

    first, second = Recording(8301, state=ST.eRunning), Recording(8302, state=ST.eRunning)
    for tid, t in ((8301, first), (8302, second)):
        t.tid = tid
        assert jr._AddTaskEntry(t)
    first.ceasing = True  # still running down: its clean-up waits for its end
    jr._DetachTask(first, True)
    assert order == [] and first in jr._JobRosterCore__lstPendingCleanup
    if deferredEnds:
        first._SetGetJobCondition(ST.eDone)
    second._SetGetJobCondition(ST.eDone)
    jr._JobRosterCore__HMPCU()
    assert order == cleaned and jr._GetTask(8302, bDoWarn_=False) is None
    assert [t.tid for t in jr._JobRosterCore__lstPendingCleanup] == pending
    first.ceasing = False
    first._SetGetJobCondition(ST.eDone)
    jr._JobRosterCore__HMPCU()
    assert order == [8301, 8302] if deferredEnds else [8302, 8301]
    assert jr._JobRosterCore__lstPendingCleanup == []


@pytest.mark.parametrize("ended", [1, 3, 60], ids=["one", "a few", "many"])
def test_tasks_ended_together_leave_at_one_pass_each_cleaned_up_once_in_filing_order(jr, ended):
    # Many at once take the longer road of the pass's lists; one still running stays filed.
    order = []

    class Recording(PyTask):
        def CleanUp(self):
            order.append(self.tid)
            PyTask.CleanUp(self)

    tids = [8401 + i for i in range(ended)]
    tasks = {tid: Recording(tid, state=ST.eRunning) for tid in tids + [8400]}
    for tid, t in tasks.items():
        t.tid = tid
        assert jr._AddTaskEntry(t)
    for tid in tids:
        tasks[tid]._SetGetJobCondition(ST.eDone)
    jr._JobRosterCore__HMPCU()
    assert order == tids
    assert [jr._GetTask(tid, bDoWarn_=False) for tid in tids] == [None] * ended
    assert jr._GetTask(8400, bDoWarn_=False) is tasks[8400] and tasks[8400].isValid
    assert not any(tid in jr._JobRosterCore__tt for tid in tids)
    jr._JobRosterCore__HMPCU()
    assert order == tids and jr._JobRosterCore__lstPendingCleanup == []
    assert jr._JobRosterCore__RemoveFromTable(tasks[8400]) is True
    assert jr._JobRosterCore__RemoveFromTable(tasks[8400]) is False
    tasks[8400].CleanUp()


TABLES = ("tt", "tu", "tn")
# (the second task's id and whether it shares the first one's host thread)
CLASH_CASES = {"same id": (8501, False), "same thread": (8502, True), "both": (8501, True)}


@pytest.mark.parametrize("second, shared", list(CLASH_CASES.values()), ids=list(CLASH_CASES))
def test_a_row_whose_id_or_thread_is_filed_already_is_refused_and_leaves_the_tables_as_they_were(
        jr, reports, second, shared):
    first = PyTask(8501, name="clash")
    other = PyTask(second, name="clash", host=first._dHThrd if shared else None)
    try:
        assert jr._AddTaskEntry(first)
        tables = [getattr(jr, "_JobRosterCore__" + n) for n in TABLES]
        before = [list(t.items()) for t in tables]
        assert jr._AddTaskEntry(other) is False
        assert reports.codes() == ["VFE_00276"]
        assert [list(t.items()) for t in tables] == before
        assert jr._GetTask(8501) is first and (second == 8501 or jr._GetTask(second, bDoWarn_=False) is None)
        # The refused task's keys stay free for a task of its own.
        third = PyTask(8503, name="clash")
        assert jr._AddTaskEntry(third) and jr._GetTask(8503) is third
        assert jr._JobRosterCore__tn["clash"].teTaskInst is first
        third.CleanUp()
    finally:
        for t in (first, other):
            t.CleanUp()
