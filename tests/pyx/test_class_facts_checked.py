"""The check of the facts kept about classes and namespaces (on in the test run). Each memo names
a mutant that takes its kept answer whatever its key; only the test-only module `_pyxprobe`
switches one on. A scenario keeps the fact, changes the class (or the namespace) and asks
again: with the check, the process ends on a line naming the cache.

The scenarios of the probe's own class show the three runs: sound without the mutant, a stale
answer with the mutant alone, the end of the process with the check. The runtime's caches use
a test of the suite whose class change comes after the fact was kept, run with the mutant."""

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

pytestmark = pytest.mark.timeout(300)

TESTS = Path(__file__).resolve().parents[1]
EXAMPLES = TESTS.parent / "examples"
PROBE = "import qyrbelrte\nfrom _raz.fwssys.fwcore.types import _pyxprobe as P\n"

AS_BOUND = """
o = P.HopProbe()
print("ANSWER", P.ReachAnswer(o)[1])
P.HopProbe.Answer = lambda self: "patched"
print("ANSWER", P.ReachAnswer(o)[1])
"""
OWN_CLASS = """
print("ANSWER", P.IsOwnProbeClass(P.HopProbe))
P.HopProbe.__init__ = lambda self: None
print("ANSWER", P.IsOwnProbeClass(P.HopProbe))
"""
CLASS_KEEPS = """
print("ANSWER", P.ProbeKeepsAnswer())
P.HopProbe.Answer = lambda self: "patched"
print("ANSWER", P.ProbeKeepsAnswer())
"""
OWN_LOCK = """
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock
lock = _PyRLock()
print("ANSWER", [P.ApiLockFoundFree(lock) for _ in range(2)][-1])
_PyRLock.acquire = None  # no definition: the class still counts as bound
print("ANSWER", [P.ApiLockFoundFree(lock) for _ in range(2)][-1])
"""
VALID_PAYLOAD = """
from gatefront import payload
made = payload(n=1)
print("ANSWER", made is not None)
type(made).isValidPayload = property(lambda self: False)
print("ANSWER", payload(n=2) is not None)
"""
KEPT_HOOK = """
h = P.HookProbe()
print("ANSWER", [P.HookOverridden(h) for _ in range(2)][-1])
P.HookProbe.Hook = lambda self: "python"
print("ANSWER", P.HookOverridden(h))
"""
CHIEF = """
from qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalchief import _LcManager as M
print("ANSWER", [M._LcManager__HMDivDD() for _ in range(2)][-1])
M._LcManager__sgltn = object()
print("ANSWER", M._LcManager__HMDivDD())
"""
THREAD_ENTRY = """
import threading
from qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit as J
me = threading.current_thread()
print("ANSWER", [J.GetCurPyThread() is me for _ in range(2)][-1])
threading._active[threading.get_ident()] = threading.Thread()
print("ANSWER", J.GetCurPyThread() is me)
threading._active[threading.get_ident()] = me
"""
MODULE_MEMBER = """
import threading
from qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit as J
me, other = threading.current_thread(), threading.Thread()
print("ANSWER", [J.GetCurPyThread() is me for _ in range(2)][-1])
threading.current_thread = lambda: other
print("ANSWER", J.GetCurPyThread() is me)
"""
BADGE_FLAGS = """
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
class Job(_AbsCoreJob):
    @property
    def _isInvalid(self):
        return False
class Dyn:
    def _CreateCeaseTLB(self, md_, bEnding_):
        return "cease"
job = Job()
job._lcDynTLB = Dyn()
job._tskBadge = _JobEmblem(taskName_="t", taskID_=5, bAutoEncl_=True)  # no cease record for it
print("ANSWER", [job.CreateLcCeaseTLB(None, False) for _ in range(2)] and job._lcCeaseTLB)
job._tskBadge = _JobEmblem(taskName_="t", taskID_=6)
job.CreateLcCeaseTLB(None, False)
print("ANSWER", job._lcCeaseTLB)
"""
MESSAGE_CLASS = """
from _rfwg import gatecore as gc
class Made:
    def __init__(self, *args):
        pass
class Other(Made):
    pass
gc._CXMessage = Made
print("ANSWER", [type(gc._HMCM(object())).__name__ for _ in range(2)][-1])
gc._CXMessage = Other
print("ANSWER", type(gc._HMCM(object())).__name__)
"""
REQUEST_KEYS = """
import enum
from _rfwg import gatecore as gc
key = gc._EApiRequestKey.eGetPythonVersion
ask = lambda: gc._HMAIF(gc._ApiRequest(key, (), {}, None))
print("ANSWER", [ask() for _ in range(2)][-1] is not None)
gc._EApiRequestKey = enum.IntEnum("Other", {"eGetPythonVersion": 999})  # no member of this value
print("ANSWER", ask() is not None)
"""
SCENARIOS = [
    pytest.param("kept-request-keys", REQUEST_KEYS, ["ANSWER True", "ANSWER False"],
                 "the request keys' class the gate holds (RequestKeys)", id="the request keys' class replaced"),
    pytest.param("kept-message-class", MESSAGE_CLASS, ["ANSWER Made", "ANSWER Other"],
                 "the class a message's facade is made of (MessageClass)", id="the message facade's class replaced"),
    pytest.param("kept-module-member", MODULE_MEMBER, ["ANSWER True", "ANSWER False"],
                 "a module's member (ModuleMember)", id="a module's member replaced"),
    pytest.param("kept-badge-flags", BADGE_FLAGS, ["ANSWER None", "ANSWER cease"],
                 "a badge's flags fixed at its making (BadgeFacts)", id="a task's badge replaced"),
    pytest.param("kept-thread-entry", THREAD_ENTRY, ["ANSWER True", "ANSWER False"],
                 "the calling thread's entry of the host's thread table (ThreadEntry)", id="a thread's entry replaced"),
    pytest.param("kept-chief-registered", CHIEF, ["ANSWER False", "ANSWER True"],
                 "the lifecycle manager's class holds its manager (ChiefRegistered)", id="the manager registered"),
    pytest.param("kept-hook-class", KEPT_HOOK, ["ANSWER False", "ANSWER True"],
                 "a class keeps a hook bound in C++ (gKeptHooks)", id="a hook overridden on its class"),
    pytest.param("kept-as-bound", AS_BOUND, ["ANSWER True", "ANSWER False"],
                 "a bound class holds no Python definition (AsBound)", id="a definition put on a bound class"),
    pytest.param("kept-own-class", OWN_CLASS, ["ANSWER True", "ANSWER False"],
                 "a bound class keeps its bound constructor (IsOwnClass)", id="a bound class's constructor replaced"),
    pytest.param("kept-class-keeps", CLASS_KEEPS, ["ANSWER True", "ANSWER False"],
                 "a bound class keeps its C++ member (ClassKeeps)", id="a bound member replaced"),
    pytest.param("kept-own-lock", OWN_LOCK, ["ANSWER True", "ANSWER False"],
                 "the lock class keeps its C methods (OwnLock)", id="a lock class's method replaced"),
    pytest.param("kept-valid-payload", VALID_PAYLOAD, ["ANSWER True", "ANSWER False"],
                 "the payload class finds its own isValidPayload (IsValidXPayload)", id="the payload's validity replaced"),
]

# (mutant, the test of the suite that changes the class after the fact was kept, the cache)
SUITE = [
    pytest.param("kept-gate-row", "gate/test_kept_references.py",
                 "a gate reference's class as its row bound it (GateRow)", id="a gate reference's class replaced"),
    pytest.param("kept-own-start", "appjob/test_creation_kept_answers.py",
                 "a task's class keeps the facade's own Start (OwnMarked)", id="the facade's start replaced"),
    pytest.param("kept-own-join", "appjob/test_creation_kept_answers.py",
                 "a task's class keeps the facade's own Join (OwnMarked)", id="the facade's join replaced"),
    pytest.param("kept-own-records", "relay/test_relay_records.py",
                 "the dispatcher's own back log records and their retry limit (OwnRecords)", id="the retry limit"),
    pytest.param("kept-data-class", "appjob/test_appjoblink_link.py",
                 "the connection's snapshot class (DataClass)", id="the snapshot class"),
    pytest.param("kept-front-ids", "messages/test_dispatch.py",
                 "the front end's predefined ids class (Front)", id="the front end's ids class"),
    pytest.param("kept-plain-pair", "tasks/test_booking_pair.py",
                 "the pair class keeps its own making (PlainPair)", id="the compound id's class"),
    pytest.param("kept-marker-get", "appjob/test_creation_kept_answers.py",
                 "the marker class keeps its own binding (IsOwnMarker)", id="the marker's binding"),
    pytest.param("kept-cleanup-held", "worker/test_worker_object.py",
                 "a held part's class keeps the roots' clean-up (CleanUpHeld)", id="a held part's clean-up"),
    pytest.param("kept-facade-init", "facades/test_facade_letters.py",
                 "a facade class still finds its __init__ (OwnFacade)", id="a facade's initialiser"),
    pytest.param("kept-dyn-update", "tasks/test_corejob_monitor_record.py",
                 "the dynamic record's class keeps its updates (KeepsDynUpdate)", id="the dynamic record's updates"),
    pytest.param("kept-appjob-module", "relay/test_post_checks.py",
                 "the user task's module (AppJobClass)", id="the user task's module"),
    pytest.param("kept-facade-detach", "runloop/test_message_facades.py",
                 "a facade class still finds its _Detach (OwnFacade)", id="a facade's detach"),
    pytest.param("kept-switch-member", "appjob/test_appjob_checks.py",
                 "a record class keeps a switch's C++ member (KeptSwitch)", id="a configuration switch's member"),
    pytest.param("kept-envoy-own", "appjob/test_appjob_construction.py",
                 "an envoy's class finds a member of the runtime's (KeepsOwn)", id="an envoy's own member"),
    pytest.param("kept-access-pair", "appjob/test_appjob_checks.py",
                 "the access point's lock and connector (KeptPair)", id="the access point's pair"),
    pytest.param("kept-dont-care-reset", "relay/test_post_checks.py",
                 "a record's don't-care answers (DontCareMemo)", id="the don't-care answers past a reset"),
    pytest.param("kept-disp-inst", "relay/test_relay_backlog_take.py",
                 "the back log entries' dispatcher (_ARBackJournalItem::FwDispInst)", id="the back log's dispatcher"),
    pytest.param("kept-own-row", "appjob/test_appjob_tasks.py",
                 "the calling thread's own row (tOwnRow)", id="the thread's own row past a change of the rows"),
    pytest.param("kept-same-mode", "lifecycle/test_broker_mode.py",
                 "the runtime proxy's mode is the one seen last (SameMode)", id="the broker's mode past its change"),
    pytest.param("kept-id-counter", "tasks/test_jobkit_ids.py",
                 "a task id counter of the kit's class (KeptCounter)", id="a task id counter replaced"),
    pytest.param("kept-direct-classes", "appjob/test_appjob_checks.py",
                 "a facade class and the record's class keep every switch's members (DirectKept)",
                 id="a configuration's classes reached directly"),
    pytest.param("kept-quiet-init", "facades/test_facade_letters.py",
                 "an interface still finds its quiet __init__ (QuietIface)", id="an interface's quiet initialiser"),
]


def run(args, verify, mutant):
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1", QYR_MEMO_VERIFY="1" if verify else "0",
               PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), str(EXAMPLES)]))
    env.pop("QYR_MEMO_MUTANT", None)
    env.pop("QYR_LOCK_RANK", None)  # a lock found free is read without a hold only without it
    if mutant:
        env["QYR_MEMO_MUTANT"] = mutant
    p = subprocess.Popen([sys.executable, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True, cwd=TESTS.parent)
    try:
        out, err = p.communicate(timeout=240)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        pytest.fail(f"the scenario hung:\n{out}\n{err}")
    return p.returncode, out, err


def answers(out):
    return [line for line in out.splitlines() if line.startswith("ANSWER")]


@pytest.mark.parametrize("mutant, code, sound, cache", SCENARIOS)
def test_a_class_fact_kept_past_its_change_is_caught(mutant, code, sound, cache):
    rc, out, err = run(["-c", PROBE + code], verify=True, mutant=None)
    assert rc == 0 and answers(out) == sound, (out, err)
    rc, out, err = run(["-c", PROBE + code], verify=False, mutant=mutant)
    assert rc == 0 and answers(out) == [sound[0], sound[0]], (out, err)
    rc, out, err = run(["-c", PROBE + code], verify=True, mutant=mutant)
    assert rc == -signal.SIGABRT and answers(out) == sound[:1], (out, err)
    assert f"a kept answer differs from the one asked afresh: {cache}" in err, err


@pytest.mark.parametrize("mutant, test, cache", SUITE)
def test_a_runtime_fact_kept_past_its_change_is_caught(mutant, test, cache):
    # The suite's own test, in an interpreter that loaded the test-only module first.
    code = PROBE + "import pytest, sys\nsys.exit(pytest.main(['-q', '-x', '-p', 'no:cacheprovider', sys.argv[1]]))\n"
    rc, out, err = run(["-c", code, str(TESTS / test)], verify=True, mutant=mutant)
    assert rc == -signal.SIGABRT, (out[-3000:], err[-3000:])
    assert f"a kept answer differs from the one asked afresh: {cache}" in out + err, (out[-3000:], err[-3000:])
