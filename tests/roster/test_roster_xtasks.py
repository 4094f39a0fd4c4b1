"""Application tasks through the task manager and a test connection: start (asynchronous
on a framework thread of its own, synchronous on the caller's thread), stop, join, the
calling task's bookmarks and the frame of the three requests."""

import importlib
import threading

import pytest

from rosterkit import BM, WAIT, App, on_thread, text, timeout_ms, until, xtask

from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.coreworkerplan import _CoreWorkerProfile
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag as TR
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from qyrbelrte.api import ITaskException


def test_asynchronous_start_answers_once_the_thread_runs(jr, gate):
    app = App(gate=gate)
    conn = xtask(app, period=20)
    assert jr._StartRUzar(conn) is True
    task = conn.task
    assert isinstance(task, _CoreWorker) and jr._GetTask(task.dtaskUID) is task
    # The profile made for the connection: the application task's rights and the right of driving it.
    assert task.daprofile.taskRightsMask is TR.eAppJob | TR.eXTaskTask
    assert task.isRunning and task.dHThrd.is_alive() and task.dHThrd is not threading.current_thread()
    assert jr._GetXTasks() == ([task.dtaskUID], None)
    until(lambda: app.runs, "the first run")
    assert app.threads[0] is task.dHThrd
    gate.set()
    assert jr._StopRUzar(conn) is True
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True


def test_synchronous_start_runs_on_the_caller_and_answers_after_its_end(jr, reports):
    app = App(answer=False)  # one cycle, then stop
    conn = xtask(app, sync=True)
    caller = {}

    def start():
        caller["thread"] = threading.current_thread()
        return jr._StartRUzar(conn)

    assert on_thread(start) is True
    assert app.runs == 1 and app.threads == [caller["thread"]]
    task = conn.task
    assert task.isDone
    assert "UE_00275" not in reports.codes()
    # The ended task left the table; its thread's automatically enclosed row went before it.
    assert jr._GetTask(task.dtaskUID, bDoWarn_=False) is None
    assert len(jr._JobRosterCore__tt) == 1


def test_synchronous_task_that_ended_failed_is_reported(jr, reports):
    conn = xtask(App(fail=True), sync=True)
    assert on_thread(lambda: jr._StartRUzar(conn)) is True
    assert conn.task.isFailed
    assert ("journalface", "_LogErrorEC", "UE_00275", text("eLogMsg_JobRoster_TID_019", "")) in reports.all()


def test_synchronous_start_from_a_thread_with_a_task_of_its_own_is_refused(jr, reports, gate):
    inner = {}
    syncConn = xtask(App(answer=False), sync=True)

    def run():
        if "answer" not in inner:
            inner["answer"] = jr._StartRUzar(syncConn)
        return False

    app = App(answer=run)
    conn = xtask(app)
    assert jr._StartRUzar(conn) is True
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True
    assert inner["answer"] is False and syncConn.task is None
    codes = reports.codes()
    assert "VFE_00309" in codes and "UE_00274" in codes


@pytest.mark.parametrize("stopping", [False, True], ids=["running", "in the stop sequence"])
def test_a_start_that_creates_nothing_is_a_user_error_unless_the_framework_stops(jr, reports, stopping):
    from _raz.fwssys.assys import corecommons
    from _raz.fwssys.assys.corecommons import _CoreCommons
    from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
    conn = xtask(App())
    conn.agent = None  # connected, but no agent to build a profile from
    saved = corecommons._HMDivCF()
    rs = _HCLZ()
    _CoreCommons._HMDivCG(rs)
    try:
        if stopping:
            rs._HMLZBC(bFwssmEnabled_=True)
        assert jr._StartRUzar(conn) is False and conn.task is None
    finally:
        _CoreCommons._HMDivCG(saved)
    assert ("UE_00274" in reports.codes()) is not stopping


def test_a_connection_naming_a_framework_task_has_that_task_started(jr, reports, gate):
    conn = xtask(App(gate=gate), period=20)
    tid = jr._CreateThread(utConn_=conn)
    task = conn.task
    assert task is not None and task.dtaskUID == tid and not task.isStarted
    caller = {}

    def start():
        caller["task"] = jr._GetCurTask(True)
        return jr._StartRUzar(conn)

    user_errors = {"UE_00274", "UE_00275"}
    assert on_thread(start) is True and task.isRunning and conn.task is task
    assert not user_errors & set(reports.codes()) and caller["task"].fwApiBookmarkID == BM.eNA
    # Started already: the precheck refuses, no user error, and the caller keeps its bookmark.
    reports.clear()
    assert on_thread(start) is False
    assert ("journalface", "_LogWarning", 0, text("eLogMsg_JobRoster_TID_005", tid)) in reports.all()
    assert not user_errors & set(reports.codes())
    assert caller["task"].fwApiBookmarkID == BM.eXTaskApiRequestStart
    gate.set()
    assert jr._StopRUzar(conn) is True and jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True


@pytest.mark.parametrize("name", ["_SetFwApiBookmark", "fwApiBookmarkID"])
def test_a_bookmark_member_replaced_on_the_task_class_is_used_by_a_start(jr, gate, monkeypatch, name):
    # The requesting task's bookmark is set and read in C++ only while its class keeps both members.
    conn = xtask(App(gate=gate), period=20)
    jr._CreateThread(utConn_=conn)
    seen, member = [], getattr(_AbsCoreJob, name) if name[0] == "_" else _AbsCoreJob.__dict__[name]
    if isinstance(member, property):
        monkeypatch.setattr(_AbsCoreJob, name, property(lambda t: (seen.append(None), member.fget(t))[1]))
    else:
        monkeypatch.setattr(_AbsCoreJob, name, lambda t, bm: (seen.append(bm), member(t, bm))[1])
    assert on_thread(lambda: jr._StartRUzar(conn)) is True
    monkeypatch.undo()
    assert seen and (name != "_SetFwApiBookmark" or (seen[0], seen[-1]) == (BM.eXTaskApiRequestStart, BM.eNA))
    gate.set()
    assert jr._StopRUzar(conn) is True and jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True


@pytest.mark.parametrize("cls, name", [
    (_CoreWorkerProfile, "enclosedPyThread"),
    (_AbsCoreJob, "daprofile"),
    (_AbsCoreJob, "isFailed"),
    (_ELcCompID, "isMainXtask"),
], ids=["profile's enclosed thread", "task's profile", "task's failure", "component id's main task"])
def test_a_start_reads_a_member_replaced_on_its_class(jr, gate, monkeypatch, cls, name):
    # The start reads these in C++ only while their classes keep them.
    member, seen = cls.__dict__[name], []
    monkeypatch.setattr(cls, name, property(lambda o: (seen.append(o), member.fget(o))[1]))
    conn = xtask(App(gate=gate), period=20)
    started = on_thread(lambda: jr._StartRUzar(conn))
    monkeypatch.undo()
    assert started is True and seen
    gate.set()
    assert jr._StopRUzar(conn) is True and jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True


@pytest.mark.parametrize("teardown, kept", [(True, True), (False, False)])
def test_stop_keeps_the_row_of_a_task_with_tear_down(jr, gate, teardown, kept):
    conn = xtask(App(gate=gate), teardown=teardown, period=20)
    assert jr._StartRUzar(conn) is True
    tid = conn.task.dtaskUID
    assert jr._StopRUzar(conn) is True
    assert (jr._GetTask(tid, bDoWarn_=False) is not None) is kept
    assert conn.task.isPendingStopRequest or conn.task.isTerminating
    gate.set()
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True
    assert conn.task.isDone or not conn.task.isValid


def test_cancel_goes_to_the_task_as_a_cancel(jr, gate):
    conn = xtask(App(gate=gate), period=20)
    assert jr._StartRUzar(conn) is True
    task = conn.task
    assert jr._StopRUzar(conn, bCancel_=True, bCleanupDriver_=False) is True
    assert task.isPendingCancelRequest or task.isCanceling
    gate.set()
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True
    assert task.isCanceled


def test_join_with_a_time_out(jr, gate):
    conn = xtask(App(gate=gate), period=20)
    assert jr._StartRUzar(conn) is True
    assert jr._JoinRUzar(conn, timeout_ms(50)) is False  # still running
    gate.set()
    assert jr._StopRUzar(conn, bCleanupDriver_=False) is True
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True


def test_requests_bookmark_the_calling_task_and_reset_it(jr, gate):
    conn = xtask(App(gate=gate), period=20)
    conn.probe = True
    seen = {}

    def requests():
        seen["start"] = jr._StartRUzar(conn)
        gate.set()
        seen["stop"] = jr._StopRUzar(conn, bCleanupDriver_=False)
        seen["join"] = jr._JoinRUzar(conn, timeout_ms(WAIT * 1000))
        seen["after"] = jr._GetCurTask().fwApiBookmarkID
        return True

    on_thread(requests)
    assert seen["start"] and seen["stop"] and seen["join"]
    assert BM.eXTaskApiRequestStart in conn.bookmarks
    assert BM.eXTaskApiRequestStop in conn.bookmarks and BM.eXTaskApiRequestJoin in conn.bookmarks
    assert conn.bookmarks.index(BM.eXTaskApiRequestStart) < conn.bookmarks.index(BM.eXTaskApiRequestStop)
    assert seen["after"] == BM.eNA


def test_connection_without_task_id(jr):
    conn = xtask(App())
    conn.probe = True
    assert on_thread(lambda: (jr._StopRUzar(conn), jr._JoinRUzar(conn))) == (True, True)
    assert conn.bookmarks == [BM.eXTaskApiRequestStop, BM.eXTaskApiRequestJoin]


@pytest.mark.parametrize("request_, codes", [("_StartRUzar", ("VFE_00266", "VFE_00267")),
                                             ("_StopRUzar", ("VFE_00271", "VFE_00272")),
                                             ("_JoinRUzar", ("VFE_00273", None))])
def test_bad_and_disconnected_connections(jr, reports, request_, codes):
    call = getattr(jr, request_)
    for bad in (None, object()):
        reports.clear()
        assert call(bad) is False and reports.codes() == [codes[0]]
    conn = xtask(App())
    conn.connected = False
    reports.clear()
    assert call(conn) is False
    assert reports.codes() == ([codes[1]] if codes[1] else [])


def test_the_connection_kind_is_the_interface_its_module_holds_now(jr, reports, monkeypatch):
    face = importlib.import_module("qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface")
    conn = xtask(App())
    conn.connected = False
    for replaced, code in ((False, "VFE_00267"), (True, "VFE_00266"), (False, "VFE_00267")):
        if replaced:
            monkeypatch.setattr(face, "_IUTaskConn", type("OtherConn", (), {}))
        else:
            monkeypatch.undo()
        reports.clear()
        assert jr._StartRUzar(conn) is False and reports.codes() == [code]


@pytest.mark.parametrize("request_", ["_StartRUzar", "_StopRUzar", "_JoinRUzar"])
def test_unavailable_manager_refuses_silently(jr, proxy, reports, request_):
    proxy.normal = False
    assert getattr(jr, request_)(None) is False and reports.all() == []


def test_a_task_exception_passes_through_and_keeps_the_bookmark(jr):
    conn = xtask(App())
    conn.raising = ITaskException("from the task")
    caller = {}

    def stop():
        caller["task"] = jr._GetCurTask(True)
        return jr._StopRUzar(conn)

    with pytest.raises(ITaskException):
        on_thread(stop)
    assert caller["task"].fwApiBookmarkID == BM.eXTaskApiRequestStop


@pytest.mark.parametrize("request_", ["_StartRUzar", "_StopRUzar", "_JoinRUzar"])
def test_a_host_exception_is_a_failure_of_the_task_manager(jr, proxy, reports, request_):
    conn = xtask(App())
    conn.raising = KeyError("lost")
    caller = {}

    def call():
        caller["task"] = jr._GetCurTask(True)
        return getattr(jr, request_)(conn)

    # Also a stop whose exception came before the task id was read answers false.
    assert on_thread(call) is False
    assert "FE_00016" in reports.codes("journalface")
    assert proxy.failures and caller["task"].fwApiBookmarkID == BM.eNA


def test_a_keyboard_interrupt_in_a_request_is_booked_and_handled(jr, proxy, reports):
    from _raz.fwssys.assys.corecommons import _CoreCommons
    conn = xtask(App())
    conn.raising = KeyboardInterrupt()
    before = _CoreCommons._CoreCommons__numKBI
    assert on_thread(lambda: jr._JoinRUzar(conn)) is False
    assert _CoreCommons._CoreCommons__numKBI == before + 1
    assert "FE_00016" in reports.codes("journalface") and proxy.failures


def test_a_task_with_a_queue_runs_as_a_runnable_driven_task(jr, gate):
    from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
    from _raz.fwssys.fwmt.ruzar.appjobpacer import _AppJobPacer
    app = App(gate=gate)
    conn = xtask(app, queue=True, period=20)
    assert jr._StartRUzar(conn) is True
    tid = conn._taskUID
    task = jr._GetTask(tid)
    assert isinstance(task, _CoreJob) and isinstance(task.dxUnit, _AppJobPacer)
    assert task.isRunning and task.dHThrd.is_alive()
    until(lambda: app.runs, "the first run")
    assert app.threads[0] is task.dHThrd
    gate.set()
    assert jr._StopRUzar(conn, bCleanupDriver_=False) is True
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True and task.isDone


def test_a_profile_class_in_the_modules_place_gets_the_rights_as_attributes(jr, gate, monkeypatch):
    # The runtime's own profile takes the rights themselves; a class put in its place is
    # called with them as its attribute dictionary, as before.
    from _raz.fwssys.fwcore.ipc.tsk import coreworkerplan
    given = []

    class Recording(_CoreWorkerProfile):
        def __init__(self, **kwargs):
            given.append(kwargs)
            super().__init__(**kwargs)

    monkeypatch.setattr(coreworkerplan, "_CoreWorkerProfile", Recording)
    conn = xtask(App(gate=gate), period=20)
    assert jr._StartRUzar(conn) is True
    task = conn.task
    assert type(task.daprofile) is Recording and task.daprofile.taskRightsMask is TR.eAppJob | TR.eXTaskTask
    assert [kw["tpAttrs_"] for kw in given] == [{_CoreWorkerProfile._ATTR_KEY_TASK_RIGHTS: TR.eAppJob | TR.eXTaskTask}]
    gate.set()
    assert jr._StopRUzar(conn) is True
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000)) is True
