"""The whole system with child processes, one fresh interpreter per run, through the API
gate (and the task facades the front end builds on): the framework's start, tasks, messages,
child processes and Ctrl+C. Each run dumps its stacks and ends itself after 60 s."""

import os

import pytest
from exitrun import run_scripts

pytestmark = pytest.mark.timeout(240)

HERE = os.path.dirname(os.path.abspath(__file__))

PRELUDE = """
import faulthandler, glob, os, signal, sys, threading, time
faulthandler.dump_traceback_later(60, exit=True)
from types import SimpleNamespace
import qyrbelrte
from qyrbelrte.api import ERtePolicyID as P, EExecutionCmdID as X, EXmsgPredefinedID as PID
from _rfwg import gatecore as gc
from _rfwg.gatejobs import _XMainTask, _XTask, _XTaskConfig
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.lc.vitalchief import _LcManager as M
from _raz.fwssys.fwcore.logging import journalface, plainjournalface as pjf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault as V

def gate(key, *args, out=None, **kwargs):
    return gc._HMAIF(SimpleNamespace(_hpK=gc._EApiRequestKey[key], _hpA=args, _hpA2=kwargs, _hpA3=out))

def codes():
    return [EC(r[2]).name for r in journalface._GetTapReports() if r[2]]

def banners():
    # (success, colour) of each result banner printed since the last call
    head = V.GetText(K.eLogMsg_LcFailure_TID_016).split("{}")[0]
    ok = V.GetText(K.eMisc_LcResultSuccess)
    return [(ok in t, pjf._EColorCode(c).name) for t, c, _ in pjf._TakeLineTap() if head in t]

def others():
    return [t for t in threading.enumerate() if t is not threading.main_thread()]

def until(cond, what, secs=20):
    end = time.monotonic() + secs
    while not cond():
        assert time.monotonic() < end, what
        time.sleep(0.01)

def config(**settings):
    cfg = _XTaskConfig()
    for k, v in settings.items():
        setattr(cfg, k, v)
    return cfg

pjf._SetLineTap(True)
gate("eRtePolicyConfigure", {policies})
# A log level above the default (error): the result banner of a failure-free run shows.
assert gate("eStartQyrFW", "--fw-log-level warning") is True, codes()
"""

NO_MSG, NO_MP = "P.eDisableSubSystemMessaging", "P.eDisableSubSystemMultiProcessing"


def run(body, policies, extra_path=()):
    """Runs PRELUDE + body in a fresh interpreter; answers its stderr, having asserted exit 0."""
    (code, err), = run_scripts(PRELUDE.replace("{policies}", "[" + ", ".join(policies) + "]") + body,
                               extra_path=extra_path, timeout=150)
    assert code == 0, err
    return err


TASKS = """
assert gate("eStartQyrFW") is False, "a second start"
assert codes() == ["UE_00001"], codes()
journalface._ClearTapReports()
seen = dict(setup=[], runs=[], down=[], main=[])

class Cycles(_XTask):
    def SetUpXTask(self, *args_, **kwargs_):
        seen["setup"].append((args_, kwargs_, threading.current_thread()))
        return X.CONTINUE

    def RunXTask(self, *args_, **kwargs_):
        seen["runs"].append(threading.current_thread())
        return X.CONTINUE if len(seen["runs"]) < 3 else X.STOP

    def TearDownXTask(self):
        seen["down"].append(threading.current_thread())
        return X.STOP

class Main(_XMainTask):
    def RunXTask(self, *args_, **kwargs_):
        seen["main"].append(threading.current_thread())
        return X.STOP

job = Cycles(config(isSetupPhaseEnabled=True, isTeardownPhaseEnabled=True, runPhaseFrequencyMS=100))
assert job.Start(1, 2, k=3) is True and not job.isSyncTask
# Three cycles 100 ms apart take at least 200 ms: a join limited to 100 ms leaves it out.
out = ["stale"]
assert gate("eJoinTasks", [job.taskUID], 100, out=out) == 0 and out == [job.taskUID], out
main = Main()
assert main.isSyncTask and main.Start() is True and main.isDone
assert seen["main"] == [threading.main_thread()]
assert gate("eJoinTasks", [job.taskUID], out=out) == 1 and out == [], out
assert job.isDone
(args, kwargs, th), = seen["setup"]
assert (args, kwargs) == ((1, 2), {"k": 3})
assert th is not threading.main_thread() and seen["runs"] == [th] * 3 and seen["down"] == [th]

assert gate("eJoinQyrFW") is True, codes()   # auto-stop: no task left to wait for
assert banners() == [(True, "GREEN")]
assert gate("eGetLcFailure") is None and gate("eIsFwAvailable") is False
assert others() == [], others()
assert codes() == [], codes()
"""


def test_start_tasks_and_auto_stop():
    """Start through the gate; an async task (set-up with the start arguments, three 100 ms
    cycles, tear-down, own thread) and a sync main task; the eJoinTasks out-list; a second
    start refused; the auto-stop join true, one green banner, eGetLcFailure none, no runtime
    thread left."""
    run(TASKS, [NO_MSG, NO_MP])


FATAL = """
class Broken(_XTask):
    def RunXTask(self, *args_, **kwargs_):
        self.SetFatalError("the task broke")
        return X.CONTINUE

assert Broken(config(runPhaseFrequencyMS=20)).Start() is True
assert gate("eJoinQyrFW") is False
assert banners() == [(False, "RED")]
failure = gate("eGetLcFailure")
assert failure is not None and "the task broke" in failure.errorMessage, failure
assert others() == [], others()

# With multiprocessing on the framework starts once per process (child processes are wired
# once): a second start is refused before its set-up, and the run it refused keeps its result.
journalface._ClearTapReports()
assert gate("eStartQyrFW") is False
assert codes() == ["UE_00001"], codes()
failure = gate("eGetLcFailure")
assert failure is not None and "the task broke" in failure.errorMessage, failure
assert gate("eIsFwAvailable") is False
assert others() == [], others()
# Asked directly, the lifecycle manager's set-up fails at the retired wiring (-4090, the
# refused scope step), and the tasks that came up before the failing step stop with it.
assert M._CreateVitalChief(M._CreateStartupPolicy(12345), None) is None
failure = gate("eGetLcFailure")
assert failure is not None and failure.errorCode == -4090, failure
assert gate("eIsFwAvailable") is False
assert others() == [], others()
print("FAILED START ENDED", file=sys.stderr)
"""


def test_a_fatal_task_error_fails_the_join():
    """Join false in bounded time, one red banner, eGetLcFailure with the error's message;
    a start after the stop and join in the same interpreter is refused at once, the failure
    of the run before stays what the gate reports, no runtime thread is left after it and
    no fatal error at exit."""
    err = run(FATAL, [NO_MSG])
    assert "FAILED START ENDED" in err
    assert "FTL" not in err.split("FAILED START ENDED")[1], err


PING_PONG = """
LABEL, BCAST, ROUNDS = 11, 12, 6
peers, got, sent = {}, {"ping": [], "pong": []}, []
threads = {}

def note(task, xmsg):
    h, p = xmsg.msgHeader, xmsg.msgPayload
    got[task.aliasName].append(dict(
        id=xmsg.msgUniqueID, thread=threading.current_thread(), internal=h.isInternalMessage,
        bcast=h.isBroadcastMessage, label=h.msgLabel, sender=h.msgSender, receiver=h.msgReceiver,
        n=p.GetParameter("n") if p is not None else None, data=p.GetParameter("data") if p is not None else None))

def send(task, rx, n):
    payload = gate("eCreatePayload", {"n": n, "data": [n, "x" * n, {"k": (1, 2)}]})
    sent.append((task.aliasName, n, task.SendMessage(rx, LABEL, msgPayload_=payload)))

class Peer(_XTask):
    def RunXTask(self, *args_, **kwargs_):
        threads.setdefault(self.aliasName, threading.current_thread())
        if self.aliasName == "ping" and not sent and peers["pong"].isRunning:
            send(self, peers["pong"].taskUID, 0)
        # ROUNDS direct messages and the one broadcast (which skips its sender)
        return X.STOP if len(got["ping"]) + len(got["pong"]) == ROUNDS + 1 else X.CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        note(self, xmsg_)
        h = xmsg_.msgHeader
        if not h.isBroadcastMessage:
            n = xmsg_.msgPayload.GetParameter("n") + 1
            if n < ROUNDS:
                send(self, h.msgSender, n)
            else:
                self.BroadcastMessage(BCAST)
        return X.CONTINUE

for alias in ("ping", "pong"):
    peers[alias] = Peer(config(aliasName=alias, isExternalQueueEnabled=True, runPhaseFrequencyMS=20))
for p in peers.values():
    assert p.Start() is True
assert gate("eJoinQyrFW") is True, codes()

uid = {a: p.taskUID for a, p in peers.items()}
ids = [i for _, _, i in sent]
assert [n for _, n, _ in sent] == list(range(ROUNDS)) and ids == sorted(ids) and len(set(ids)) == ROUNDS, sent
assert [a for a, _, _ in sent] == ["ping", "pong"] * (ROUNDS // 2)
for alias, other in (("ping", "pong"), ("pong", "ping")):
    direct = [m for m in got[alias] if not m["bcast"]]
    assert [m["id"] for m in direct] == [i for a, _, i in sent if a == other], (alias, got[alias])
    for m in direct:
        n = m["n"]
        assert (m["sender"], m["receiver"], m["label"], m["internal"]) == (uid[other], uid[alias], LABEL, False), m
        assert m["data"] == [n, "x" * n, {"k": (1, 2)}], m
    assert all(m["thread"] is threads[alias] for m in got[alias]), alias
# The broadcast from the task that received the last message reaches the other one.
bcasts = [m for ms in got.values() for m in ms if m["bcast"]]
assert len(bcasts) == 1 and bcasts[0]["label"] == BCAST and bcasts[0]["id"] > max(ids), bcasts
assert codes() == [], codes()
"""


def test_two_tasks_ping_pong_and_broadcast():
    """Ids increasing, order kept, the same id at both ends, header fields, the payload's
    round trip, each message handled on the receiver's thread."""
    run(PING_PONG, [NO_MP])


CHILDREN = """
import multiprocessing
import linkkit
multiprocessing.set_start_method(sys.argv[1] if len(sys.argv) > 1 else "{method}", force=True)
agent = gate("eCreatePA", linkkit.work)
assert agent._Start(3, 4, k=5) is True
assert agent._Join() is True and agent._isDone
assert agent._xprocessExitCodeAsStr == "0:Success", agent._xprocessExitCodeAsStr
data = agent._xprocessSuppliedData
assert data["args"] == (3, 4) and data["k"] == 5 and data["pid"] == agent._xprocessPID != os.getpid(), data

failing = gate("eCreatePA", linkkit.raise_value, "raising_")
assert failing._Start("bad") is True and failing._Join() is True and failing._isFailed
assert failing._xprocessExitCodeAsStr == "55:OtherXcpByChildProcess"
reason = failing._xprocessException.reason
assert isinstance(reason, ValueError) and str(reason) == "bad", reason
assert codes() == ["UE_00255"], codes()
assert gate("eStopQyrFW") is True and gate("eJoinQyrFW") is True
assert others() == [], others()
# The result tokens are named after the process that made them.
assert glob.glob(f"/dev/shm/qrtet_{os.getpid()}_*") == []
"""


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_a_child_process_through_the_gate(method):
    """eCreatePA, _Start(3, 4, k=5) under fork and spawn: _Join() true, "0:Success", the
    returned value, another pid; a raising target: "55:OtherXcpByChildProcess", reason the
    ValueError; no /dev/shm/qrtet_* left, no resource-tracker warning."""
    err = run(CHILDREN.replace("{method}", method), [NO_MSG], extra_path=(HERE,))
    assert "resource_tracker" not in err and "leaked" not in err, err


SIGINT = """
downs = []

class Busy(_XTask):
    def RunXTask(self, *args_, **kwargs_):
        return X.CONTINUE

    def TearDownXTask(self):
        downs.append(threading.current_thread())
        return X.STOP

job = Busy(config(isTeardownPhaseEnabled=True, runPhaseFrequencyMS=50))
assert job.Start() is True
before = _CoreCommons._CoreCommons__numKBI

sdh = M._LcManager__sgltn._LcManager__sdh

def interrupt():
    until(lambda: sdh._isJoinRequestSubmitted, "the join's request")  # the main thread is in the join
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=interrupt, daemon=True).start()
assert gate("eJoinQyrFW") is True, codes()
assert _CoreCommons._CoreCommons__numKBI == before + 1
assert len(downs) == 1 and downs[0] is not threading.main_thread()
assert banners() == [(True, "GREEN")]
until(lambda: others() == [], "runtime threads left", 5)
"""


def test_sigint_while_the_main_thread_joins_the_framework():
    """A real SIGINT while the main thread waits in eJoinQyrFW: booked once, the join back
    (bounded by the run's watchdog, not timed), tear-down once, green banner, exit 0."""
    run(SIGINT, [NO_MSG, NO_MP])
