#!/usr/bin/env python3
"""The runtime under valgrind's memcheck: the demo, a run of 1,000 tasks and one of 10,000
messages between two tasks, through the API gate as an application runs them.

Objects go through malloc (PYTHONMALLOC=malloc), so that memcheck sees each one's free and a
read of a freed object shows. Any invalid read or write, use of an uninitialised value, bad
free or overlap in any process of a run fails it (valgrind's error exit code), as does a run
that does not end as it should. Leaks are not counted (the host keeps much until exit).
Suppressions (tools/memcheck.supp) may name only frames of the host interpreter.

Run with the package on the path: `make memcheck` (PYTHONPATH=build/pkg).
  tools/memcheck.py [--only demo|tasks|messages] [--self-check FILE.py]
--self-check runs FILE.py (a script) the same way, for a test double.
"""
import argparse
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


def environment():
    path = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    path += [str(EXAMPLES), str(TESTS), str(TESTS / "e2e")]
    return dict(os.environ, PYTHONMALLOC="malloc", PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1",
                PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in path))


def valgrind(argv, logdir, name):
    cmd = ["valgrind", "--tool=memcheck", f"--error-exitcode={ERROR_EXIT}", "--leak-check=no",
           "--trace-children=yes", "--child-silent-after-fork=yes", "--num-callers=30",
           f"--log-file={logdir}/{name}.%p.log"]
    if SUPP.exists():
        cmd.append(f"--suppressions={SUPP}")
    return cmd + [sys.executable, *argv]


ERRORS = re.compile(r"== (Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param"
                    r"|Source and destination overlap|Mismatched free|Argument .* of function)")


def run(name, argv, logdir):
    t0 = time.monotonic()
    proc = subprocess.run(valgrind(argv, logdir, name), env=environment(), cwd=str(ROOT), capture_output=True,
                          text=True, timeout=TIMEOUT_S)
    secs = time.monotonic() - t0
    errors = []
    for log in sorted(Path(logdir).glob(f"{name}.*.log")):
        text = log.read_text(errors="replace")
        if ERRORS.search(text) or re.search(r"ERROR SUMMARY: [1-9]", text):
            errors.append((log, text))
    ok = proc.returncode == 0 and not errors
    print(f"memcheck {name}: {'ok' if ok else 'FAILED'} (exit {proc.returncode}, {secs:.0f} s)", flush=True)
    if not ok:
        print(proc.stdout[-3000:], proc.stderr[-3000:], sep="\n")
        for log, text in errors[:5]:
            print(f"--- {log}\n{text[:8000]}")
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", choices=("demo", "tasks", "messages"))
    ap.add_argument("--self-check", metavar="FILE")
    args = ap.parse_args()
    runs = {
        "demo": ["-c", DEMO],
        "tasks": ["-c", script(PATIENT + STARTED + TASKS, start=None)],
        "messages": ["-c", script(PATIENT + STARTED + MESSAGES, start=None)],
    }
    if args.self_check:
        runs = {"self-check": [args.self_check]}
    elif args.only:
        runs = {args.only: runs[args.only]}
    with tempfile.TemporaryDirectory(prefix="memcheck-") as logdir:
        results = [run(name, argv, logdir) for name, argv in runs.items()]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
