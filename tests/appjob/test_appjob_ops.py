"""The user task's queries and operations while invalid, attached and detached: forwarded
to its connection while attached, answered from its mirror afterwards; its own-thread
operations (error, queue trigger) and the class-level send."""

import pytest

from appjobkit import S, SCR, Driver, ErrorEntry, ErrorRecord, OwnRun, SendOperator, agent, config, text

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
from _raz.fwssys.fwmsg.msg.lettercore import _LetterCore
from _raz.fwssys.fwmt.ruzar.appjob import _AppJob

pytestmark = pytest.mark.timeout(60)

PREDICATES = ("_isStarted", "_isPendingRun", "_isRunning", "_isDone", "_isCanceled", "_isFailed", "_isStopping",
              "_isCanceling", "_isAborting", "_isTerminated", "_isTerminating")


class Msg(_LetterCore):
    """A message that counts as valid."""

    @property
    def isValid(self):
        return True


def made(proxy=None, **settings):
    """An attached user task (alias "T") whose connection holds `proxy`."""
    cfg = config(aliasName="T", **settings)
    t = _AppJob(agent(OwnRun(), cfg), cfg)
    assert t._isAttachedToFW
    if proxy is not None:
        t._AppJob__utConn._PcSetVitalBroker(proxy)
    return t, cfg


def drive(t, state, uid=7, kind=_ETaskType.eXTaskThread, op=None):
    """Attaches a driving task at `state` (a task that ended detaches the mirror)."""
    drv = Driver(uid=uid, name="T", state=state, kind=kind, op=op)
    t._AppJob__utConn._UpdateUTD(drv)
    return drv


def test_an_invalid_task_answers_neutral_values(connector, reports):
    t = _AppJob(object(), config())
    reports.clear()
    assert not any(getattr(t, p) for p in PREDICATES)
    assert not any((t._isAttachedToFW, t._isSyncTask, t._isErrorFree, t._isFatalErrorFree, t._SelfCheck()))
    assert (t._taskUID, t._taskName, t._taskConfig, t._taskAliasName, t._currentError, t._taskCompUID,
            t._GetTaskOwnedData()) == (None,) * 7
    assert t._curRunPhaseIterationNo == -1 and t._Start() is False and t._Stop() is True and t._Join() is True
    t._SetTaskOwnedData("data")
    t._DetachFromFW()
    assert t._ClearCurrentError() is False and t._SetTaskError(True, "x") is None
    assert t._TriggerQueueProcessing(True) == -1 and reports.codes() == []
    assert str(t) == t._ToString(False) == text("eMisc_Shared_FmtStr_013", "_AppJob", text("eMisc_Detached"))


def test_an_attached_task_forwards_to_its_connection(connector, proxy):
    t, cfg = made(proxy, isSyncTask=True)
    assert t._Start(1, k=2) is True and proxy.tm.names() == ["StartRUzar"]
    assert t._AppJob__utConn._xCard.args == (1,) and t._isSyncTask
    drive(t, S.eRunning)
    assert t._isRunning and t._isStarted and not t._isTerminating and t._taskUID == 7
    assert t._taskConfig is t._AppJob__utConn._taskConfig and t._taskConfig is not cfg
    assert t._Stop(bCancel_=True) is True and proxy.tm.calls[-1][2:] == (True, True)
    assert t._Join() is True and proxy.tm.names()[-1] == "JoinRUzar"
    t._AppJob__utConn._IncEuRNumber()
    assert t._curRunPhaseIterationNo == 0 and t._isErrorFree and t._isFatalErrorFree


@pytest.mark.parametrize("sync", [True, False], ids=["synchronous", "asynchronous"])
def test_the_start_hands_the_task_manager_the_connection_itself(connector, proxy, sync):
    t, _ = made(proxy, isSyncTask=sync)
    conn = t._AppJob__utConn
    assert t._Start(1) is True and proxy.tm.names() == ["StartRUzar"] and proxy.tm.calls[-1][1] is conn


@pytest.mark.parametrize("end, true", [
    (S.eDone, {"_isStarted", "_isDone", "_isTerminated"}),
    (S.eCanceled, {"_isStarted", "_isCanceled", "_isTerminated"}),
])
def test_a_task_detached_by_its_end_answers_from_its_mirror(connector, proxy, end, true):
    t, cfg = made(proxy)
    t._SetTaskOwnedData({"k": 1}, bSer_=True)
    drive(t, end)
    proxy.tm.calls.clear()
    assert not t._isAttachedToFW and {p for p in PREDICATES if getattr(t, p)} == true
    assert (t._taskUID, t._taskName, t._taskConfig, t._currentError) == (7, "T", cfg, None)
    assert t._isErrorFree and t._isFatalErrorFree and t._curRunPhaseIterationNo == -1
    assert t._Stop(bCancel_=True) is True and t._Join() is True and t._Start() is False and proxy.tm.calls == []
    assert t._GetTaskOwnedData() == {"k": 1} and t._GetTaskOwnedData(bDeser_=False) != {"k": 1}
    assert str(t) == t._ToString(False) == text("eMisc_Shared_FmtStr_014", "T", text("eMisc_Detached"),
                                                 t._AppJob__utm._mrRUzarXStateAsStr)


def test_a_task_detached_while_canceling_is_terminating(connector, proxy):
    t, _ = made(proxy)
    drive(t, S.ePendingCancelRequest)
    t._AppJob__utConn._DisconnectRUzar()
    assert not t._isAttachedToFW and t._isTerminating and t._isCanceling and t._isStopping and not t._isRunning


def test_the_text_form_of_an_attached_task(connector, proxy):
    t, _ = made(proxy)
    assert str(t) == "T"  # no id and no state yet
    drive(t, S.eRunning)
    state = t._AppJob__utm._mrRUzarXStateAsStr
    compact = "T" + text("eMisc_Shared_FmtStr_010", "7" + text("eMisc_Shared_FmtStr_018", state))
    assert str(t) == t._ToString() == compact
    assert t._ToString(bCompact_=False) == compact + text("eMisc_Shared_FmtStr_031", t._taskConfig.ToString())


def test_self_checks_ask_the_connection_only_for_a_started_healthy_task(connector, proxy):
    t, _ = made(proxy)
    assert t._SelfCheck() and proxy.tm.calls == []  # not started
    drive(t, S.eRunning)
    proxy.tm.cur = 7
    assert t._SelfCheck() and t._SelfCheck() and proxy.tm.names() == ["SelfCheckTask"] * 2
    proxy.tm.answer["SelfCheckTask"] = SCR.eScrStop
    assert not t._SelfCheck() and not t._SelfCheck() and len(proxy.tm.calls) == 3
    t._DetachFromFW()  # a detach of a running task stops it
    assert not t._SelfCheck() and proxy.tm.names() == ["SelfCheckTask"] * 3 + ["StopRUzar"]


def test_the_fatal_error_free_query_reads_the_error_once(connector, proxy):
    t, _ = made(proxy)
    drive(t, S.eRunning, kind=_ETaskType.eXTaskTask)
    proxy.tm.records[7] = ErrorRecord(ErrorEntry())
    assert not t._isErrorFree and t._isFatalErrorFree and t._currentError.uniqueID == 77
    proxy.tm.records[7] = ErrorRecord(ErrorEntry(fatal=True))
    assert not t._isErrorFree and not t._isFatalErrorFree


# ---- own-thread operations --------------------------------------------------------------------

@pytest.fixture
def task(connector, proxy):
    t, _ = made(proxy, isExternalQueueEnabled=True)
    drive(t, S.eRunning, kind=_ETaskType.eXTaskTask, op=SendOperator(processed=4))
    proxy.tm.cur = 7
    return t, connector, proxy.tm


def journal(reports):
    return [(c, m) for s, f, c, m in reports.all() if s == "journalface"]


def test_clearing_needs_the_tasks_own_thread(task, reports):
    t, cn, tm = task
    tm.records[7] = rec = ErrorRecord(ErrorEntry())
    rec.currentErrorUniqueID, rec.ClearError, rec.isErrorFree = 5, lambda: True, True
    assert t._ClearCurrentError() is True and reports.all() == []  # a thread without task: nothing to clear
    cn.runs(8)
    assert t._ClearCurrentError() is False
    assert journal(reports) == [("UE_00004", text("eLogMsg_AppJob_TID_014", 7))]
    cn.runs(7)
    assert t._ClearCurrentError() is True


@pytest.mark.parametrize("fatal, tid", [(False, "eLogMsg_AppJob_TID_025"), (True, "eLogMsg_AppJob_TID_026")])
def test_setting_an_error_needs_the_tasks_own_thread(task, reports, fatal, tid):
    t, cn, _ = task
    assert t._SetTaskError(fatal, "m") is None and reports.all() == []
    cn.runs(8)
    assert t._SetTaskError(fatal, "m") is None
    assert journal(reports) == [("UE_00005", text(tid, 7))]
    cn.runs(7)
    reports.clear()
    assert t._SetTaskError(fatal, "m") is None
    assert [r[1] for r in reports.all()] == ["_SetXFatalErrorEC" if fatal else "_SetXErrorEC"]


@pytest.mark.parametrize("ext, blocking, runs, answer, code", [
    (False, False, 7, -1, "UE_00006"),  # an application task has no internal queue
    (True, True, 7, -1, "UE_00008"),
    (True, False, 8, -1, "UE_00009"),
    (True, False, None, -1, None),
    (True, False, 7, 4, None),
])
def test_queue_trigger(task, reports, ext, blocking, runs, answer, code):
    t, cn, _ = task
    if blocking:
        t = made(None, isExternalQueueEnabled=True, isExternalQueueBlocking=True)[0]
        drive(t, S.eRunning, kind=_ETaskType.eXTaskTask)
        reports.clear()
    if runs is not None:
        cn.runs(runs)
    assert t._TriggerQueueProcessing(ext) == answer
    internal, external = text("eMisc_QueueType_Internal"), text("eMisc_QueueType_External")
    expected = {"UE_00006": text("eLogMsg_AppJob_TID_005", internal, 7, internal),
                "UE_00008": text("eLogMsg_AppJob_TID_023", external, 7, external),
                "UE_00009": text("eLogMsg_AppJob_TID_024", external, 7, 8)}
    assert journal(reports) == ([(code, expected[code])] if code else [])


def test_a_trigger_for_a_task_without_external_queue(connector, proxy, reports):
    t, _ = made(proxy)
    assert t._TriggerQueueProcessing(True) == -1
    assert journal(reports) == [("UE_00007", text("eLogMsg_AppJob_TID_005", "external", "None", "external"))]


def test_no_trigger_while_messaging_is_off(task, messaging_off, reports):
    t, cn, _ = task
    cn.runs(7)
    assert t._TriggerQueueProcessing(True) == -1 and _AppJob(object(), None)._TriggerQueueProcessing(True) == -1
    assert "UE_00006" not in reports.codes() and "UE_00009" not in reports.codes()


# ---- the class-level send ---------------------------------------------------------------------

class Sender:
    def __init__(self, uid, detached=False):
        self.taskUID, self.isDetachedFromFW = uid, detached


def test_send_refusals_of_the_request(connector):
    assert _AppJob._SendXMsg(None, Msg(5, None)) is False
    assert _AppJob._SendXMsg(Sender(7), "message") is False
    assert _AppJob._SendXMsg(Sender(7), _LetterCore(5, None)) is False  # not valid
    assert _AppJob._SendXMsg(Sender(7, detached=True), Msg(5, None)) is None
    assert _AppJob._SendXMsg(Sender(7), Msg(5, None)) is None  # no task manager
