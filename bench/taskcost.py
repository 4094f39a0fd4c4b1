"""What one application task costs beside a `threading.Thread`: its create+start+join (wall and
CPU time, instructions), its resident memory while it lives, short tasks started in waves, and
the import. Tasks are made through the API gate in a real framework run, as an application
makes them (`eCreateRCTA`, `_RcStart`, `_RcJoin`).

    python3 bench/taskcost.py            every row below, each in fresh interpreters
    python3 bench/taskcost.py startjoin  create+start+join, alternating rounds in one process
    python3 bench/taskcost.py instr [SIDE...]  instructions per create+start+join (cachegrind:
                                         the difference of a short and a long run, per extra
                                         task); sides: ours (through the gate), direct (an
                                         application task on a task manager of its own), host
    python3 bench/taskcost.py live N     resident memory per live task / thread (N of them)
    python3 bench/taskcost.py waves      2,000 short tasks in waves of 200, alternating rounds
    python3 bench/taskcost.py import     resident memory after the import

Run with the package on PYTHONPATH, as the other benchmarks. Wall and CPU figures are the
median of the passes' ratios; each pass takes the best of alternating rounds.
"""

import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

PASSES = int(os.environ.get("TASKCOST_PASSES", "5"))
ROUNDS = 5
N_START = 200
WAVES, WAVE = 10, 200
WAIT = 60.0
CHILD_TIMEOUT = 1800


def rss_kb():
    """The current resident set (not the peak), in kB."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def cpu_wall(fn, n):
    c0, t0 = time.process_time(), time.perf_counter()
    fn(n)
    return (time.perf_counter() - t0) / n, (time.process_time() - c0) / n


def alternate(ours, host, n):
    """Best (wall, CPU) per item of each side over alternating rounds, after a warm-up."""
    ours(n), host(n)
    bo = bh = None
    for _ in range(ROUNDS):
        o, h = cpu_wall(ours, n), cpu_wall(host, n)
        bo = o if bo is None or o[0] < bo[0] else bo
        bh = h if bh is None or h[0] < bh[0] else bh
    return bo, bh


def framework():
    import msgbench as M
    req, K, Task, CONTINUE, STOP = M.start_framework()
    return M, req, K, Task, STOP


def host_start_join(n):
    for _ in range(n):
        t = threading.Thread(target=int)
        t.start()
        t.join()


def mode_startjoin():
    M, req, K, Task, STOP = framework()

    def ours(n):
        for _ in range(n):
            t = Task("once", run=lambda t: STOP)
            assert t.agent._RcStart()
            assert t.agent._RcJoin(WAIT)

    passes = [alternate(ours, host_start_join, N_START) for _ in range(PASSES)]
    M.stop_framework(req, K)
    return {"ours_us": [p[0][0] * 1e6 for p in passes], "host_us": [p[1][0] * 1e6 for p in passes],
            "ours_cpu_us": [p[0][1] * 1e6 for p in passes], "host_cpu_us": [p[1][1] * 1e6 for p in passes]}


def mode_waves():
    M, req, K, Task, STOP = framework()

    def ours(n):
        for _ in range(n // WAVE):
            wave = [Task("short", run=lambda t: STOP) for _ in range(WAVE)]
            for t in wave:
                assert t.agent._RcStart()
            for t in wave:
                assert t.agent._RcJoin(WAIT)

    def host(n):
        for _ in range(n // WAVE):
            wave = [threading.Thread(target=int) for _ in range(WAVE)]
            for t in wave:
                t.start()
            for t in wave:
                t.join()

    passes = [alternate(ours, host, WAVES * WAVE) for _ in range(PASSES)]
    rss = rss_kb()
    M.stop_framework(req, K)
    return {"ours_ms": [p[0][0] * WAVES * WAVE * 1e3 for p in passes],
            "host_ms": [p[1][0] * WAVES * WAVE * 1e3 for p in passes],
            "ours_cpu_ms": [p[0][1] * WAVES * WAVE * 1e3 for p in passes],
            "host_cpu_ms": [p[1][1] * WAVES * WAVE * 1e3 for p in passes], "rss_mb": rss / 1024}


def mode_live(n, side):
    """Resident memory per live task (side "ours") or thread ("host"), each waiting on an event."""
    go = threading.Event()
    if side == "ours":
        M, req, K, Task, STOP = framework()
        Task("warm", run=lambda t: STOP).agent._RcStart()
        time.sleep(0.5)
        r0 = rss_kb()
        live = [Task(f"live{i}", run=lambda t: go.wait(900) and STOP) for i in range(n)]
        for t in live:
            assert t.agent._RcStart()
    else:
        t = threading.Thread(target=int)
        t.start(), t.join()
        r0 = rss_kb()
        live = [threading.Thread(target=go.wait, args=(900,)) for _ in range(n)]
        for t in live:
            t.start()
    time.sleep(1.0)
    r1 = rss_kb()
    go.set()
    for t in live:
        (t.agent._RcJoin(WAIT) if side == "ours" else t.join())
    if side == "ours":
        M.stop_framework(req, K)
    return {"kb_per": (r1 - r0) / n}


IMPORTS = {"ours": "import qyrbelrte; from qyrbelrte._qrteg._rfwg import gatecore",
           "host": "import threading, logging"}


def mode_import(side):
    exec(IMPORTS[side])
    return {"mb": rss_kb() / 1024}


# ---- instructions -------------------------------------------------------------------------------

def instr_child(side, n):
    n = int(n)
    if side == "ours":
        M, req, K, Task, STOP = framework()
        for _ in range(n):
            t = Task("once", run=lambda t: STOP)
            assert t.agent._RcStart() and t.agent._RcJoin(WAIT)
        M.stop_framework(req, K)
    elif side == "direct":
        # The application task on a task manager of its own, without the framework's start
        # (whose guard gives up its set-up when valgrind runs on a loaded machine).
        from bench_tasks import OneCall, nothing
        from jobbench import Runtime
        rt = Runtime()
        for _ in range(n):
            t = rt.task(OneCall(nothing))
            assert t._Start() and t._Join()
    else:
        host_start_join(n)
    return {}


def cachegrind(side, n):
    out = f"/tmp/taskcost.cg.{os.getpid()}.{side}.{n}"
    cmd = ["valgrind", "--tool=cachegrind", "--cache-sim=no", f"--cachegrind-out-file={out}",
           sys.executable, os.path.abspath(__file__), "instr-child", side, str(n)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=CHILD_TIMEOUT)
    try:
        with open(out) as f:
            for line in f:
                if line.startswith("summary:"):
                    return int(line.split()[1])
    finally:
        os.unlink(out)
    raise RuntimeError("no summary")


def mode_instr(*sides):
    res = {}
    for side in sides or ("ours", "host"):
        short, long_ = 50, 250
        res[side] = (cachegrind(side, long_) - cachegrind(side, short)) / (long_ - short)
    return res


# ---- driver -------------------------------------------------------------------------------------

def child(args):
    r = subprocess.run([sys.executable, os.path.abspath(__file__)] + args, capture_output=True, text=True,
                       timeout=CHILD_TIMEOUT)
    if r.returncode:
        raise RuntimeError(f"{args}: {r.stderr[-2000:]}")
    return json.loads(r.stdout.strip().splitlines()[-1])


def ratios(a, b):
    return statistics.median(x / y for x, y in zip(a, b))


def main_all():
    print(f"load {open('/proc/loadavg').read().split()[:3]}")
    s = child(["startjoin"])
    print(f"create+start+join   ours {statistics.median(s['ours_us']):7.1f} us  host "
          f"{statistics.median(s['host_us']):7.1f} us  wall x{ratios(s['ours_us'], s['host_us']):.2f} "
          f"(passes {min(s['ours_us'][i] / s['host_us'][i] for i in range(PASSES)):.2f}-"
          f"{max(s['ours_us'][i] / s['host_us'][i] for i in range(PASSES)):.2f})  "
          f"CPU {statistics.median(s['ours_cpu_us']):7.1f} / {statistics.median(s['host_cpu_us']):7.1f} us "
          f"x{ratios(s['ours_cpu_us'], s['host_cpu_us']):.2f}")
    w = child(["waves"])
    print(f"2,000 in waves      ours {statistics.median(w['ours_ms']):7.1f} ms  host "
          f"{statistics.median(w['host_ms']):7.1f} ms  wall x{ratios(w['ours_ms'], w['host_ms']):.2f}  "
          f"CPU x{ratios(w['ours_cpu_ms'], w['host_cpu_ms']):.2f}  RSS after {w['rss_mb']:.1f} MB")
    for n in (1000, 10000):
        o, h = child(["live", str(n), "ours"]), child(["live", str(n), "host"])
        print(f"RSS per live, {n:>6} ours {o['kb_per']:6.1f} kB  host {h['kb_per']:6.1f} kB  "
              f"x{o['kb_per'] / h['kb_per']:.2f}")
    o, h = child(["import", "ours"]), child(["import", "host"])
    print(f"import RSS          ours {o['mb']:6.1f} MB  threading+logging {h['mb']:6.1f} MB  x{o['mb'] / h['mb']:.2f}")
    if "--no-instr" not in sys.argv:
        i = child(["instr"])
        print(f"instructions/task   ours {i['ours'] / 1e3:6.1f}k  host {i['host'] / 1e3:6.1f}k  "
              f"x{i['ours'] / i['host']:.2f}")


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("--"):
        return main_all()
    modes = {"startjoin": mode_startjoin, "waves": mode_waves, "live": lambda n, s: mode_live(int(n), s),
             "import": mode_import, "instr": mode_instr, "instr-child": instr_child}
    out = modes[args[0]](*args[1:])
    sys.stdout.write("\n" + json.dumps(out) + "\n")
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
