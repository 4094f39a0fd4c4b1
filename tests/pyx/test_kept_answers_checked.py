"""The check of the answers kept between calls (on in the test run): a kept answer asked afresh
at each hit, a difference naming the cache and ending the process. Each case leaves one count
or key check out on purpose (a mutant switch, which only the test-only module `_pyxprobe`
reads) and runs, in a fresh interpreter, a scenario whose kept answer then goes stale: without
the check the scenario answers wrong, with it the process ends on a line naming the cache, and
without the mutant it answers right, as it does with the switch set but that module not loaded."""

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

pytestmark = pytest.mark.timeout(500)

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

PRELUDE = """
import sys, time
import qyrbelrte
from gatefront import CONTINUE, STOP, K, Task, payload, request
from qyrbelrte.api import ERtePolicyID as P, EExecutionCmdID as X
request(K.eRtePolicyConfigure, [P.eDisableSubSystemMultiProcessing])
"""

# The mirror's detach written without its count: a facade's connected test kept from before
# the detach answers after it.
DETACH = PRELUDE + """
from _rfwg.gatejobs import _XTask, _XTaskConfig
from _raz.fwssys.fwmt.ruzar.appjobterms import _EUTaskXState as U
request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "error"])
class Cycles(_XTask):
    def RunXTask(self, *a, **k):
        time.sleep(0.01)
        return X.CONTINUE
cfg = _XTaskConfig()
cfg.runPhaseFrequencyMS = 10
ft = Cycles(cfg)
ft.Start()
conn = ft._XTask__a._AppJobEnvoy__ut._AppJob__utConn
before = [ft.isDetachedFromFW for _ in range(3)]
conn._AppJobLink__DisconnectUTMirror(U.eUTDone)
print("ANSWER", before, ft.isDetachedFromFW, flush=True)
ft.Stop(); ft.Join(10.0)
request(K.eStopQyrFW); request(K.eJoinQyrFW)
"""

# The kept sender taken without its key: the second run's sending task (the same id, on the
# same thread) is answered with the first run's.
SENDER = PRELUDE + """
from _raz.fwssys.fwcore.ipc.tsk import jobroster
held = []
for run in range(2):
    request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "error"])
    got, ids = [], []
    rx = Task("rx", onMessage=lambda t, m: (got.append(1), CONTINUE)[1])
    rx.Start()
    uid = rx.taskUID
    def body(t):
        held.append(jobroster._JobRoster().GetTask(t.taskUID, False))  # the first run's task stays alive
        ids.extend(t.Send(uid, 5, payload(n=k)) for k in range(3))
        return STOP
    tx = Task("tx", run=body, sync=True)
    tx.Start(); tx.Join(10.0)
    end = time.monotonic() + 10
    while len(got) < 3 and time.monotonic() < end:
        time.sleep(0.01)
    rx.Stop(); rx.Join(10.0)
    request(K.eStopQyrFW); request(K.eJoinQyrFW)
    print("ANSWER", run, sum(1 for i in ids if i), len(got), flush=True)
"""

# A send's route: a receiver and a sender on the main thread (a synchronous task) that sends
# until a send goes by the route its thread kept; then `CHANGE` (on the sender's thread), and
# one more send. `AFTER` says what that send did.
ROUTE = PRELUDE + """
from gatefront import ANY
from _raz.fwssys.fwmt.api import _routeprobe as probe
from _raz.fwssys.fwmt.ruzar.appjobpacer import _AppJobPacer
from _raz.fwssys.fwmt.ruzar.appjobterms import _EUTaskXState as U
from _raz.fwssys.fwmsg.apiimpl import letterpostcore as lp
request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "error"])
got, calls = [], []
rx = Task("rx", onMessage=lambda t, m: (got.append(m.msgHeader.msgLabel), CONTINUE)[1])
rx.Start()
uid = rx.taskUID
def wait_for(n):
    end = time.monotonic() + 10
    while len(got) < n and time.monotonic() < end:
        time.sleep(0.01)
def body(t):
    for _ in range(50):
        n = probe.Counts()["{count}"]
        assert t.Send(uid, 1)
        wait_for(len(got) + 1)
        if probe.Counts()["{count}"] > n:
            break
    print("ANSWER by route", probe.Counts()["{count}"] > n, flush=True)
{change}
    answer = t.Send(uid, 1)
    wait_for(len(got) + 1)
    print("ANSWER after", bool(answer), len(calls), flush=True)
    return STOP
tx = Task("tx", run=body, sync=True)
tx.Start()
request(K.eStopQyrFW); request(K.eJoinQyrFW)
"""

# The receiver's connection detached from its mirror (a link write the route's epoch counts):
# the full way refuses the send.
ROUTE_EPOCH = ROUTE.format(count="hits", change="""
    conn = rx.agent._XTask__a._AppJobEnvoy__ut._AppJob__utConn
    conn._AppJobLink__DisconnectUTMirror(U.eUTDone)""")
# The receiving runnable's push patched on its class: the dispatch calls it.
ROUTE_CLASSES = ROUTE.format(count="hits", change="""
    own = _AppJobPacer._PushMessage
    _AppJobPacer._PushMessage = lambda self, *a, **k: (calls.append(1), own(self, *a, **k))[1]""")
# The message manager's class replaced in its module: the full way calls the replacement.
ROUTE_MODULES = ROUTE.format(count="hits", change="""
    own = lp._LetterPostCore
    class Post(own):
        @staticmethod
        def _SendXMsg(rcvID_, lblID_=ANY, clrID_=ANY, payload_=None):
            calls.append(1)
            return own._SendXMsg(rcvID_, lblID_, clrID_, payload_)
    lp._LetterPostCore = Post""")
# The message adapter put on the receiving agent's own instance: the delivery calls it.
ROUTE_INSTANCES = ROUTE.format(count="delivered", change="""
    agent = rx.agent
    adapter = type(agent).ProcessExternalMessage
    agent.ProcessExternalMessage = lambda msg_: (calls.append(1), adapter(agent, msg_))[1]""")

# A broadcast's fan-out: two receivers and a sender on the main thread that broadcasts until a
# broadcast goes by the fan-out its thread kept; then a third receiver starts (a task state and
# a registry change, which the epoch counts) and one more broadcast is made: it reaches the
# new receiver too.
FAN_OUT = PRELUDE + """
from _raz.fwssys.fwmt.api import _routeprobe as probe
request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "error"])
got = []
def taker(name):
    return lambda t, m: (got.append(name), CONTINUE)[1]
rx = [Task(n, onMessage=taker(n)) for n in ("a", "b")]
for r in rx:
    r.Start()
def wait_for(n, secs=10):
    end = time.monotonic() + secs
    while len(got) < n and time.monotonic() < end:
        time.sleep(0.01)
def body(t):
    for _ in range(50):
        n = probe.Counts()["fanHits"]
        assert t.Broadcast(1)
        wait_for(len(got) + 2)
        if probe.Counts()["fanHits"] > n:
            break
    print("ANSWER by fan-out", probe.Counts()["fanHits"] > n, flush=True)
    late = Task("c", onMessage=taker("c"))
    late.Start()
    k = len(got)
    assert t.Broadcast(1)
    wait_for(k + 3, secs=3)
    print("ANSWER after", got.count("c"), flush=True)
    late.Stop(); late.Join(10.0)
    return STOP
tx = Task("tx", run=body, sync=True)
tx.Start()
for r in rx:
    r.Stop(); r.Join(10.0)
request(K.eStopQyrFW); request(K.eJoinQyrFW)
"""

# A relay forwarding what it receives; the bound payload's clean-up hook replaced on its class
# after three messages: the next clean-ups call the replacement.
CLEANUP_HOOK = PRELUDE + """
from qyrbelrte._qrte._raz.fwssys.fwmsg.msg.corecargo import _CoreCargo
request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "error"])
got, calls = [], []
sink = Task("sink", onMessage=lambda t, m: (got.append(m.msgPayload.GetParameter("n")), CONTINUE)[1])
sink.Start()
relay = Task("relay", onMessage=lambda t, m: (t.Send(sink.taskUID, 1, m.msgPayload), CONTINUE)[1])
relay.Start()
def wait_for(n):
    end = time.monotonic() + 10
    while len(got) < n and time.monotonic() < end:
        time.sleep(0.01)
def body(t):
    for k in range(3):
        t.Send(relay.taskUID, 1, payload(n=k)); wait_for(k + 1)
    print("ANSWER first", got, len(calls), flush=True)
    own = _CoreCargo._CleanUp
    _CoreCargo._CleanUp = lambda self: (calls.append(1), own(self))[1]
    for k in range(3, 6):
        t.Send(relay.taskUID, 1, payload(n=k)); wait_for(k + 1)
    _CoreCargo._CleanUp = own
    print("ANSWER after", got, len(calls) > 0, flush=True)
    return STOP
tx = Task("tx", run=body, sync=True)
tx.Start()
request(K.eStopQyrFW); request(K.eJoinQyrFW)
"""

CASES = [
    pytest.param("mirror-detach-count", DETACH, ["ANSWER [False, False, False] True"],
                 "a task's connected test", id="the mirror's detach not counted"),
    pytest.param("kept-sender-key", SENDER, ["ANSWER 0 3 3", "ANSWER 1 3 3"],
                 "the sending task by id", id="the kept sender used without its key"),
    pytest.param("route-epoch", ROUTE_EPOCH, ["ANSWER by route True", "ANSWER after False 0"],
                 "the route of this thread's send", id="a send's route without its epoch"),
    pytest.param("route-classes", ROUTE_CLASSES, ["ANSWER by route True", "ANSWER after True 1"],
                 "the route of this thread's send", id="a send's route without its classes' tags"),
    pytest.param("route-modules", ROUTE_MODULES, ["ANSWER by route True", "ANSWER after True 1"],
                 "the route of this thread's send", id="a send's route without its modules' namespaces"),
    pytest.param("route-instances", ROUTE_INSTANCES, ["ANSWER by route True", "ANSWER after True 1"],
                 "the receiving agent of a message's route", id="a message's route without the agent's own members"),
    pytest.param("fanout-epoch", FAN_OUT, ["ANSWER by fan-out True", "ANSWER after 1"],
                 "the fan-out of this thread's broadcast", id="a broadcast's fan-out without its epoch"),
    pytest.param("cleanup-hook-tag", CLEANUP_HOOK,
                 ["ANSWER first [0, 1, 2] 0", "ANSWER after [0, 1, 2, 3, 4, 5] True"],
                 "a class's own clean-up hook", id="a class's clean-up hook kept past its change"),
]


# The test-only module that reads the mutant switch as it loads.
PROBE = "import qyrbelrte\nfrom _raz.fwssys.fwcore.types import _pyxprobe  # noqa: F401\n"


def run(code, verify, mutant, probe=True):
    if probe:
        code = PROBE + code
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1", QYR_MEMO_VERIFY="1" if verify else "0",
               PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), str(EXAMPLES)]))
    env.pop("QYR_MEMO_MUTANT", None)
    if mutant:
        env["QYR_MEMO_MUTANT"] = mutant
    p = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
    try:
        out, err = p.communicate(timeout=150)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        pytest.fail(f"the scenario hung:\n{out}\n{err}")
    answers = [line for line in out.splitlines() if line.startswith("ANSWER")]
    return p.returncode, answers, err


@pytest.mark.parametrize("mutant, code, sound, cache", CASES)
def test_a_dropped_count_is_caught_by_the_check(mutant, code, sound, cache):
    rc, answers, err = run(code, verify=True, mutant=None)
    assert rc == 0 and answers == sound, err
    # The mutant alone: the stale answer goes unnoticed.
    rc, answers, err = run(code, verify=False, mutant=mutant)
    assert rc == 0 and answers != sound and len(answers) == len(sound), (answers, err)
    # With the check, the first stale hit ends the process naming the cache.
    rc, answers, err = run(code, verify=True, mutant=mutant)
    assert rc == -signal.SIGABRT and answers == sound[:-1], (answers, err)
    assert f"a kept answer differs from the one asked afresh: {cache}" in err, err


@pytest.mark.parametrize("mutant, code, sound, cache", CASES)
def test_the_switch_leaves_nothing_out_without_the_test_only_module(mutant, code, sound, cache):
    rc, answers, err = run(code, verify=True, mutant=mutant, probe=False)
    assert rc == 0 and answers == sound, (answers, err)
