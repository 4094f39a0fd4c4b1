"""Scripts run in fresh interpreters to watch the interpreter's exit: `run_scripts` runs any
script (several at once) and tells a run that hangs; `assert_exits_cleanly` runs scripts in
which eight daemon threads are busy while the interpreter exits.

At exit the host ends a daemon thread that takes the GIL back by unwinding its stack. The
runtime's code on such a thread must never turn that into an abort or a crash of the
process: a script exits normally, as it does without the runtime, or the test fails.
"""

import os
import subprocess
import sys
import textwrap
import time

SCRIPT = """
import threading, time
import qyrbelrte

{setup}

def body():
    while True:
        {step}

for _ in range(8):
    threading.Thread(target=body, daemon=True).start()
time.sleep({main_sleep})
"""


def assert_exits_cleanly(setup, step, extra_path=(), runs=5, main_sleep=0.15):
    """Runs the script `runs` times; each run must exit 0 and print nothing."""
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), *extra_path,
                                           os.path.dirname(os.path.abspath(__file__))]))
    code = textwrap.dedent(SCRIPT).format(setup=setup, step=step, main_sleep=main_sleep)
    for _ in range(runs):
        proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
        assert (proc.returncode, proc.stderr) == (0, ""), (proc.returncode, proc.stderr)


def run_scripts(code, extra_path=(), runs=1, timeout=60):
    """Runs `code` in `runs` fresh interpreters at once; answers (exit code, stderr) of each,
    the exit code "hung" for a run that was still alive `timeout` seconds after the start
    (killed)."""
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), *extra_path,
                                           os.path.dirname(os.path.abspath(__file__))]))
    deadline = time.monotonic() + timeout
    procs = [subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True) for _ in range(runs)]
    results = []
    for proc in procs:
        try:
            _, err = proc.communicate(timeout=max(0.1, deadline - time.monotonic()))
            results.append((proc.returncode, err))
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
            results.append(("hung", err))
    return results
