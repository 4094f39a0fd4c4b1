"""Application tasks run by the task manager through their connection: a framework thread
for a task without queue, a runnable-driven task for one with an external queue; start,
stop, join, detach and send as the application asks for them, and the connection's view of
the driving task from its first state to its end. Every wait is bounded; gates are opened
before a test ends."""

import threading

import pytest

from appjobkit import WAIT, Public, RecordingMirror, U, agent, config, extension, text, until
from taskstandins import running_relay
from threadkit import Worker

from _raz.fwssys.assys import corecommons
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwmsg.apiimpl.letterpostcore import _LetterPostCore
from _raz.fwssys.fwmsg.msg.lettercore import _LetterCore
from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
from qyrbelrte.api import EXmsgPredefinedID

pytestmark = pytest.mark.timeout(120)
MIN = EXmsgPredefinedID.MinUserDefinedID.value


class App:
    """An application task object: each run cycle waits for `gate` (when given), records its
    thread and asks for another cycle until `cycles` ran."""

    def __init__(self, gate=None, cycles=1):
        self.gate, self.cycles = gate, cycles
        self.threads = []

    def RunXTask(self, *args_, **kwargs_):
        self.threads.append(threading.current_thread())
        if self.gate is not None:
            assert self.gate.wait(WAIT)
        return len(self.threads) < self.cycles

    def ProcessExternalMessage(self, xmsg_):
        return True


KINDS = {"thread": dict(), "queue task": dict(isExternalQueueEnabled=True)}


def task(app, kind="thread", **settings):
    """An attached user task of the kind, over a recording mirror; answers task and mirror."""
    cfg = config(runPhaseFrequencyMS=1, **KINDS[kind], **settings)
    ext = extension(cfg)
    m = RecordingMirror("agent", ext, None)
    ext._ruzarMirror = m
    t = _AppJob(agent(app, cfg), ext)
    assert t._isAttachedToFW
    return t, m


@pytest.mark.parametrize("kind", list(KINDS))
def test_a_task_runs_to_its_end_through_its_connection(jr, reports, gate, kind):
    app = App(gate=gate)
    t, m = task(app, kind)
    assert t._Start() is True
    until(lambda: app.threads, "the first run")
    uid = t._taskUID
    driver = jr._GetTask(uid)
    assert t._isRunning and driver.isRunning and driver._utConn is t._AppJob__utConn
    assert m.updates[0] == ("id", uid, driver.dtaskName)  # id and name before the first state
    assert [u[1] for u in m.updates[1:]][-1] is U.eUTRunning
    gate.set()
    assert t._Join() is True
    assert m.updates[-1] == ("state", U.eUTDone, True) and all(not u[2] for u in m.updates[1:-1])
    assert not t._isAttachedToFW and t._isDone and t._taskName == driver.dtaskName
    assert t._Start() is False  # detached: started once
    assert [c for c in reports.codes() if c] == []


@pytest.mark.parametrize("kind", list(KINDS))
def test_a_join_with_a_time_out_ends_while_the_task_runs(jr, gate, kind):
    app = App(gate=gate)
    t, _ = task(app, kind)
    assert t._Start()
    until(lambda: app.threads, "the first run")
    assert t._Join(0.05) is False and t._isRunning
    assert t._Join(timeout_=5) is False
    gate.set()
    assert t._Join(0) is True and t._isDone


@pytest.mark.parametrize("cancel, end", [(False, "_isDone"), (True, "_isCanceled")])
def test_stop_and_cancel(jr, gate, cancel, end):
    app = App(gate=gate, cycles=10 ** 6)
    t, m = task(app)
    assert t._Start()
    until(lambda: app.threads, "the first run")
    assert t._Stop(bCancel_=cancel) is True
    assert t._isCanceling if cancel else t._isStopping
    gate.set()
    assert t._Join() is True and getattr(t, end) and not t._isAttachedToFW


def test_a_detach_stops_a_running_task_and_keeps_its_row(jr, gate):
    app = App(gate=gate, cycles=10 ** 6)
    t, m = task(app)
    assert t._Start()
    until(lambda: app.threads, "the first run")
    uid = t._taskUID
    driver = jr._GetTask(uid)
    t._DetachFromFW()
    assert not t._isAttachedToFW and t._isStopping and driver.isPendingStopRequest
    assert jr._GetTask(uid) is driver and m.updates[-1] == ("state", U.eUTStopping, True)
    gate.set()
    until(lambda: driver.isDone, "the task to end")
    assert t._Stop() is True and t._Join() is True  # detached: nothing to ask


def test_a_synchronous_task_runs_on_the_starting_thread(jr):
    app = App()
    t, _ = task(app, isSyncTask=True)
    w = Worker(t._Start)
    assert w.join() is True and app.threads == [w.thread]
    assert t._isDone and not t._isAttachedToFW


def test_no_start_without_a_task_manager(connector, reports):
    t, _ = task(App())
    assert t._Start() is False
    warnings = [r[3] for r in reports.all() if r[1] == "_LogWarning"]
    assert warnings == [text("eLogMsg_AppJobLink_TID_003", t._AppJob__utConn._AppJobLink__GetFormattedUTLabel())]


# ---- sending ----------------------------------------------------------------------------------

class Msg(_LetterCore):
    def __init__(self, internal):
        super().__init__(5, None)
        self.internal = internal

    @property
    def isValid(self):
        return True

    @property
    def isInternalMsg(self):
        return self.internal


class Sender:
    def __init__(self, uid):
        self.taskUID, self.isDetachedFromFW = uid, False


@pytest.fixture
def stopping_state():
    saved = corecommons._HMDivCF()
    yield
    _CoreCommons._HMDivCG(saved)


def test_a_refused_send_is_false_while_the_framework_runs_and_none_otherwise(jr, gate, connector, stopping_state):
    app = App(gate=gate)
    t, _ = task(app)  # a framework thread: no internal queue
    assert t._Start()
    until(lambda: app.threads, "the first run")
    sender = Sender(t._taskUID)
    assert _AppJob._SendXMsg(sender, Msg(internal=True)) is False
    connector.errorFree = False
    assert _AppJob._SendXMsg(sender, Msg(internal=True)) is None
    connector.errorFree = True
    rs = _HCLZ()
    rs._HMLZBC(bFwssmEnabled_=True)
    _CoreCommons._HMDivCG(rs)
    assert _AppJob._SendXMsg(sender, Msg(internal=True)) is None
    assert _AppJob._SendXMsg(Sender(t._taskUID + 1000), Msg(internal=False)) is None  # no such task
    gate.set()
    assert t._Join()
    assert _AppJob._SendXMsg(sender, Msg(internal=False)) is None  # not running


class Mailbox:
    """An application task object that records the messages it is given (sender, receiver,
    label, cluster) and runs `job` once in its run phase, as the running task (`answer`)."""

    def __init__(self):
        self.got, self.job, self.answered = [], None, threading.Event()

    def RunXTask(self, *args_, **kwargs_):
        job, self.job = self.job, None
        if job is not None:
            self.answer = job()
            self.answered.set()
        return True

    def ProcessExternalMessage(self, xmsg_):
        h = xmsg_.msgHeader
        self.got.append((h.msgSender, h.msgReceiver, h.msgLabel, h.msgCluster, xmsg_.msgUniqueID))
        return True


def test_the_message_manager_hands_a_send_to_the_senders_task(jr, connector, reports):
    apps = [Mailbox(), Mailbox()]
    jobs = [task(app, "queue task")[0] for app in apps]
    (snd, rcv) = connector.known = [Public(j) for j in jobs]
    with running_relay(jr) as relay:
        assert all(j._Start() for j in jobs)
        until(lambda: relay._numRegisterations == 2 and all(j._isRunning for j in jobs), "both tasks running")

        def send():
            connector.current[threading.get_ident()] = snd
            return _LetterPostCore._SendXMsg(rcv.taskUID, MIN + 1, MIN)
        apps[0].job = send
        assert apps[0].answered.wait(WAIT)
        assert apps[0].answer > 0
        until(lambda: apps[1].got, "the message")
        assert apps[1].got == [(snd.taskUID, rcv.taskUID, MIN + 1, MIN, apps[0].answer)]
        for j in jobs:
            assert j._Stop() and j._Join(WAIT)
    assert reports.codes() == []


# ---- threads ------------------------------------------------------------------------------------

@pytest.mark.parametrize("kind", list(KINDS))
def test_a_detach_while_the_task_changes_its_state(jr, kind):
    for _ in range(5):
        app = App(cycles=30)
        t, m = task(app, kind)
        assert t._Start()
        until(lambda: app.threads, "the first run")
        driver = jr._GetTask(t._taskUID)
        Worker(t._DetachFromFW).join()
        until(lambda: driver.isTerminated, "the task to end")
        assert not t._isAttachedToFW and m.updates[-1][2] is True


def test_a_clean_up_racing_the_requests(jr):
    app = App(cycles=10 ** 6)
    t, _ = task(app)
    assert t._Start()
    until(lambda: app.threads, "the first run")
    conn = t._AppJob__utConn
    driver = jr._GetTask(t._taskUID)
    answers = []

    def hammer(call):
        for _ in range(200):
            answers.append(call())

    calls = [conn._StartRUzar, lambda: conn._StopRUzar(bCleanupDriver_=False), lambda: conn._JoinRUzar(0.001),
             lambda: conn._SendXMsg(Msg(False)), lambda: conn._isRunning, lambda: conn._utXStateToString,
             lambda: conn._taskUID]
    workers = [Worker(hammer, c) for c in calls]
    until(lambda: len(answers) > 50, "the requests to run")
    conn.CleanUp()
    for w in workers:
        w.join()
    assert all(a in (True, False, None) or isinstance(a, (str, int)) for a in answers)
    assert conn._AppJobLink__isInvalid
    jr.StopTask(driver.dtaskUID)
    until(lambda: driver.isTerminated or not driver.isValid, "the task to end")
