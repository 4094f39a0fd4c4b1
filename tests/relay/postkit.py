"""Pieces shared by the message manager tests: application task objects and the API connector
(published at the access point) of a request, and the sending tasks' hand-over in place of
the user task's (`Post` bundles them; see the `post` fixture)."""

import threading
import types

import qyrbelrte  # noqa: F401  (installs the short import roots)
from standins import Connector, XTask
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _TaskIDDefines
from _raz.fwssys.fwmsg.apiimpl.letterpostcore import _LetterPostCore

APPJOB_MODULE = "qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjob"
BASE = _TaskIDDefines._RUZAR_ID_BASE
SND, RCV1, RCV2 = BASE + 1, BASE + 2, BASE + 3

Send, Broadcast = _LetterPostCore._SendXMsg, _LetterPostCore._BroadcastXMsg


class Handed:
    """A message as the sending task was given it (read then: the message ends after)."""

    def __init__(self, tx, msg):
        h = msg.header
        self.task, self.msg, self.uid, self.text = tx, msg, msg.uniqueID, str(h)
        self.sender, self.receiver, self.label, self.cluster = h.senderID, h.receiverID, h.labelID, h.clusterID
        self.broadcast = h.isBroadcastMsg
        self.payload = msg.payload
        self.params = None if self.payload is None else self.payload.numParameters


class Post:
    """A request's surroundings: the connector (published), the task objects by id with
    the sender current, and the hand-over of the sending task, which records what it is
    given (`Handed`) and answers `sent`."""

    def __init__(self, roster):
        self.roster, self.conn, self.handed, self.sent = roster, Connector(), [], True
        self.hand = None  # a function(task, message) that replaces the answer `sent`
        for uid in (SND, RCV1, RCV2):
            self.add(XTask(uid))
        self.conn.current = self.conn.tasks[SND]
        roster.Enter(SND)
        _CoreGateLinkAP._APSetCoreGateLink(self.conn, threading.RLock())
        post = self

        class AppJob:
            @staticmethod
            def _SendXMsg(tx_, xmsg_):
                post.handed.append(Handed(tx_, xmsg_))
                return post.hand(tx_, xmsg_) if post.hand else post.sent
        self.module = types.ModuleType(APPJOB_MODULE)
        self.module._AppJob = AppJob

    def add(self, task):
        self.conn.tasks[task.uid] = task
        self.roster.Add(task.uid)
        return task

    @property
    def sender(self):
        return self.conn.tasks[SND]
