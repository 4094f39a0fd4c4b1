"""Application tasks run by a real task manager, outside a full framework, for the benchmark
rows of tasks and messages: the set-up that the application task tests use (tests/appjob and
tests/taskstandins.py: a published API connector, a lifecycle proxy in normal mode, the task
manager injected), tasks made and started as an application makes them, and the dispatcher
service started by the task manager for messages between tasks.
"""

import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(os.path.dirname(HERE), "tests")
sys.path[:0] = [TESTS, os.path.join(TESTS, "appjob")]

import qyrbelrte  # noqa: E402,F401  (installs the short import roots)
from appjobkit import KEY, Connector, Proxy, Public, agent, config, extension  # noqa: E402
from jobreset import fresh_task_ids  # noqa: E402
from taskstandins import running_relay  # noqa: E402

from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster  # noqa: E402
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore  # noqa: E402
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd  # noqa: E402
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP  # noqa: E402
from _raz.fwssys.fwmsg.apiimpl.letterpostcore import _LetterPostCore  # noqa: E402
from _raz.fwssys.fwmt.ruzar.appjob import _AppJob  # noqa: E402
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink  # noqa: E402
from _raz.fwssys.fwmt.ruzar.appjobterms import _RUzarMirror  # noqa: E402
from qyrbelrte.api import EXmsgPredefinedID  # noqa: E402

LABEL = EXmsgPredefinedID.MinUserDefinedID.value + 1
CLUSTER = EXmsgPredefinedID.MinUserDefinedID.value
WAIT = 60  # seconds: the bound of every wait here


class Runtime:
    """The task manager with its connector, as an application's tasks see it."""

    def __init__(self):
        fresh_task_ids()
        self.connector = Connector()
        _CoreGateLinkAP._APSetCoreGateLink(self.connector, threading.RLock())
        assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
        self.tm = _JobRoster()
        proxy = Proxy()
        proxy.tm = self.tm
        assert self.tm._InjectVitalBroker(proxy)
        assert _AppJobLink._SetPRFC(KEY, _JobRosterCore)

    def task(self, app, **settings):
        """A new application task running the task object `app` (not started)."""
        cfg = config(runPhaseFrequencyMS=1, **settings)
        ext = extension(cfg)
        ext._ruzarMirror = _RUzarMirror("agent", ext, None)
        return _AppJob(agent(app, cfg), ext)

    def relay(self):
        """The dispatcher, started by the task manager (a context manager)."""
        return running_relay(self.tm)


class Mailbox:
    """A task object with an external queue. Its run phase registers its thread with the
    connector and runs the job it is given (`Give`), once; a message it is given goes to
    `on_message(sender id)`."""

    def __init__(self, rt):
        self.rt, self.job, self.public, self.on_message = rt, None, None, None
        self.idle = threading.Event()

    def RunXTask(self, *args_, **kwargs_):
        self.rt.connector.current[threading.get_ident()] = self.public
        self.idle.set()
        job, self.job = self.job, None
        if job is not None:
            job()
        return True

    def ProcessExternalMessage(self, xmsg_):
        if self.on_message is not None:
            self.on_message(xmsg_.msgHeader.msgSender)
        return True

    def Give(self, job):
        self.job = job


def send(receiverID):
    """Sends one message to the task `receiverID` from the calling task; its unique id (0: refused)."""
    return _LetterPostCore._SendXMsg(receiverID, LABEL, CLUSTER)


def start_mailboxes(rt, n):
    """`n` running tasks with external queues; answers their task objects."""
    boxes = [Mailbox(rt) for _ in range(n)]
    jobs = [rt.task(b, isExternalQueueEnabled=True) for b in boxes]
    for b, j in zip(boxes, jobs):
        b.public = Public(j)
        b.job_ = j
    rt.connector.known = [b.public for b in boxes]
    for j in jobs:
        assert j._Start()
    for b in boxes:
        assert b.idle.wait(WAIT)
    return boxes


def stop_mailboxes(boxes):
    for b in boxes:
        b.job_._Stop()
    for b in boxes:
        b.job_._Join(WAIT)
