"""Child processes that something else holds up or that outlive what waits for them, each run
in a fresh interpreter through the API gate: children started at once by several tasks all
end; a child forked while another thread holds the host's resource-tracker lock gets it free;
a terminated child is joined once its process has ended and been reaped; a child that never
ends is named at the framework's stop and join and ended at the interpreter's exit, which
then ends too. Orders of events and end states only."""

import json
import os
import subprocess
import sys
import textwrap

import pytest
from e2erun import run_body

pytestmark = pytest.mark.timeout(300)

HERE = os.path.dirname(os.path.abspath(__file__))

STATE = """
def state(pid):
    # The process's state letter ("Z": a zombie), None once it is gone.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None
"""


def test_children_started_together_by_several_tasks_all_end():
    """Four tasks start 25 children each (fork), one after the other; while one task forks,
    the others' children register and remove their result segments with the host's resource
    tracker, under its lock: every child ends with its result and none is left a zombie."""
    run = run_body(STATE + textwrap.dedent("""
        import multiprocessing
        multiprocessing.set_start_method("fork", force=True)
        from e2etargets import child_sum
        request(K.eStartQyrFW)
        ends, guard = [], threading.Lock()

        def starter(task):
            for i in range(25):
                c = request(K.eCreatePA, child_sum)
                joined = c._Start(i, 1) and c._Join(60.0)
                if not joined:
                    c._Terminate()
                    c._Join(10.0)
                with guard:
                    ends.append([joined, (c._xprocessSuppliedData or {}).get("sum") == i + 1, c._xprocessPID])
            return STOP

        tasks = [Task(f"starter{n}", run=starter) for n in range(4)]
        for t in tasks:
            t.Start()
        joined = [t.Join(900.0) for t in tasks]
        request(K.eStopQyrFW)
        fw = request(K.eJoinQyrFW)
        report(joined=joined, fw=fw, ended=[e[:2] for e in ends], zombies=[e[2] for e in ends if state(e[2]) == "Z"])
    """), start=None, timeoutS_=280)
    out = run.out
    assert out["joined"] == [True] * 4 and out["fw"] is True, run.Report()
    assert out["ended"] == [[True, True]] * 100 and out["zombies"] == [], run.Report()


FORK_WITH_TRACKER_HELD = """
import json, os, threading, time
from multiprocessing import resource_tracker
import qyrbelrte
from _raz.fwssys.fwmp.pxs import forkjobroster as fj
fj._FwPxsToken  # the token class, made at its first use, installs the runtime's fork hooks
lock = resource_tracker._resource_tracker._lock
began = threading.Event()
os.register_at_fork(before=began.set)  # runs before the hooks registered earlier

def holder():
    with lock:
        began.wait(30)
        time.sleep(0.2)  # the fork would be under way meanwhile but for the runtime's hook

t = threading.Thread(target=holder)
t.start()
while not lock.locked():
    time.sleep(0.001)
r, w = os.pipe()
pid = os.fork()
if pid == 0:
    os.write(w, b"1" if lock.acquire(timeout=5) else b"0")
    os._exit(0)
got = os.read(r, 1)
os.waitpid(pid, 0)
t.join(30)
print(json.dumps({"child took it": got == b"1", "parent's free": not lock.locked()}))
"""


def test_a_fork_while_another_thread_holds_the_tracker_lock_gives_the_child_a_free_lock():
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), HERE, os.path.dirname(HERE)]))
    res = subprocess.run([sys.executable, "-c", FORK_WITH_TRACKER_HELD], env=env, capture_output=True, text=True,
                         timeout=120)
    assert res.returncode == 0, res.stderr
    assert json.loads(res.stdout.strip().splitlines()[-1]) == {"child took it": True, "parent's free": True}


# The race detector's runtime is not fork-safe in a child forked from a threaded parent: there
# the child's terminate handler may never run.
@pytest.mark.skipif("libtsan" in os.environ.get("LD_PRELOAD", ""), reason="a threaded fork under the race detector")
def test_a_terminated_child_is_joined_once_its_process_has_ended():
    """The child's handler of the terminate signal ends it only when the parent says so: until
    then its join answers false and the join of the framework's children lists it; then a join
    that names it counts it (whether it waited or found the child ended already: a join of all
    counts only the children it waited for, so it answers 0 once none is left), and its
    process is reaped."""
    run = run_body(STATE + textwrap.dedent("""
        import multiprocessing
        multiprocessing.set_start_method("fork", force=True)
        request(K.eStartQyrFW)
        ready_r, ready_w = os.pipe()
        go_r, go_w = os.pipe()

        def held(ready, go):
            def on_term(*_):
                os.read(go, 1)
                time.sleep(1.0)  # still running when the parent's join of the children begins
                os._exit(3)
            signal.signal(signal.SIGTERM, on_term)
            os.write(ready, b"1")
            while True:
                time.sleep(1)

        c = request(K.eCreatePA, held, aliasn_="held")
        started = c._Start(ready_w, go_r)
        os.read(ready_r, 1)
        pid = c._xprocessPID
        terminated = c._Terminate()
        early = c._Join(0.1)
        listed = ["not filled"]
        waiting = request(K.eJoinProcesses, None, 0.3, outList_=listed)
        listed = [a is c for a in listed]
        os.write(go_w, b"1")
        counted = request(K.eJoinProcesses, [pid], 30.0)
        joined = c._Join(30.0)
        none_left = request(K.eJoinProcesses, None, 30.0)
        request(K.eStopQyrFW)
        fw = request(K.eJoinQyrFW)
        report(started=started, terminated=terminated, early=early, waiting=waiting, listed=listed,
               counted=counted, joined=joined, noneLeft=none_left, byCmd=c._isTerminatedByCmd, state=state(pid),
               fw=fw)
    """), start=None)
    out = run.out
    assert (out["started"], out["terminated"], out["early"]) == (True, True, False), run.Report()
    assert (out["waiting"], out["listed"]) == (0, [True]), run.Report()
    assert (out["counted"], out["joined"], out["noneLeft"], out["byCmd"], out["state"], out["fw"]) == \
        (1, True, 0, True, None, True), run.Report()


NEVER_ENDS = """
import multiprocessing
multiprocessing.set_start_method("fork", force=True)
request(K.eStartQyrFW, ["--fw-log-level", "warning"])

def forever(ignore_term):
    if ignore_term:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    while True:
        time.sleep(1)

c = request(K.eCreatePA, forever, aliasn_="forever")
c._Start({ignore})
print("LABEL", f"forever:{{c._xprocessPID}}", flush=True)
{stop}
print("JOINED", request(K.eJoinQyrFW), flush=True)
"""

# where the child is named, by the words of each line that names it (the first that fits)
SAID = {"framework's stop": "stop", "framework's join": "join", "kill signal": "kill",
        "terminate signal": "terminate"}


@pytest.mark.parametrize("stop, ignore, said", [
    (True, False, ["stop", "join", "terminate"]),
    (False, True, ["stop", "join", "terminate", "kill"]),  # auto-stop; the child ignores the terminate signal
], ids=["stopped, ends at the terminate signal", "auto-stop, ignores the terminate signal"])
def test_a_child_that_never_ends_is_named_and_ended_at_the_exit(stop, ignore, said):
    run = run_body(NEVER_ENDS.format(ignore=ignore, stop="request(K.eStopQyrFW)" if stop else ""), start=None,
                   timeoutS_=60)
    label = [line.split()[1] for line in run.lines if line.startswith("LABEL")]
    assert label and "JOINED True" in run.lines, run.Report()
    named = [next((w for k, w in SAID.items() if k in line), line) for line in run.lines if label[0] in line
             and not line.startswith("LABEL")]
    assert named == said, run.Report()
    # run_body has found nothing of the run left: the child is gone too


def test_forty_children_still_running_at_the_stop_are_named_and_the_run_succeeds():
    """A task starts 40 children that never end and ends; the framework is stopped and joined
    with all of them running. They get one wait together, not one each: the stop ends in
    order (the join answers True, the banner says SUCCESS), each child is named at the stop
    and after the join, and the interpreter's exit ends each one."""
    run = run_body(textwrap.dedent("""
        import multiprocessing
        multiprocessing.set_start_method("fork", force=True)
        request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "warning"])

        def forever():
            while True:
                time.sleep(1)

        labels = []
        def starter(t):
            for _ in range(40):
                c = request(K.eCreatePA, forever, aliasn_="forever")
                if c._Start():
                    labels.append(f"forever:{c._xprocessPID}")
            return STOP

        s = Task("starter", run=starter); s.Start(); s.Join(120.0)
        for label in labels:
            print("LABEL", label, flush=True)
        request(K.eStopQyrFW)
        print("JOINED", request(K.eJoinQyrFW), flush=True)
    """), start=None, timeoutS_=240)
    labels = {line.split()[1] for line in run.lines if line.startswith("LABEL")}
    assert len(labels) == 40 and "JOINED True" in run.lines, run.Report()
    assert any("Lifecycle result of the framework: SUCCESS" in line for line in run.lines), run.Report()

    def named(words_):
        return {label for line in run.lines if words_ in line for label in labels if label in line.split()}

    assert named("at the framework's stop") == labels, run.Report()
    assert named("after the framework's join") == labels, run.Report()
    assert named("sent the terminate signal") == labels, run.Report()


def test_children_ended_by_terminate_all_answer_the_exit_code_of_a_terminated_child():
    """40 running children terminated one after the other while four threads keep the host's
    lock busy: whether a child's end is seen at once or later, each answers the code of a
    child terminated by command (it leaves no result of its own), never the signal's."""
    run = run_body(textwrap.dedent("""
        import collections
        request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "warning"])

        def forever():
            while True:
                time.sleep(1)

        done = threading.Event()
        def burn():
            while not done.is_set():
                sum(range(10000))
        busy = [threading.Thread(target=burn) for _ in range(4)]
        for b in busy:
            b.start()
        res = {}
        def run(t):
            kids = [request(K.eCreatePA, forever) for _ in range(40)]
            for c in kids:
                c._Start()
            time.sleep(0.3)
            for c in kids:
                c._Terminate()
            res["joined"] = sum(bool(c._Join(30.0)) for c in kids)
            res["codes"] = dict(collections.Counter(
                f"{c._xprocessExitCode}|{c._xprocessExitCodeAsStr}|{c._isTerminatedByCmd}" for c in kids))
            return STOP
        try:
            t = Task("t", run=run); t.Start(); t.Join(120.0)
        finally:
            done.set()
            for b in busy:
                b.join()
        request(K.eStopQyrFW)
        report(fw=request(K.eJoinQyrFW), **res)
    """), start=None, timeoutS_=240)
    out = run.out
    assert out["joined"] == 40 and out["fw"] is True, run.Report()
    assert out["codes"] == {"50|50:InvalidExitCodeByHostProc|True": 40}, run.Report()
