"""What a message costs in instructions and in cache misses, counted by cachegrind (valgrind's
cache simulator: deterministic, where wall times on a shared machine spread by a third).

    python3 bench/footprint.py pipeline     per item of the pipeline (two hops)
    python3 bench/footprint.py rtt          per round trip of two message-only tasks
    python3 bench/footprint.py oneway       per one-way message of one pair (a run task sending
                                            bursts of 100, a message-only task taking them)
    python3 bench/footprint.py bcast [--receivers N]
                                            per delivered message of broadcasts from one task to
                                            N message-only tasks (16), against a loop of
                                            `queue.Queue.put` into N queues drained by N threads
    ... [--i1 KB]                           the simulated first-level instruction cache (32)
    ... [--by-file N]                       also the runtime's N source files (inlined code by
                                            the header it comes from) with the most misses

The runtime's figures beside two threads on `queue.Queue` doing the same. Each figure is the
difference of a short and a long run in one process each, divided by the extra items, so the
start, the imports and the warm-up cancel. The first-level caches are 8-way with 64-byte
lines; the last level is the host's. A hop whose code does not fit the first-level instruction
cache fetches it again at every hop: its misses there, beside its instructions, measure a
change on the hop. The shapes are those of `msgbench.py pipeline` and `rtt 0`; run with the
package on PYTHONPATH, as the other benchmarks.
"""

import os
import re
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
N_WORKERS = 4
EVENTS = ("Ir", "I1mr", "ILmr", "Dr", "D1mr", "DLmr", "Dw", "D1mw", "DLmw")
# (short, long) runs and the extra items between them, per mode and side.
RUNS = {
    ("pipeline", "ours"): (("2000", "1"), ("2000", "3"), 4000),
    ("pipeline", "host"): (("2000", "1"), ("2000", "3"), 4000),
    ("rtt", "ours"): (("1000",), ("3000",), 2000),
    ("rtt", "host"): (("1000",), ("3000",), 2000),
    ("oneway", "ours"): (("2000",), ("6000",), 4000),
    ("oneway", "host"): (("2000",), ("6000",), 4000),
}
CHILD_TIMEOUT = 1800
# Broadcasts of the short and the long run, by the receivers' count.
BCAST_RUNS = {16: (40, 120), 256: (6, 18), 1024: (2, 6)}


def bcast_runs(receivers):
    return BCAST_RUNS.get(receivers) or (max(2, 640 // receivers), 3 * max(2, 640 // receivers))


def ours_pipeline(n, runs):
    sys.path.insert(0, HERE)
    import msgbench as M
    req, K, Task, CONTINUE, STOP = M.start_framework()
    pipe = M.Pipeline(req, K, Task, CONTINUE, STOP, N_WORKERS)
    for _ in range(runs):
        pipe.once(n)
    M.stop_framework(req, K)


def host_pipeline(n, runs):
    sys.path.insert(0, HERE)
    import msgbench as M
    for _ in range(runs):
        M.host_pipeline(n, N_WORKERS)


def ours_rtt(n):
    sys.path.insert(0, HERE)
    import msgbench as M
    req, K, Task, CONTINUE, STOP = M.start_framework()
    M.PingPong(Task, CONTINUE, STOP).once(n)
    M.stop_framework(req, K)


def host_rtt(n):
    import queue
    a, b = queue.Queue(), queue.Queue()

    def echo():
        while True:
            x = a.get()
            if x is None:
                return
            b.put(x)

    th = threading.Thread(target=echo)
    th.start()
    for i in range(n):
        a.put(i)
        b.get()
    a.put(None)
    th.join()


# The one-way messages go in bursts of this many, each taken before the next is sent: a
# receiver that the simulator holds up never finds its queue full (a refused send and its
# retry would count as the message's work).
BURST = 100


def ours_oneway(n):
    sys.path.insert(0, HERE)
    import msgbench as M
    req, K, Task, CONTINUE, STOP = M.start_framework()
    got, taken = [0], threading.Semaphore(0)

    def on(t, m):
        got[0] += 1
        if got[0] % BURST == 0:
            taken.release()
        return CONTINUE

    rcv = Task("rcv", onMessage=on)
    rcv.Start()
    uid = rcv.uid

    def send(t):
        for _ in range(n // BURST):
            for _ in range(BURST):
                assert t.Send(uid, 1)
            taken.acquire()
        return STOP

    snd = Task("snd", run=send)
    snd.Start()
    snd.agent._RcJoin(600.0)
    M.stop_framework(req, K)


def host_oneway(n):
    import queue
    q, taken = queue.Queue(), threading.Semaphore(0)

    def drain():
        for i in range(n):
            q.get()
            if (i + 1) % BURST == 0:
                taken.release()

    th = threading.Thread(target=drain)
    th.start()
    for _ in range(n // BURST):
        for i in range(BURST):
            q.put(i)
        taken.acquire()
    th.join()


def ours_bcast(receivers, m):
    sys.path.insert(0, HERE)
    import msgbench as M
    req, K, Task, CONTINUE, STOP = M.start_framework()
    # Two broadcasts first, each taken by every receiver before the counted ones: the tasks'
    # starts have settled (under valgrind they take long) in both runs alike.
    warm = 2
    left, lock = [receivers * (warm + m)], threading.Lock()
    warmed, done = threading.Event(), threading.Event()

    def on(t, msg):
        with lock:
            left[0] -= 1
            if left[0] == receivers * m:
                warmed.set()
            if left[0] == 0:
                done.set()
        return CONTINUE

    tasks = [Task(f"rcv{i}", onMessage=on) for i in range(receivers)]
    for t in tasks:
        t.Start()

    def cast(t):
        for _ in range(warm):
            assert t.Broadcast(1)
        assert warmed.wait(CHILD_TIMEOUT)
        for _ in range(m):
            assert t.Broadcast(1)
        return STOP

    caster = Task("caster", run=cast)
    caster.Start()
    assert done.wait(CHILD_TIMEOUT)
    caster.agent._RcJoin(600.0)
    M.stop_framework(req, K)


def host_bcast(receivers, m):
    import queue
    qs = [queue.Queue() for _ in range(receivers)]

    def drain(q):
        for _ in range(m):
            q.get()

    ths = [threading.Thread(target=drain, args=(q,)) for q in qs]
    for th in ths:
        th.start()
    for i in range(m):
        for q in qs:
            q.put(i)
    for th in ths:
        th.join()


def child(mode, side, args):
    fn = {("pipeline", "ours"): ours_pipeline, ("pipeline", "host"): host_pipeline,
          ("rtt", "ours"): ours_rtt, ("rtt", "host"): host_rtt,
          ("oneway", "ours"): ours_oneway, ("oneway", "host"): host_oneway,
          ("bcast", "ours"): ours_bcast, ("bcast", "host"): host_bcast}[(mode, side)]
    fn(*(int(a) for a in args))
    sys.stdout.flush()
    os._exit(0)


def summary(path):
    with open(path) as f:
        for line in f:
            if line.startswith("summary:"):
                return dict(zip(EVENTS, (int(v) for v in line.split()[1:])))
    raise RuntimeError(f"{path}: no summary line")


def by_file(path):
    """{source file: [instructions, L1i misses]} of one cachegrind output, functions summed by
    the file their code comes from (the host's own code without symbols as `???`)."""
    out = subprocess.run(["cg_annotate", "--auto=no", "--threshold=0", "--show=Ir,I1mr", path],
                         capture_output=True, text=True, check=True).stdout
    files = {}
    row = re.compile(r"\s*([\d,]+)\s+\([^)]*\)\s+([\d,]+)\s+\([^)]*\)\s+(\S.*)$")
    for line in out.splitlines():
        m = row.match(line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        name = m.group(3).split(":", 1)[0].rsplit("/", 1)[-1]
        acc = files.setdefault(name, [0, 0])
        acc[0] += int(m.group(1).replace(",", ""))
        acc[1] += int(m.group(2).replace(",", ""))
    return files


def main():
    args = sys.argv[1:]
    if args and args[0] == "--child":
        child(args[1], args[2], args[3:])
    mode = args[0] if args else "pipeline"
    if mode not in ("pipeline", "rtt", "oneway", "bcast"):
        sys.exit(__doc__)
    receivers = int(args[args.index("--receivers") + 1]) if "--receivers" in args else 16
    if mode == "bcast":
        m1, m2 = bcast_runs(receivers)
        for side in ("ours", "host"):
            RUNS[(mode, side)] = ((str(receivers), str(m1)), (str(receivers), str(m2)), (m2 - m1) * receivers)
    i1 = int(args[args.index("--i1") + 1]) if "--i1" in args else 32
    top = int(args[args.index("--by-file") + 1]) if "--by-file" in args else 0
    import tempfile
    with tempfile.TemporaryDirectory(prefix="qyr-footprint-") as tmp:
        procs = {}
        for side in ("ours", "host"):
            short, long_, _ = RUNS[(mode, side)]
            for which, run_args in (("short", short), ("long", long_)):
                out = os.path.join(tmp, f"{side}.{which}")
                cmd = ["valgrind", "--tool=cachegrind", "--cache-sim=yes", f"--I1={i1 * 1024},8,64",
                       f"--max-threads={max(500, 2 * receivers + 100)}",
                       "--D1=32768,8,64", f"--cachegrind-out-file={out}", sys.executable, os.path.abspath(__file__),
                       "--child", mode, side, *run_args]
                procs[(side, which)] = (subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE), out)
        failed = []
        for key, (p, _) in procs.items():
            try:
                _, err = p.communicate(timeout=CHILD_TIMEOUT)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                failed.append(f"{key}: timed out")
                continue
            if p.returncode != 0:
                failed.append(f"{key}: exit {p.returncode}: {err.decode(errors='replace')[-2000:]}")
        if failed:
            sys.exit("\n".join(failed))
        unit = {"pipeline": "item (two hops)", "rtt": "round trip", "oneway": "message",
                "bcast": f"delivered message, {receivers} receivers"}[mode]
        print(f"{mode}, per {unit}, first-level instruction cache {i1} kB:")
        print("%-6s %10s %9s %9s %9s %9s" % ("", "instr", "L1i miss", "L1d miss", "LL miss", "data refs"))
        for side in ("ours", "host"):
            extra = RUNS[(mode, side)][2]
            a, b = summary(procs[(side, "short")][1]), summary(procs[(side, "long")][1])
            d = {k: (b[k] - a[k]) / extra for k in EVENTS}
            print("%-6s %10.0f %9.0f %9.0f %9.1f %9.0f" % (side, d["Ir"], d["I1mr"], d["D1mr"] + d["D1mw"],
                                                          d["ILmr"] + d["DLmr"] + d["DLmw"], d["Dr"] + d["Dw"]))
        if top:
            extra = RUNS[(mode, "ours")][2]
            a, b = by_file(procs[("ours", "short")][1]), by_file(procs[("ours", "long")][1])
            rows = [((b.get(f, [0, 0])[1] - a.get(f, [0, 0])[1]) / extra,
                     (b.get(f, [0, 0])[0] - a.get(f, [0, 0])[0]) / extra, f) for f in set(a) | set(b)]
            print(f"ours, by source file (per {unit}):")
            print("%9s %10s  %s" % ("L1i miss", "instr", "file"))
            for mr, ir, f in sorted(rows, reverse=True)[:top]:
                print("%9.0f %10.0f  %s" % (mr, ir, f))


if __name__ == "__main__":
    main()
