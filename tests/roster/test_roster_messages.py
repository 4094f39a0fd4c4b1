"""Messages between real tasks: application tasks with external queues run by the task manager,
the dispatcher run by a framework task of its own, and sends and broadcasts through the
message manager, handed to the sending task's runnable."""

import sys
import threading
import time
import types

import pytest

from rosterkit import WAIT, Conn, timeout_ms, until
from standins import Connector, XTask
from taskstandins import running_relay, stop_relay
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP
from _raz.fwssys.fwmsg.apiimpl.letterpostcore import _LetterPostCore
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from qyrbelrte.api import EXmsgPredefinedID

MIN = EXmsgPredefinedID.MinUserDefinedID.value
APPJOB_MODULE = "qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjob"


class App:
    """An application task object: it records each message it is given, as the ids of its
    header (sender, receiver, label, cluster) and its unique id; its run phase runs `job`,
    once, when one is given (`done` then holds its answer)."""

    def __init__(self, pause=0):
        self.got, self.payloads, self.pause, self.job, self.done = [], [], pause, None, threading.Event()
        self.thread = None

    def RunXTask(self, *args, **kwargs):
        self.thread = threading.get_ident()
        job, self.job = self.job, None
        if job is not None:
            self.answer = job()
            self.done.set()
        return True

    def ProcessExternalMessage(self, xmsg_):
        h, p = xmsg_.msgHeader, xmsg_.msgPayload
        self.got.append((h.msgSender, h.msgReceiver, h.msgLabel, h.msgCluster, xmsg_.msgUniqueID))
        self.payloads.append(None if p is None else p.payloadContainer)
        time.sleep(self.pause)  # a slow receiver
        return True


class View(XTask):
    """The task object of a running application task as the message manager reads it."""

    def __init__(self, conn):
        super().__init__(conn._taskUID)
        self.conn = conn

    isRunning = property(lambda self: self.conn.task.isRunning)


class AppJob:
    """The sending task's hand-over: the message goes to the task's runnable, which sends it."""

    @staticmethod
    def _SendXMsg(tx_, xmsg_):
        return tx_.conn.task._dxUnit._SendMessage(xmsg_)


@pytest.fixture
def relay(jr):
    with running_relay(jr) as disp:
        yield disp


@pytest.fixture
def connector(monkeypatch):
    conn = Connector()
    _CoreGateLinkAP._APSetCoreGateLink(conn, threading.RLock())
    module = types.ModuleType(APPJOB_MODULE)
    module._AppJob = AppJob
    monkeypatch.setitem(sys.modules, APPJOB_MODULE, module)
    yield conn
    _CoreGateLinkAP._DepInjection(_EDepInjCmd.eDeInject)


def start(jr, connector, pause=0):
    """An application task with an external queue, running; its view known to the connector."""
    app = App(pause)
    cfg = _JobSettingsAddon()
    cfg.isExternalQueueEnabled = True
    cfg._BookTaskID()
    conn = Conn(app, cfg, period=10)
    assert jr._StartRUzar(conn) is True
    until(lambda: conn.task is not None and conn.task.isRunning, "the task running")
    view = connector.tasks[conn._taskUID] = View(conn)
    view.app = app
    return view


def stop(jr, *views):
    for v in views:
        assert jr._StopRUzar(v.conn, bCleanupDriver_=False)
        assert jr._JoinRUzar(v.conn, timeout_ms(WAIT * 1000))


def test_send_and_broadcast_between_tasks(jr, relay, connector, reports):
    a, b, c = start(jr, connector), start(jr, connector), start(jr, connector)
    until(lambda: relay._numRegisterations == 3, "the receivers' filters")
    connector.current = a
    ids = [_LetterPostCore._SendXMsg(b.uid, MIN + 1, MIN, payload_={"n": n} if n else None) for n in range(3)]
    assert ids[0] > 0 and ids == sorted(set(ids))
    until(lambda: len(b.app.got) == 3, "the messages")
    assert b.app.got == [(a.uid, b.uid, MIN + 1, MIN, uid) for uid in ids]
    assert b.app.payloads == [None, {"n": 1}, {"n": 2}]
    cast = _LetterPostCore._BroadcastXMsg(MIN + 2, MIN)
    assert cast > ids[-1]
    until(lambda: len(c.app.got) == 1 and len(b.app.got) == 4, "the broadcast")
    assert [g[4] for g in c.app.got] == [cast] and b.app.got[-1][4] == cast and a.app.got == []
    stop(jr, a, b, c)
    assert [r for r in reports.codes() if r] == []


def launch(connector, views, send):
    """Has each task of `views` run `send(view)` in its run phase, as the calling task."""
    connector.current = lambda: next((v for v in views if v.app.thread == threading.get_ident()), None)
    for v in views:
        v.app.job = lambda v=v: send(v)


def answers(views):
    """The answers of the jobs of `views`, once each has ended (bounded)."""
    for v in views:
        assert v.app.done.wait(WAIT), "a sender did not end"
    return [v.app.answer for v in views]


def test_each_sender_keeps_its_order_at_a_slow_receiver(jr, relay, connector):
    rcv = start(jr, connector, pause=0.002)
    tasks = [start(jr, connector) for _ in range(4)]
    until(lambda: relay._numRegisterations == 5, "the receivers' filters")
    per = 40

    def send(view):
        # Cluster: the sender; label: the sequence number.
        return [_LetterPostCore._SendXMsg(rcv.uid, MIN + 100 + i, MIN + view.uid % 100) for i in range(per)]
    launch(connector, tasks, send)
    sent = answers(tasks)
    assert all(uid > 0 for ids in sent for uid in ids)
    until(lambda: len(rcv.app.got) == 4 * per, "every message")
    for v in tasks:
        assert [g[2] for g in rcv.app.got if g[0] == v.uid] == [MIN + 100 + i for i in range(per)]
    stop(jr, rcv, *tasks)


def test_senders_end_when_the_dispatcher_stops_midway(jr, relay, connector):
    rcv = start(jr, connector)
    tasks = [start(jr, connector) for _ in range(4)]
    until(lambda: relay._numRegisterations == 5, "the receivers' filters")
    gone = threading.Event()
    # Every sender's first send goes before any of them floods the receiver: a send that
    # finds the receiver's queue and the back log full is refused (back pressure), which is
    # not what this test looks at.
    first = threading.Barrier(len(tasks))

    def send(view):
        ids = [_LetterPostCore._SendXMsg(rcv.uid, MIN + 1, MIN)]
        first.wait(WAIT)
        # Until the dispatcher has gone, and a few more after.
        while not gone.is_set() or ids[-1] != 0:
            ids.append(_LetterPostCore._SendXMsg(rcv.uid, MIN + 1, MIN))
        return ids
    launch(connector, tasks, send)
    # Every sender has had a message through, so that each one's first send came before the stop.
    until(lambda: len(rcv.app.got) > 20 and {g[0] for g in rcv.app.got} >= {v.uid for v in tasks},
          "the first messages of every sender")
    stop_relay(jr, relay)
    relay.CleanUp()
    gone.set()
    sent = answers(tasks)
    assert all(ids[0] > 0 and ids[-1] == 0 for ids in sent)
    stop(jr, rcv, *tasks)
