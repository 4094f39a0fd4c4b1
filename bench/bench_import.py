"""Import time of the package and of a few runtime modules, each in a fresh interpreter.

Prints the median of `-X importtime`'s cumulative figures (microseconds) over the
runtime's own top-level imports; asserts nothing about speed.
"""

import os
import statistics
import subprocess
import sys

from benchkit import Row, best, require

RUNS = 15
TARGETS = [
    "qyrbelrte",
    "_raz.fwssys.fwerrh.corefaultnumbers",
    "_raz.fwtdb.corewordingkey",
    "_raz.fwssys.fwcore.types.sharedkindsplus",
]
OWN_ROOTS = ("qyrbelrte", "_raz", "_rfwa", "_rfwg", "_rfwpia")


def import_time(target):
    """Microseconds of one run that imports the package and then `target`: the sum of the
    cumulative figures of the runtime's own top-level imports."""
    code = "import qyrbelrte" if target == "qyrbelrte" else f"import qyrbelrte, {target}"
    # -S: the site module of some interpreters imports half the standard library first,
    # which would hide what the package itself pulls in.
    res = subprocess.run([sys.executable, "-S", "-X", "importtime", "-c", code], env=dict(os.environ),
                         capture_output=True, text=True, timeout=60, check=True)
    total = 0
    for line in res.stderr.splitlines():
        fields = line.removeprefix("import time:").split("|")
        if len(fields) != 3 or not fields[1].strip().isdigit():
            continue
        name = fields[2]
        if not name.startswith("  ") and name.strip().startswith(OWN_ROOTS):
            total += int(fields[1])
    return total


# What the gate loads (its own module and the task manager behind it).
GATE_IMPORTS = ["qyrbelrte", "qyrbelrte._qrteg._rfwg.gatecore", "_raz.fwssys.fwcore.ipc.tsk.jobrostercore"]
IMPORT_AIM_MS = 150.0


def wall_import_ms(modules):
    """Wall milliseconds of importing `modules` in a fresh interpreter (timed inside it)."""
    code = ("import time; t0 = time.perf_counter(); import " + ", ".join(modules) +
            "; print((time.perf_counter() - t0) * 1e3)")
    res = subprocess.run([sys.executable, "-S", "-c", code], capture_output=True, text=True, timeout=120, check=True)
    return float(res.stdout.strip())


# ---- rows of the benchmark table (bench/run.py) ------------------------------------------

def row_import_gate():
    return Row("ms", best(lambda: wall_import_ms(GATE_IMPORTS)), IMPORT_AIM_MS, "aim")


# A fresh interpreter that starts a framework through the gate with the default runtime
# policy, lets it idle, stops and joins it; {mark} runs while the framework idles.
FRAMEWORK = """
import time
from types import SimpleNamespace
import qyrbelrte
from _rfwg import gatecore as gc

def gate(key):
    return gc._HMAIF(SimpleNamespace(_hpK=gc._EApiRequestKey[key], _hpA=(), _hpA2={{}}, _hpA3=None))

t0 = time.perf_counter()
assert gate("eStartQyrFW") is True
t1 = time.perf_counter()
{mark}
t2 = time.perf_counter()
assert gate("eStopQyrFW") is True and gate("eJoinQyrFW") is True
t3 = time.perf_counter()
print((t1 - t0) * 1e3, (t3 - t2) * 1e3)
"""


def framework_run(mark="pass"):
    """One framework's start and stop+join in a fresh interpreter: (start ms, stop+join ms,
    what `mark` printed before)."""
    res = subprocess.run([sys.executable, "-S", "-c", FRAMEWORK.format(mark=mark)], capture_output=True,
                         text=True, timeout=120, check=True)
    *before, last = res.stdout.strip().splitlines()
    start, stop = map(float, last.split())
    return start, stop, before


def row_start_stop():
    require("gatecore", "_HMAIF")
    runs = [framework_run()[:2] for _ in range(5)]
    best_start, best_stop = min(r[0] for r in runs), min(r[1] for r in runs)
    return Row("ms", min(sum(r) for r in runs), None, "wall time, no host counterpart",
               note=f"start {best_start:.1f} ms, stop+join {best_stop:.1f} ms")


# The same run with the package's and the gate's import inside the timing.
FRAMEWORK_WITH_IMPORT = "import time\nT0 = time.perf_counter()\n" + FRAMEWORK.split("import time\n", 1)[1].replace(
    "print((t1 - t0) * 1e3, (t3 - t2) * 1e3)", "print((t3 - T0) * 1e3)")


def row_start_stop_with_import():
    require("gatecore", "_HMAIF")

    def run():
        res = subprocess.run([sys.executable, "-S", "-c", FRAMEWORK_WITH_IMPORT.format(mark="pass")],
                             capture_output=True, text=True, timeout=120, check=True)
        return float(res.stdout.strip().splitlines()[-1])

    return Row("ms", min(run() for _ in range(5)), None, "wall time: import, start, stop, join")


def main():
    print(f"median of {RUNS} fresh interpreters (python -S -X importtime), microseconds")
    print(f"{'import qyrbelrte, then':44s} {'total':>11s}")
    for target in TARGETS:
        median = statistics.median(import_time(target) for _ in range(RUNS))
        print(f"{target:44s} {median:11.0f}")


if __name__ == "__main__":
    main()
