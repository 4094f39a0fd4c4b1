"""The framework's stop and join with child processes still running: a task starts N
children that never end and ends, then the application stops and joins the framework (its
terminal mode: the stop is the application's own). Each N in fresh interpreters; the table
gives the stop and join's time (best and median of the runs), the join's answer and the
banner. The interpreter's exit then ends the children (3 s after it begins), which is not
timed.

Usage (after a build; from the project's root):
    PYTHONPATH=build/pkg PYTHONSAFEPATH=1 /usr/bin/python3 bench/bench_stop_children.py [N ...] [--runs 3]
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile

CHILD = r'''
import sys, time
import qyrbelrte  # noqa: F401
from qyrbelrte._qrteg._rfwg import gatecore as G
from qyrbelrte.api import EExecutionCmdID, ERtePolicyID, IRCCommTask
K = G._EApiRequestKey


def req(key, *a, **kw):
    return G._HMAIF(G._ApiRequest(key, a, kw, None))


def forever(x):
    while True:
        time.sleep(0.5)


class Task(IRCCommTask):
    def __init__(self, name, run):
        self.agent = req(K.eCreateRCTA, False, self, name, run, None, None, None, None, None,
                         False, False, False, True, 0)


if __name__ == "__main__":
    n = int(sys.argv[1])
    req(K.eRtePolicyConfigure, [ERtePolicyID.eEnableTerminalMode])
    req(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "warning", "--suppress-start-preamble"])

    def run(t):
        for i in range(n):
            req(K.eCreatePA, forever)._Start(i)
        return EExecutionCmdID.STOP

    t = Task("t", run)
    t.agent._RcStart()
    t.agent._RcJoin(120.0)
    t0 = time.monotonic()
    req(K.eStopQyrFW)
    joined = req(K.eJoinQyrFW)
    print("RESULT", joined, time.monotonic() - t0, flush=True)
'''


def one(path_, n_):
    p = subprocess.Popen([sys.executable, path_, str(n_)], env=dict(os.environ, PYTHONSAFEPATH="1"),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=180)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
    try:
        os.killpg(p.pid, signal.SIGKILL)  # a child left
    except ProcessLookupError:
        pass
    res = re.findall(r"^RESULT (\w+) ([\d.]+)", out, re.M)
    banner = "SUCCESS" if "framework: SUCCESS" in out else "FAILED" if "framework: FAILED" in out else "?"
    return (res[0][0], float(res[0][1]), banner) if res else ("none", float("nan"), banner)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("counts", nargs="*", type=int, default=[10, 40, 160])
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    fd, path = tempfile.mkstemp(suffix=".py")
    with os.fdopen(fd, "w") as f:
        f.write(CHILD)  # a file, so that the children find the target function
    try:
        print(f"load {os.getloadavg()[0]:.0f}")
        print(f"{'children':>8}  {'best s':>7}  {'median s':>8}  join   banner")
        for n in args.counts:
            got = [one(path, n) for _ in range(args.runs)]
            secs = [g[1] for g in got]
            print(f"{n:>8}  {min(secs):>7.2f}  {statistics.median(secs):>8.2f}  "
                  f"{'/'.join(sorted({g[0] for g in got}))}  {'/'.join(sorted({g[2] for g in got}))}", flush=True)
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
