#!/usr/bin/env python3
"""The runtime under valgrind's memcheck: the demo, a run of 1,000 tasks, one of 10,000
messages between two tasks, child processes (forked and spawned: their results, a child that
raises, one terminated) and a run that a task's fatal error ends (the coordinated shutdown
with tasks still running), through the API gate as an application runs them.

Objects go through malloc (PYTHONMALLOC=malloc), so that memcheck sees each one's free and a
read of a freed object shows. Any invalid read or write, use of an uninitialised value, bad
free or overlap in any process of a run (forked children too), and any block definitely
lost at the exit of the run's process or of a spawned child, fails it (valgrind's error exit
code and the error lines of each process's log), as does a run that does not end as it
should. The suppressions (tools/memcheck.supp) name only allocations of the host and its
system libraries, never a frame of the runtime.

Run with the package on the path: `make memcheck` (PYTHONPATH=build/pkg).
  tools/memcheck.py [--only demo|tasks|messages|forked|spawned|lifecycle] [--self-check FILE.py]
--self-check runs FILE.py (a script) the same way, for a test double.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests"
EXAMPLES = ROOT / "examples"
SUPP = ROOT / "tools" / "memcheck.supp"
ERROR_EXIT = 97
TIMEOUT_S = 1500

sys.path.insert(0, str(TESTS))
from e2erun import script  # noqa: E402  (the gate's prelude, as the end-to-end tests run it)

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]
# Under valgrind (one thread at a time, tens of times slower) the guard thread's set-up can
# outlast the start's budget of a lifecycle phase (11 s): the runs give it two minutes.
PATIENT = """
import qyrbelrte
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
_LcMonitorImpl._GetPerShutdownPhaseTotalWaitTimespanMS = staticmethod(lambda: 120000)
"""
STARTED = f"assert gate('eStartQyrFW', {START!r}) is True, codes()\n"
DEMO = PATIENT + f"""
import runpy, sys
sys.argv = [{str(EXAMPLES / "demo.py")!r}]
runpy.run_path(sys.argv[0], run_name="__main__")
"""

TASKS = """
N, done = 1000, []
def run(t):
    done.append(1)
    return STOP
for batch in range(N // 50):
    ts = [Task(f"t{batch}_{i}", run=run) for i in range(50)]
    for t in ts:
        t.Start()
    for t in ts:
        assert t.Join(300.0), t.name
request(K.eStopQyrFW)
assert request(K.eJoinQyrFW) is True
assert len(done) == N, len(done)
print("tasks", len(done))
"""

MESSAGES = """
N, WINDOW, got = 10000, 100, []
seen = threading.Condition()
def on(t, m):
    with seen:
        got.append(m.msgPayload.GetParameter("i"))
        seen.notify_all()
    return CONTINUE
rcv = Task("rcv", onMessage=on); rcv.Start()
refused = []
def send(t):
    # In windows of 100 (the receiver's queue holds 200): under memcheck the receiver is far
    # slower than the sender, and a flood would fill the back log and be refused.
    for first in range(0, N, WINDOW):
        for i in range(first, first + WINDOW):
            if not t.Send(rcv.taskUID, 2, payload(i=i)):
                refused.append(i)
        with seen:
            assert seen.wait_for(lambda: len(got) + len(refused) >= first + WINDOW, 600.0), len(got)
    return STOP
snd = Task("snd", run=send); snd.Start(); assert snd.Join(3600.0)
assert not refused, len(refused)
request(K.eStopQyrFW)
assert request(K.eJoinQyrFW) is True
assert got == list(range(N)), len(got)
print("messages", len(got))
"""


# The start method is fixed for a process at its first child: one run each.
CHILDREN = """
import multiprocessing
multiprocessing.set_start_method({method!r}, force=True)
from e2etargets import child_raise, child_sum, nap
sums = []
for i in range(2):
    child = request(K.eCreatePA, child_sum)
    assert child._Start(i, 2, k=3), i
    assert child._Join(1200.0) and child._xprocessExitCodeAsStr == "0:Success", child._xprocessExitCodeAsStr
    sums.append(child._xprocessSuppliedData["sum"])
bad = request(K.eCreatePA, child_raise)
assert bad._Start("bad") and bad._Join(1200.0) and bad._isFailed, bad._xprocessExitCodeAsStr
sleeper = request(K.eCreatePA, nap)
assert sleeper._Start(3600)
sleeper._Terminate()
assert sleeper._Join(1200.0)
request(K.eStopQyrFW)
assert request(K.eJoinQyrFW) is True
assert sums == [5, 6], sums
print("children", {method!r}, sums)
"""

LIFECYCLE = """
MSG = "the task broke"
def fail(t):
    request(K.eLogFatal, MSG)
    return STOP
idle = [Task(f"idle{i}", run=lambda t: CONTINUE, periodMS=20) for i in range(3)]
for t in idle:
    assert t.Start()
assert Task("bad", run=fail, periodMS=20).Start()
assert request(K.eJoinQyrFW) is False
failure = request(K.eGetLcFailure)
assert failure is not None and MSG in failure.errorMessage, failure
assert request(K.eIsLcFailureFree) is False and others() == [], others()
print("lifecycle", failure.errorCode)
"""


def environment():
    path = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    path += [str(EXAMPLES), str(TESTS), str(TESTS / "e2e")]
    return dict(os.environ, PYTHONMALLOC="malloc", PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1",
                PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in path))


def valgrind(argv, logdir, name):
    cmd = ["valgrind", "--tool=memcheck", f"--error-exitcode={ERROR_EXIT}", "--leak-check=full",
           "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite", "--trace-children=yes",
           "--num-callers=30", f"--log-file={logdir}/{name}.%p.log"]
    if SUPP.exists():
        cmd.append(f"--suppressions={SUPP}")
    return cmd + [sys.executable, *argv]


ERRORS = re.compile(r"== (Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param"
                    r"|Source and destination overlap|Mismatched free|Argument .* of function)")
LOST = re.compile(r"== .* are definitely lost in loss record")


def header(text, field):
    m = re.search(rf"^==\d+== {field}: (.*)$", text, re.M)
    return m.group(1) if m else None


def failed_logs(logdir, name):
    """The logs of a run's processes that show an error. Blocks lost count in the processes
    that the run and its spawned children started, not in forked children: a forked child
    has only the thread that forked, and what the parent's other threads held on their
    stacks looks lost there."""
    logs = {}
    for log in sorted(Path(logdir).glob(f"{name}.*.log")):
        text = log.read_text(errors="replace")
        logs[log.name.split(".")[-2]] = (log, text)
    failed = []
    for log, text in logs.values():
        parent = logs.get(header(text, "Parent PID"))
        forked = parent is not None and header(parent[1], "Command") == header(text, "Command")
        if ERRORS.search(text) or (not forked and (LOST.search(text) or re.search(r"ERROR SUMMARY: [1-9]", text))):
            failed.append((log, text))
    return failed


def run(name, argv, logdir):
    t0 = time.monotonic()
    proc = subprocess.run(valgrind(argv, logdir, name), env=environment(), cwd=str(ROOT), capture_output=True,
                          text=True, timeout=TIMEOUT_S)
    secs = time.monotonic() - t0
    errors = failed_logs(logdir, name)
    ok = proc.returncode == 0 and not errors
    # One write: the runs' reports do not interleave.
    out = [f"memcheck {name}: {'ok' if ok else 'FAILED'} (exit {proc.returncode}, {secs:.0f} s)"]
    if not ok:
        out += [proc.stdout[-3000:], proc.stderr[-3000:]]
        out += [f"--- {log}\n{text[:8000]}" for log, text in errors[:5]]
    print("\n".join(out), flush=True)
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", choices=("demo", "tasks", "messages", "forked", "spawned", "lifecycle"))
    ap.add_argument("--self-check", metavar="FILE")
    args = ap.parse_args()
    runs = {
        "demo": ["-c", DEMO],
        "tasks": ["-c", script(PATIENT + STARTED + TASKS, start=None)],
        "messages": ["-c", script(PATIENT + STARTED + MESSAGES, start=None)],
        "forked": ["-c", script(PATIENT + STARTED + CHILDREN.format(method="fork"), start=None)],
        "spawned": ["-c", script(PATIENT + STARTED + CHILDREN.format(method="spawn"), start=None)],
        "lifecycle": ["-c", script(PATIENT + STARTED + LIFECYCLE, start=None)],
    }
    if args.self_check:
        runs = {"self-check": [args.self_check]}
    elif args.only:
        runs = {args.only: runs[args.only]}
    # Side by side: valgrind runs a process on one core at a time.
    with tempfile.TemporaryDirectory(prefix="memcheck-") as logdir, \
            concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
        results = list(pool.map(lambda item: run(item[0], item[1], logdir), runs.items()))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
