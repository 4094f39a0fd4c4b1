"""The connection's requests: start, stop, cancel and join with their refusals, verdicts and
time-outs; messages and queue processing through the driving task's send operator; the
task's own error."""

import math
import threading

import pytest

from appjobkit import S, Driver, SendOperator, config, extension, free, link, text
from threadkit import Worker

from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP

pytestmark = pytest.mark.timeout(60)

LABEL = text("eMisc_Shared_FmtStr_001", text("eMisc_Task"), "Lnk")


def make(proxy, state=None, kind=_ETaskType.eXTaskTask, host=None, op=None, sync=False):
    """A connection (task "Lnk") with the lifecycle proxy and, for a state, a driving task."""
    conn, m = link(ext=extension(config(isSyncTask=sync)))
    if state is not None:
        assert conn._UpdateUTD(Driver(name="Lnk", state=state, kind=kind, host=host, op=op))
    conn._PcSetVitalBroker(proxy)
    return conn


def condition(conn, proxy, case):
    """Puts the connection, the framework or the proxy into the condition `case`."""
    if case == "invalid":
        conn.CleanUp()
    elif case == "disconnected":
        conn._AppJobLink__DisconnectUTMirror(conn._AppJobLink__xd.ruzarXState)
    elif case == "no framework":
        _CoreGateLinkAP._DepInjection(_EDepInjCmd.eDeInject)
    elif case == "shutdown":
        proxy.normal, proxy.shutdown = False, True
    elif case == "not normal":
        proxy.normal = False
    elif case == "no task manager":
        proxy.tmgrAvailable = False
    elif case == "coordinated shutdown":
        proxy.monShutdown = True


def journal(reports):
    return [(f, c if f.endswith("EC") else None, m) for s, f, c, m in reports.all() if s == "journalface"]


# ---- start, stop, join refusals --------------------------------------------------------------

X, W, E = "_XLogWarning", "_LogWarning", "_LogErrorEC"


@pytest.mark.parametrize("op, case, reported", [
    ("start", "invalid", []),
    ("start", "disconnected", []),
    ("start", "no framework", [(X, None, "TID_001")]),
    ("start", "started", [(W, None, "TID_004")]),
    ("start", "shutdown", []),
    ("start", "not normal", [(W, None, "TID_003")]),
    ("start", "no task manager", [(X, None, "TID_001")]),
    ("stop", "invalid", []),
    ("stop", "disconnected", []),
    ("stop", "no framework", [(X, None, "TID_016")]),
    ("stop", "no driving task", [(E, "UE_00013", "TID_019")]),
    ("stop", "shutdown", []),
    ("stop", "not normal", [(W, None, "TID_018")]),
    ("stop", "no task manager", [(X, None, "TID_016")]),
    ("join", "invalid", []),
    ("join", "disconnected", []),
    ("join", "no framework", [(X, None, "TID_021")]),
    ("join", "no driving task", [(E, "UE_00014", "TID_007")]),
    ("join", "shutdown", []),
    ("join", "not normal", [(W, None, "TID_022")]),
    ("join", "no task manager", [(X, None, "TID_021")]),
    ("join", "coordinated shutdown", [(W, None, "TID_023")]),
])
def test_refusals(connector, proxy, reports, op, case, reported):
    driving = case not in ("no driving task",) and not (op == "start" and case != "started" and case != "disconnected")
    conn = make(proxy, S.eRunning if driving else None)
    if case == "disconnected" and op == "start":
        conn._UpdateUTD(Driver(state=S.eDone))
    elif case != "started":
        condition(conn, proxy, case)
    reports.clear()
    call = {"start": lambda: conn._StartRUzar(1, k=2), "stop": lambda: conn._StopRUzar(),
            "join": lambda: conn._JoinRUzar()}[op]
    assert call() is False and proxy.tm.calls == []
    label = LABEL.capitalize() if case == "started" else LABEL
    assert journal(reports) == [(f, c, text("eLogMsg_AppJobLink_" + t, label)) for f, c, t in reported]
    if case not in ("invalid",):
        assert conn._xCard.args == ()  # no start arguments stored


@pytest.mark.parametrize("sync", [False, True])
def test_a_start_hands_the_arguments_on_and_answers_the_task_managers_answer(connector, proxy, sync):
    conn = make(proxy, sync=sync)
    proxy.tm.answer["StartRUzar"] = "answer"
    held = []
    proxy.tm.StartRUzar = lambda utConn_, tskOpPCheck_=None: held.append(not free(utConn_._AppJobLink__ma)) or "answer"
    assert conn._StartRUzar(1, 2, k=3) == "answer"
    assert (conn._xCard.args, conn._xCard.kwargs) == ((1, 2), {"k": 3})
    assert held == [not sync]  # an asynchronous start holds the API mutex across the request
    assert free(conn._AppJobLink__ma)


@pytest.mark.parametrize("op, state, answer, asked", [
    ("stop", S.eInitialized, True, False),  # never started: ignorable
    ("stop", S.ePendingRun, True, False),
    ("stop", S.eProcessingStopped, True, False),  # terminating: ignorable
    ("stop", S.eRunning, "tm", True),
    ("cancel", S.eRunning, "tm", True),
    ("join", S.eInitialized, True, False),
    ("join", S.eRunning, "tm", True),
])
def test_verdicts(connector, proxy, reports, op, state, answer, asked):
    conn = make(proxy, state)
    proxy.tm.answer.update(StopRUzar="tm", JoinRUzar="tm")
    if op == "join":
        res = conn._JoinRUzar()
    else:
        res = conn._StopRUzar(bCancel_=op == "cancel", bCleanupDriver_=False)
    assert res == answer and bool(proxy.tm.calls) is asked
    if asked and op != "join":
        assert proxy.tm.calls == [("StopRUzar", conn, op == "cancel", False)]
    assert free(conn._AppJobLink__ma) and reports.codes() == []


def test_a_join_that_does_not_apply_is_refused_by_its_pre_check(connector, proxy, reports):
    conn = make(proxy, S.eRunning, host=threading.main_thread())
    assert Worker(conn._JoinRUzar).join() is False
    assert proxy.tm.calls == [] and reports.codes() == ["VUE_00012"] and free(conn._AppJobLink__ma)


def test_a_synchronous_verdict_gives_the_api_mutex_back_before_the_request(connector, proxy):
    conn = make(proxy, S.eRunning)
    seen = []
    proxy.tm.JoinRUzar = lambda utConn_, timeout_=None, tskOpPCheck_=None: seen.append(free(conn._AppJobLink__ma))
    proxy.tm.StopRUzar = lambda utConn_, bCancel_=False, bCleanupDriver_=True, tskOpPCheck_=None: seen.append(
        free(conn._AppJobLink__ma))
    conn._JoinRUzar()
    conn._StopRUzar()
    assert seen == [True, True]


# The mutexes Python reads are the ones the connection takes: one held from Python keeps each
# operation that takes it waiting until it is given back.
HELD_MUTEX_OPS = {
    "stop under __ma": ("__ma", lambda conn: conn._StopRUzar(bCleanupDriver_=False)),
    "join under __ma": ("__ma", lambda conn: conn._JoinRUzar()),
    "state text under __md": ("__md", lambda conn: conn._utXStateToString),
    "update under __md": ("__md", lambda conn: conn._UpdateUTD(Driver(name="Lnk", state=S.eRunning))),
}


@pytest.mark.parametrize("field, op", HELD_MUTEX_OPS.values(), ids=HELD_MUTEX_OPS.keys())
def test_a_mutex_held_from_python_delays_the_operation_that_takes_it(connector, proxy, field, op):
    conn = make(proxy, S.eRunning)
    proxy.tm.answer.update(StopRUzar="tm", JoinRUzar="tm")
    mutex = getattr(conn, "_AppJobLink" + field)
    assert mutex is getattr(conn, "_AppJobLink" + field)
    order = []
    assert mutex.Take()
    try:
        w = Worker(lambda: order.append(("done", op(conn))))
        threading.Event().wait(0.2)  # a take that did not wait would have answered by now
        order.append("given")
    finally:
        mutex.Give()
    w.join()
    assert order[0] == "given" and order[1][0] == "done" and order[1][1] not in (False, None)
    assert free(mutex)


# ---- join time-outs ---------------------------------------------------------------------------

@pytest.mark.parametrize("timeout, passed", [
    (None, None),
    (0, None),
    (0.0, None),  # no limit
    (7, (7, False)),
    (0.05, (50, False)),
    (2.5, (2500, False)),
    (0.0004, (0, False)),  # a span below a millisecond: the shortest wait, not none
    # longer than the longest wait, infinity included: no limit
    (math.inf, (0, True)),
    (10 ** 30, (0, True)),
    (1e300, (0, True)),
])
def test_join_time_outs_reach_the_task_manager(connector, proxy, reports, timeout, passed):
    conn = make(proxy, S.eRunning)
    assert conn._JoinRUzar(timeout) is True
    assert proxy.tm.calls == [("JoinRUzar", conn, passed)] and reports.codes() == []
    made = proxy.tm.timeouts[0]
    assert made is None or made._bCleanedUp  # a time-out made by the join is ended with it


def test_a_time_out_object_is_passed_and_left_to_the_caller(connector, proxy):
    conn = make(proxy, S.eRunning)
    t = _Timeout.CreateTimeoutMS(30)
    assert conn._JoinRUzar(timeout_=t) is True
    assert proxy.tm.timeouts == [t] and not t._bCleanedUp


@pytest.mark.parametrize("timeout, code, tid, first", [
    (-1, "UE_00016", "TID_012", "-1"),
    (-0.5, "UE_00016", "TID_012", "-0.5"),
    ("x", "UE_00015", "TID_002", "str"),
    ([1], "UE_00015", "TID_002", "list"),
    (True, "UE_00015", "TID_002", "bool"),  # a truth value is no span
    (False, "UE_00015", "TID_002", "bool"),
])
def test_join_time_outs_of_a_wrong_kind_or_sign(connector, proxy, reports, timeout, code, tid, first):
    conn = make(proxy, S.eRunning)
    assert conn._JoinRUzar(timeout) is False and proxy.tm.calls == []
    assert journal(reports) == [(E, code, text("eLogMsg_AppJobLink_" + tid, first, LABEL))]
    assert free(conn._AppJobLink__ma)


def test_a_nan_join_span_is_refused_at_once(connector, proxy, reports):
    conn = make(proxy, S.eRunning)
    assert conn._JoinRUzar(math.nan) is False and proxy.tm.calls == []
    assert reports.codes() == ["UE_00030"]  # the time-out's own refusal


# ---- messages and queue processing --------------------------------------------------------------

class Message:
    def __init__(self, internal=False):
        self.isInternalMsg = internal


@pytest.mark.parametrize("state, kind, msg, answer, codes", [
    (S.eRunning, _ETaskType.eXTaskTask, Message(), "sent", []),
    (S.ePendingStopRequest, _ETaskType.eXTaskTask, Message(internal=True), "sent", []),
    (S.ePendingCancelRequest, _ETaskType.eXTaskThread, Message(), "sent", []),
    (S.eProcessingAborted, _ETaskType.eXTaskTask, Message(), False, []),
    (S.eRunning, _ETaskType.eXTaskThread, Message(internal=True), False, ["VFE_00942"]),
])
def test_send(connector, proxy, reports, state, kind, msg, answer, codes):
    op = SendOperator(sent="sent")
    conn = make(proxy, state, kind=kind, op=op)
    assert conn._SendXMsg(msg) == answer and reports.codes() == codes
    assert op.messages == ([msg] if answer else [])


@pytest.mark.parametrize("state, kind, answer, codes", [
    (S.eRunning, _ETaskType.eXTaskTask, 3, []),
    (S.eProcessingStopped, _ETaskType.eXTaskTask, 3, []),
    (S.ePendingRun, _ETaskType.eXTaskTask, -1, []),
    (S.eProcessingCanceled, _ETaskType.eXTaskTask, -1, []),
    (S.eProcessingAborted, _ETaskType.eXTaskTask, -1, []),
    (S.eRunning, _ETaskType.eXTaskThread, -1, ["VFE_00027"]),
    (S.eInitialized, _ETaskType.eXTaskThread, -1, ["VFE_00027"]),  # the kind is tested first
])
def test_trigger(connector, proxy, reports, state, kind, answer, codes):
    op = SendOperator(processed=3)
    conn = make(proxy, state, kind=kind, op=op)
    assert conn._TriggerQueueProcessing("ext") == answer and reports.codes() == codes
    assert op.triggers == (["ext"] if answer == 3 else [])


@pytest.mark.parametrize("case, send, trigger, reported", [
    ("disconnected", False, False, []),
    ("not normal", False, False, []),
    ("no driving task", False, -1, ["UE_00178", None]),
])
def test_send_and_trigger_refusals(connector, proxy, reports, case, send, trigger, reported):
    conn = make(proxy, None if case == "no driving task" else S.eRunning)
    condition(conn, proxy, case)
    reports.clear()
    s = conn._SendXMsg(Message())
    t = conn._TriggerQueueProcessing(True)
    assert s is send and t == trigger and type(t) is type(trigger)
    assert [c for _, c, _ in journal(reports)] == reported
    if reported:
        assert [m for *_, m in journal(reports)] == [text("eLogMsg_AppJobLink_TID_030", LABEL),
                                                     text("eLogMsg_AppJobLink_TID_031", LABEL)]


def test_a_snapshot_dropped_under_the_connection_is_a_fault(connector, proxy, reports):
    conn = make(proxy, S.eRunning)
    conn._AppJobLink__xd.CleanUp()  # the snapshot emptied beside the connection
    assert conn._SendXMsg(Message()) is False and conn._TriggerQueueProcessing(True) == -1
    assert reports.codes() == ["VFE_00024", "VFE_00024"]


# ---- the task's own error ----------------------------------------------------------------------

class Record:
    def __init__(self, current=5, clears=True, driving=True):
        self.jobEmblem = _JobEmblem(taskName_="t", taskID_=7,
                                    taskType_=_ETaskType.eXTaskTask if driving else _ETaskType.eCoreJob)
        self.currentErrorUniqueID = current
        self.clears = clears
        self.cleared = 0

    def ClearError(self):
        self.cleared += 1
        if self.clears:
            self.currentErrorUniqueID = None
        return self.clears

    @property
    def isErrorFree(self):
        return self.currentErrorUniqueID is None


@pytest.fixture
def own(connector, proxy):
    """A connection to task 7, asked on task 7's own thread."""
    conn = make(proxy, S.eRunning)
    proxy.tm.cur = 7
    return conn, proxy.tm


@pytest.mark.parametrize("record, answer, codes", [
    (Record(current=None), True, []),
    (Record(), True, []),
    (Record(clears=False), False, ["VFE_00023"]),
    (Record(driving=False), False, []),
    (None, False, []),
])
def test_clearing_the_current_error(own, reports, record, answer, codes):
    conn, tm = own
    if record is not None:
        tm.records[7] = record
    assert conn._ClearCurrentError() is answer and [c for c in reports.codes() if c] == codes
    if record is None:
        assert [r[3] for r in reports.all()] == [text("eLogMsg_AppJobLink_TID_029", 7)]


def test_clearing_from_another_thread_is_refused(own, reports):
    conn, tm = own
    tm.cur = 8
    tm.records[7] = rec = Record()
    assert conn._ClearCurrentError() is False and rec.cleared == 0
    assert [r[1:] for r in reports.all()] == [("_LogWarning", 0, text("eLogMsg_AppJobLink_TID_029", 7))]


@pytest.mark.parametrize("fatal, code, func, recorded", [
    (False, None, "_SetXErrorEC", 0),
    (True, None, "_SetXFatalErrorEC", 0),
    (False, 0, "_SetXErrorEC", 0),  # only none means no code
    (True, 4711, "_SetXFatalErrorEC", 4711),
])
def test_setting_an_error_chooses_the_setter(own, reports, fatal, code, func, recorded):
    conn, _ = own
    assert conn._SetTaskError(fatal, "msg", code) is None
    assert [r[1:] for r in reports.all()] == [(func, recorded, "msg")]


@pytest.mark.parametrize("fatal, tid", [(False, "TID_032"), (True, "TID_033")])
def test_setting_from_another_thread_is_refused(own, reports, fatal, tid):
    conn, tm = own
    tm.cur = None
    conn._SetTaskError(fatal, "msg")
    assert [r[1:] for r in reports.all()] == [("_LogWarning", 0, text("eLogMsg_AppJobLink_" + tid, 7))]


@pytest.mark.parametrize("case", ["invalid", "disconnected", "no framework", "shutdown", "not normal",
                                  "no task manager"])
def test_error_requests_do_nothing_without_a_usable_connection(own, reports, case):
    conn, tm = own
    tm.records[7] = rec = Record()
    condition(conn, conn._PcGetVitalBroker() or type("P", (), {})(), case)
    reports.clear()
    assert conn._ClearCurrentError() is False
    conn._SetTaskError(True, "msg", 3)
    assert reports.all() == [] and rec.cleared == 0
