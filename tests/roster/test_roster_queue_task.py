"""An application task with an external queue, run by the task manager on a thread of its
own through its runnable: where the start arguments go, messages delivered to the task
object or to the callback that came with them, and a blocking queue in place of the run
phase."""

import threading

import pytest

from rosterkit import WAIT, Conn, timeout_ms, until

from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon


class Message:
    def __init__(self, uid):
        self.uniqueID = uid
        self.isQyrMsg = False

    def AttachPayload(self, pld_):
        return None

    def CleanUp(self):
        pass


class Rebuilder:
    """The dispatcher as the queue entries reach it: it hands back the messages queued."""

    isRunning = True

    def __init__(self):
        self.messages = {}

    def _DeserializeMsg(self, bXMsg_, msgUID_, msgDump_, pldDump_=None, bCustomPL_=None, customDesCB_=None):
        return self.messages.get(msgUID_)


@pytest.fixture
def rebuilder():
    disp = Rebuilder()
    _AbsRunnable._ARBackJournalItem._FwDispInst = disp
    yield disp
    _AbsRunnable._ARBackJournalItem._FwDispInst = None


class App:
    """A task object that records its callbacks' calls (name, arguments, the runnable's
    answers asked from inside the run callback) and answers True."""

    def __init__(self):
        self.calls = []
        self.lock = threading.Lock()
        self.conn = None
        self.answer = True
        # Once a stop is on its way, a run no longer asks for the tear-down: a task that is
        # terminating may run it, from wherever it is asked.
        self.gate = threading.Lock()
        self.stopping = False

    @property
    def rbl(self):
        """The runnable of the task (offered to the connection before it runs)."""
        return self.conn.task._dxUnit

    def record(self, *call):
        with self.lock:
            self.calls.append(call)
        return True

    def named(self, name):
        with self.lock:
            return [c for c in self.calls if c[0] == name]

    def SetUpXTask(self, *args, **kwargs):
        return self.record("SetUpXTask", args, kwargs)

    def RunXTask(self, *args, **kwargs):
        # Running, not terminating: the tear-down may not run now.
        with self.gate:
            probe = None if self.stopping else self.rbl._TearDownExecutable()
        return self.record("RunXTask", args, kwargs, probe) and self.answer

    def before_stop(self):
        with self.gate:
            self.stopping = True

    def TearDownXTask(self):
        return self.record("TearDownXTask")

    def ProcessExternalMessage(self, xmsg_):
        return self.record("ProcessExternalMessage", xmsg_.uniqueID)


def start(jr, app, **settings):
    cfg = _JobSettingsAddon()
    for name, value in settings.items():
        setattr(cfg, name, value)
    cfg._BookTaskID()
    conn = app.conn = Conn(app, cfg, period=10)
    conn._xCard._SetStartArgs(1, 2, key="v")
    assert jr._StartRUzar(conn) is True
    return conn


def push(rbl, disp, uid, callback=None):
    msg = Message(uid)
    disp.messages[uid] = msg
    assert rbl._PushMessage(msg, b"dump", callback_=callback)


def stop(jr, conn):
    assert jr._StopRUzar(conn, bCleanupDriver_=False)
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000))


def test_start_arguments_and_messages_of_a_queue_task(jr, rebuilder):
    app = App()
    conn = start(jr, app, isExternalQueueEnabled=True, isSetupPhaseEnabled=True, isTeardownPhaseEnabled=True)
    until(lambda: app.named("RunXTask"), "the first run")
    seen = []
    push(app.rbl, rebuilder, 7)
    push(app.rbl, rebuilder, 8, callback=_CoreInvocable(lambda msg: seen.append(msg.uniqueID) or True))
    until(lambda: seen and app.named("ProcessExternalMessage"), "both messages")
    app.before_stop()
    stop(jr, conn)
    assert app.named("SetUpXTask") == [("SetUpXTask", (1, 2), {"key": "v"})]
    runs = app.named("RunXTask")
    assert runs[0] == ("RunXTask", (), {}, False) and all(r[:3] == ("RunXTask", (), {}) for r in runs)
    assert all(r[3] is False for r in runs if r[3] is not None)
    # The message that came with a callback went to it alone.
    assert app.named("ProcessExternalMessage") == [("ProcessExternalMessage", 7)] and seen == [8]
    assert app.named("TearDownXTask") == [("TearDownXTask",)]
    assert conn.task.isDone


def test_a_blocking_queue_takes_the_place_of_the_run_phase(jr, rebuilder):
    app = App()
    conn = start(jr, app, isExternalQueueBlocking=True)
    assert conn._taskConfig.isExternalQueueEnabled and not conn._taskConfig.isRunPhaseEnabled
    push(app.rbl, rebuilder, 3)
    push(app.rbl, rebuilder, 4)
    until(lambda: len(app.named("ProcessExternalMessage")) == 2, "both messages")
    stop(jr, conn)
    assert app.named("RunXTask") == [] and app.named("SetUpXTask") == []
    assert [c[1] for c in app.named("ProcessExternalMessage")] == [3, 4]


@pytest.mark.parametrize("answer, reported", [(5, True), (None, False)], ids=["another type", "none"])
def test_what_a_run_answer_counts_as(jr, reports, answer, reported):
    # Another type is reported and stops the task; none aborts it without a report.
    app = App()
    app.answer = answer
    conn = start(jr, app, isExternalQueueEnabled=True)
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000))
    assert len(app.named("RunXTask")) == 1
    assert ("UE_00259" in reports.codes()) == reported
    assert (conn.task.isDone, conn.task.isFailed) == (reported, not reported)
