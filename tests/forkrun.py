"""Fork scenarios, each run in a fresh interpreter.

A scenario script starts with PRELUDE, which gives it:
  parked(obj, n=1)  waits until n threads wait on obj (probe.Waiters), exits otherwise;
  spawn(fn)         a daemon thread running fn;
  fork(child)       forks; the child runs child() and exits 0, or 1 when it raises;
  reap(pid)         the child's exit code, or "blocked" (the child killed) after 20 s.
The script exits 0 when everything went as expected, else with a message.
"""

import os
import subprocess
import sys
import textwrap

PRELUDE = """\
import os, sys, threading, time, traceback
import qyrbelrte
from _raz.fwssys.fwcore.types import _pyxprobe as probe


def parked(obj, n=1):
    deadline = time.monotonic() + 20
    while probe.Waiters(obj) < n:
        if time.monotonic() > deadline:
            sys.exit(f"fewer than {n} waiters parked")
        time.sleep(0.001)


def spawn(fn):
    t = threading.Thread(target=fn, daemon=True)
    t.start()
    return t


def fork(child):
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            child()
        except BaseException:
            traceback.print_exc()
            code = 1
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(code)
    return pid


def reap(pid, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return "blocked"
        time.sleep(0.005)
"""


def run_fork_script(body, extra_path=()):
    """Runs PRELUDE + body; answers the finished process."""
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), *extra_path,
                                           os.path.dirname(os.path.abspath(__file__))]))
    code = PRELUDE + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
