"""The five example applications on `qyrbelrte.app` (examples/) against the same applications
written on the gate (bench/twins/*_gate.py): the wall time and the CPU of the whole process,
interpreter start included, the two run in turn; and the code lines of each example beside
those of its twins on pykka actors and on threads and queues (bench/twins/*_pykka.py,
*_threads.py; bench/twins/README.md says what each twin does).

    PYTHONPATH=build/pkg python3 bench/bench_apps.py            the table (median of 7 pairs)
    ... bench/bench_apps.py --pairs N                            of N pairs
    PYTHONPATH=build/pkg python3 bench/bench_apps.py --lines    the line counts only

The rows `row_<example>` are rows of bench/run.py. Nothing is asserted.
"""

import functools
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")
TWINS = os.path.join(HERE, "twins")
sys.path.insert(0, TWINS)

from linecount import code_lines  # noqa: E402

# The example, the arguments both versions get: sizes at which the run, not the start, dominates
# (the fan-out's wait for its hung child is the same in both).
APPS = [("kvservice", ["1000"]), ("pipeline", ["10000"]), ("fanout", ["1"]), ("watchdog", ["40"]),
        ("waves", ["20", "100"])]
PAIRS = 7


def lines_of(name):
    """Code lines of the example and of its two twins."""
    return (code_lines(os.path.join(EXAMPLES, f"{name}.py")), code_lines(os.path.join(TWINS, f"{name}_pykka.py")),
            code_lines(os.path.join(TWINS, f"{name}_threads.py")))


def timed(path, args):
    """Wall and CPU seconds of one run of the script; it must succeed."""
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join(p for p in (os.environ.get("PYTHONPATH"), TWINS) if p))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    proc = subprocess.run([sys.executable, path, *args], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, timeout=600)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        raise RuntimeError(f"{path} exited {proc.returncode}: {proc.stderr[-2000:]}")
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def measure(name, args, pairs=PAIRS):
    """Medians of wall and CPU of the example and of its version on the gate, run in turn
    after a warm-up of each."""
    example, gate = os.path.join(EXAMPLES, f"{name}.py"), os.path.join(TWINS, f"{name}_gate.py")
    timed(example, args)
    timed(gate, args)
    runs = [(timed(example, args), timed(gate, args)) for _ in range(pairs)]
    med = statistics.median
    return {"app": med(a[0] for a, _ in runs), "app_cpu": med(a[1] for a, _ in runs),
            "gate": med(g[0] for _, g in runs), "gate_cpu": med(g[1] for _, g in runs),
            "ratio": med(a[0] / g[0] for a, g in runs)}


def row(name, args):
    from benchkit import Row
    r = measure(name, args)
    app, pykka, threads = lines_of(name)
    return Row("s/run", r["app"], r["gate"], "the same application on the gate (whole process, median)",
               note=f"{app} code lines; twins: pykka {pykka}, threads {threads}", cpu=r["app_cpu"],
               host_cpu=r["gate_cpu"], cpu_unit="s")


for _name, _args in APPS:
    globals()[f"row_{_name}"] = functools.partial(row, _name, _args)


def main(argv):
    pairs = int(argv[2]) if argv[1:2] == ["--pairs"] else PAIRS
    if argv[1:] == ["--lines"]:
        print(f"{'example':12s} {'app':>5s} {'pykka':>6s} {'threads':>8s}")
        for name, _ in APPS:
            app, pykka, threads = lines_of(name)
            print(f"{name:12s} {app:5d} {pykka:6d} {threads:8d}")
        return 0
    print(f"load {os.getloadavg()[0]:.1f}; whole processes, median of {pairs} runs each, the two in turn")
    print(f"{'example':12s} {'lines':>5s} {'pykka':>6s} {'threads':>8s} {'app s':>8s} {'gate s':>8s} {'ratio':>6s}"
          f" {'app cpu':>8s} {'gate cpu':>9s}")
    for name, args in APPS:
        app, pykka, threads = lines_of(name)
        r = measure(name, args, pairs)
        print(f"{name:12s} {app:5d} {pykka:6d} {threads:8d} {r['app']:8.3f} {r['gate']:8.3f} {r['ratio']:6.3f}"
              f" {r['app_cpu']:8.3f} {r['gate_cpu']:9.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
