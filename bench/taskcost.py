"""What one application task costs beside a `threading.Thread`: its create+start+join (wall and
CPU time, instructions), its resident memory while it lives, short tasks started in waves, and
the import. Tasks are made through the API gate in a real framework run, as an application
makes them (`eCreateRCTA`, `_RcStart`, `_RcJoin`).

    python3 bench/taskcost.py            every row below, each in fresh interpreters
    python3 bench/taskcost.py startjoin  create+start+join, alternating rounds in one process
    python3 bench/taskcost.py instr [SIDE...]  instructions per create+start+join (callgrind:
                                         the difference of a short and a long run, per extra
                                         task, the main thread's and the others'); sides: ours
                                         (through the gate), direct (an application task on a
                                         task manager of its own), host
    python3 bench/taskcost.py where [SIDE] [TOP]  where the instructions per extra task go (callgrind):
                                         the runtime's functions by inclusive and own cost per
                                         extra task, the main thread's and the others' apart
                                         (side ours by default, TOP rows each, 40)
    python3 bench/taskcost.py live N     resident memory per live task / thread (N of them)
    python3 bench/taskcost.py stack      the stack a waiting task's thread has touched beside a
                                         waiting thread's: the deepest byte written below the
                                         stack's top and the pages written (fresh stacks)
    python3 bench/taskcost.py waves      2,000 short tasks in waves of 200, alternating rounds
    python3 bench/taskcost.py import     resident memory after the import
    python3 bench/taskcost.py imports [N]  the import's resident memory beside `threading` and
                                         `logging`: medians of N bare interpreters per side (9),
                                         alternating, the package's libraries read beforehand
                                         (page cache warm); the whole and per shared object

    python3 bench/taskcost.py compare PKG_A PKG_B [ROUNDS]
                                         two builds' packages before and after: the rows above
                                         (instructions aside) in fresh interpreters, the two
                                         builds alternating, ROUNDS rounds (3)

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


def stack_touched(tid):
    """(deepest byte written below the top, pages written) of a thread's stack; the thread
    waits in a system call, whose stack pointer the kernel tells. A fresh stack's pages are
    zero until written."""
    with open(f"/proc/self/task/{tid}/syscall") as f:
        sp = int(f.read().split()[-2], 16)
    with open("/proc/self/maps") as f:
        lo, hi = next((a, b) for a, b in (tuple(int(x, 16) for x in line.split()[0].split("-")) for line in f)
                      if a <= sp < b)
    with open("/proc/self/mem", "rb") as mem:
        mem.seek(lo)
        data = mem.read(hi - lo)
    page = os.sysconf("SC_PAGE_SIZE")
    first = next(i for i, c in enumerate(data) if c)
    return hi - lo - first, sum(1 for p in range(first // page, len(data) // page) if any(data[p * page:(p + 1) * page]))


def mode_stack():
    """The stack touched by a task's thread and by a thread, each waiting on an event, each
    started after one of its kind has waited already (first calls bind symbols deeper)."""
    go = threading.Event()
    M, req, K, Task, STOP = framework()
    tids = {}

    def wait(side):
        tids[side] = threading.get_native_id()
        go.wait(900)
    tasks = [Task(f"stack{i}", run=lambda t, i=i: wait(f"ours{i}") or STOP) for i in range(2)]
    threads = [threading.Thread(target=wait, args=(f"host{i}",)) for i in range(2)]
    deadline = time.monotonic() + WAIT
    for i, (t, h) in enumerate(zip(tasks, threads)):
        assert t.agent._RcStart()
        h.start()
        while len(tids) < 2 * (i + 1):
            assert time.monotonic() < deadline, "a waiter did not start"
            time.sleep(0.01)
    time.sleep(0.5)
    out = {}
    for side in ("ours", "host"):
        out[side + "_deepest"], out[side + "_pages"] = stack_touched(tids[side + "1"])
    go.set()
    for t, h in zip(tasks, threads):
        t.agent._RcJoin(WAIT), h.join()
    M.stop_framework(req, K)
    return out


IMPORTS = {"ours": "import qyrbelrte; from qyrbelrte._qrteg._rfwg import gatecore",
           "host": "import threading, logging"}


def mode_import(side):
    exec(IMPORTS[side])
    return {"mb": rss_kb() / 1024}


# A bare interpreter (-S, nothing of this script imported) that imports one side and reports its
# resident memory: the whole (statm) and, from smaps, each shared object's and the anonymous
# memory's (heap and the host's arenas), in kB.
IMPORT_PROBE = """
import sys
{code}
by = {{}}
name = None
for line in open("/proc/self/smaps"):
    f = line.split()
    if not f[0].endswith(":"):
        name = f[5].rsplit("/", 1)[-1] if len(f) > 5 else "[anon]"
        name = "[anon]" if name in ("[heap]", "[anon]") else name
    elif f[0] == "Rss:":
        by[name] = by.get(name, 0) + int(f[1])
with open("/proc/self/statm") as f:
    total = int(f.read().split()[1]) * 4
print(repr((total, by)))
"""


def import_rss(side, pkg=None):
    env = dict(os.environ, PYTHONSAFEPATH="1", **({"PYTHONPATH": pkg} if pkg else {}))
    r = subprocess.run([sys.executable, "-S", "-c", IMPORT_PROBE.format(code=IMPORTS[side])], capture_output=True,
                       text=True, timeout=120, check=True, env=env)
    return eval(r.stdout.strip().splitlines()[-1])


def warm_package(pkg=None):
    """Reads the package's shared objects once: a library's pages the loader did not touch are
    mapped along with those it did (the kernel maps the cached pages around each fault), so a
    cold page cache would show less than a warm one."""
    env_path = pkg or os.environ.get("PYTHONPATH", "")
    for root in env_path.split(os.pathsep):
        base = os.path.join(root, "qyrbelrte")
        for dirpath, _, files in os.walk(base):
            for f in files:
                if f.endswith(".so"):
                    with open(os.path.join(dirpath, f), "rb") as fh:
                        while fh.read(1 << 20):
                            pass


def main_imports(runs, pkg=None):
    """The import's resident memory in `runs` fresh bare interpreters per side, alternating:
    medians of the whole and of each shared object that differs."""
    warm_package(pkg)
    got = {"ours": [], "host": []}
    for r in range(runs):
        for side in (("ours", "host") if r % 2 == 0 else ("host", "ours")):
            got[side].append(import_rss(side, pkg))
    med = statistics.median
    o, h = med(t for t, _ in got["ours"]), med(t for t, _ in got["host"])
    print(f"load {open('/proc/loadavg').read().split()[:3]}; median of {runs} bare interpreters (-S) per side")
    print(f"import RSS  ours {o / 1024:6.1f} MB  threading+logging {h / 1024:6.1f} MB  x{o / h:.2f}")
    names = sorted({n for _, by in got["ours"] + got["host"] for n in by})
    rows = []
    for n in names:
        a, b = med(by.get(n, 0) for _, by in got["ours"]), med(by.get(n, 0) for _, by in got["host"])
        if a != b:
            rows.append((a - b, n, a, b))
    for d, n, a, b in sorted(rows, reverse=True):
        print(f"  {n[:40]:40} ours {a:6.0f} kB  host {b:6.0f} kB  {d:+6.0f}")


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


def callgrind_files(side, n):
    """Runs `instr-child` under callgrind (a file per thread); the files' paths, the main
    thread's first."""
    out = f"/tmp/taskcost.cg.{os.getpid()}.{side}.{n}"
    cmd = ["valgrind", "--tool=callgrind", "--separate-threads=yes", f"--callgrind-out-file={out}",
           sys.executable, os.path.abspath(__file__), "instr-child", side, str(n)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=CHILD_TIMEOUT)
    base = os.path.basename(out)
    files = sorted(os.path.join("/tmp", f) for f in os.listdir("/tmp") if f.startswith(base + "-"))
    if os.path.exists(out):
        os.unlink(out)  # the process's own file, empty with a file per thread
    return files


def counted(side, n):
    """Instructions of one run, (the main thread's, every other thread's)."""
    per = {}
    for path in callgrind_files(side, n):
        with open(path) as f:
            for line in f:
                if line.startswith(("summary:", "totals:")):
                    per[path] = int(line.split()[1])
                    break
        os.unlink(path)
    main = next(iter(per.values()), 0)
    return main, sum(per.values()) - main


def function_costs(paths, inclusive):
    """Per function (as callgrind_annotate names it), its cost summed over `paths`. A function
    is listed once per source file its code comes from (inlined headers); its own cost is the
    sum of those, its inclusive cost the largest (the part it is entered by holds the others)."""
    import re
    row = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*?)\s*$")
    costs = {}
    for path in paths:
        here = {}
        r = subprocess.run(["callgrind_annotate", f"--inclusive={'yes' if inclusive else 'no'}", "--threshold=100",
                            path], capture_output=True, text=True, check=True, timeout=CHILD_TIMEOUT)
        for line in r.stdout.splitlines():
            m = row.match(line)
            if m and "=>" not in line and "qyr::" in m.group(2):
                # The function's name without the library it lives in.
                name = re.sub(r"\s*\[[^\]]*\]$", "", m.group(2).split(":", 1)[-1])
                v = int(m.group(1).replace(",", ""))
                here[name] = max(here.get(name, 0), v) if inclusive else here.get(name, 0) + v
        for name, v in here.items():
            costs[name] = costs.get(name, 0) + v
    return costs


def mode_where(side="ours", top="40"):
    """The runtime's functions by cost per extra task (a short and a long run's difference):
    inclusive and own, the main thread's and the other threads' apart."""
    short, long_ = 20, 120
    runs = [callgrind_files(side, short), callgrind_files(side, long_)]
    res = {}
    try:
        for part, pick in (("main", lambda fs: fs[:1]), ("others", lambda fs: fs[1:])):
            rows = {}
            for inclusive in (True, False):
                a, b = (function_costs(pick(fs), inclusive) for fs in runs)
                for name in set(a) | set(b):
                    rows.setdefault(name, [0.0, 0.0])[0 if inclusive else 1] = (b.get(name, 0) - a.get(name, 0)) / (long_ - short)
            best = sorted(rows.items(), key=lambda kv: -kv[1][0])[:int(top)]
            res[part] = [[round(i), round(o), name[:160]] for name, (i, o) in best]
    finally:
        for fs in runs:
            for path in fs:
                os.unlink(path)
    for part, rows in res.items():
        print(f"-- {part} thread{'s' if part == 'others' else ''}: inclusive, own instructions per extra task", file=sys.stderr)
        for i, o, name in rows:
            print(f"{i:9d} {o:8d}  {name}", file=sys.stderr)
    return res


def mode_instr(*sides):
    """Per extra task: (main thread, the other threads). The other threads' figure holds the
    services' periodic cycles too, which grow with the run's length under valgrind."""
    res = {}
    for side in sides or ("ours", "host"):
        short, long_ = (20, 120) if side != "host" else (50, 250)
        a, b = counted(side, short), counted(side, long_)
        res[side] = [(b[0] - a[0]) / (long_ - short), (b[1] - a[1]) / (long_ - short)]
    return res


# ---- driver -------------------------------------------------------------------------------------

def child(args, pkg=None):
    env = dict(os.environ, PYTHONPATH=pkg) if pkg else None
    r = subprocess.run([sys.executable, os.path.abspath(__file__)] + args, capture_output=True, text=True,
                       timeout=CHILD_TIMEOUT, env=env)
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
    st = child(["stack"])
    print(f"stack of a waiter   ours {st['ours_deepest']:6d} B ({st['ours_pages']} pages)  host "
          f"{st['host_deepest']:6d} B ({st['host_pages']} pages)")
    o, h = child(["import", "ours"]), child(["import", "host"])
    print(f"import RSS          ours {o['mb']:6.1f} MB  threading+logging {h['mb']:6.1f} MB  x{o['mb'] / h['mb']:.2f}")
    if "--no-instr" not in sys.argv:
        i = child(["instr"])
        o, h = sum(i["ours"]), sum(i["host"])
        print(f"instructions/task   ours {o / 1e3:6.1f}k (main thread {i['ours'][0] / 1e3:.1f}k)  host "
              f"{h / 1e3:6.1f}k  x{o / h:.2f}")


def main_compare(pkgs, rounds):
    """Each row's figures of two builds, their fresh interpreters alternating."""
    print(f"load {open('/proc/loadavg').read().split()[:3]}")
    med = statistics.median
    rows = {"create+start+join us": (["startjoin"], lambda o: med(o["ours_us"])),
            "... CPU us": (["startjoin"], lambda o: med(o["ours_cpu_us"])),
            "... / threading.Thread, wall": (["startjoin"], lambda o: ratios(o["ours_us"], o["host_us"])),
            "... / threading.Thread, CPU": (["startjoin"], lambda o: ratios(o["ours_cpu_us"], o["host_cpu_us"])),
            "2,000 in waves ms": (["waves"], lambda o: med(o["ours_ms"])),
            "... / threads, wall": (["waves"], lambda o: ratios(o["ours_ms"], o["host_ms"])),
            "... / threads, CPU": (["waves"], lambda o: ratios(o["ours_cpu_ms"], o["host_cpu_ms"])),
            "RSS per live task, 1,000 kB": (["live", "1000", "ours"], lambda o: o["kb_per"]),
            "RSS per live task, 10,000 kB": (["live", "10000", "ours"], lambda o: o["kb_per"]),
            "import RSS MB": (["import", "ours"], lambda o: o["mb"])}
    seen = {}
    for r in range(rounds):
        for pkg in (pkgs if r % 2 == 0 else pkgs[::-1]):
            side = pkgs.index(pkg)
            got = {}
            for name, (args, value) in rows.items():
                k = tuple(args)
                if k not in got:
                    got[k] = child(args, pkg)
                seen.setdefault(name, ([], []))[side].append(value(got[k]))
    print(f"{'row':32} {'A':>10} {'B':>10}  B/A   (medians of {rounds} rounds; A {pkgs[0]}, B {pkgs[1]})")
    for name, (a, b) in seen.items():
        ma, mb = statistics.median(a), statistics.median(b)
        print(f"{name:32} {ma:10.2f} {mb:10.2f}  {mb / ma:.2f}")


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("--"):
        return main_all()
    if args[0] == "imports":
        return main_imports(int(args[1]) if len(args) > 1 else 9)
    if args[0] == "compare":
        return main_compare(args[1:3], int(args[3]) if len(args) > 3 else 3)
    modes = {"startjoin": mode_startjoin, "waves": mode_waves, "live": lambda n, s: mode_live(int(n), s), "stack": mode_stack,
             "import": mode_import, "instr": mode_instr, "instr-child": instr_child, "where": mode_where}
    out = modes[args[0]](*args[1:])
    sys.stdout.write("\n" + json.dumps(out) + "\n")
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
