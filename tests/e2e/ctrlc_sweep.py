"""Ctrl+C at every moment of the demo's run: SIGINT to the demo's process group, as a terminal
sends it, at moments from its start on; each run must end with exit code 130 (interrupted) or
0 (over before the interrupt), never by a signal, without hanging, and leave no process of its
group behind. An interrupt that comes while the interpreter itself is still starting,
before the demo's first lines, is the host's to handle (see `startup`).

By hand, from the project's root after a build (PYTHONPATH=build/pkg):

    python3 tests/e2e/ctrlc_sweep.py                 every 0.05 s from 0 to 3 s, two runs each
    python3 tests/e2e/ctrlc_sweep.py 0.4 1.1 --runs 5
    python3 tests/e2e/ctrlc_sweep.py --jobs 4        four runs at once (the moments shift under load)

It prints one line per bad run (with the run's output, so the stack that the harness has a hung
run print is there) and exits 1 when there was one. The suite runs a handful of moments
(test_exit_phases.py).
"""

import argparse
import concurrent.futures
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]
from e2erun import DEMO, Run, demo_folder  # noqa: E402

# A run still going this long after its start hangs: a bound for a hang only, far beyond what
# a run takes on a loaded machine (the demo ends in a few seconds).
END_S = 60


def sweep_moments(fromS_=0.0, toS_=3.0, stepS_=0.05):
    n = int(round((toS_ - fromS_) / stepS_))
    return [round(fromS_ + i * stepS_, 3) for i in range(n + 1)]


def startup(run_):
    """The interrupt came while the interpreter was still starting, before the demo's first
    lines put its handler in place: the host handles it itself (the signal ends the process,
    or the start-up reports the KeyboardInterrupt and exits 1). The demo has said nothing."""
    err = run_.stderr.strip()
    return (not run_.stdout.strip() and run_.rc in (-2, 1) and not run_.leftover
            and (not err or err.endswith("KeyboardInterrupt")))


def interrupt_at(atS_, endS_=END_S):
    """Starts the demo, sends Ctrl+C `atS_` seconds after its start and waits for its end, at
    most `endS_` seconds after its start; answers the run (ended) and what was wrong with it,
    or None."""
    begin = time.monotonic()
    run = Run([str(DEMO)])
    time.sleep(max(0.0, atS_ - (time.monotonic() - begin)))
    try:
        run.Interrupt()
    except ProcessLookupError:
        pass  # over already
    run.Wait(max(0.1, endS_ - (time.monotonic() - begin)))
    folder = demo_folder(run)
    if folder:
        import shutil
        shutil.rmtree(folder, ignore_errors=True)
    if run.hung:
        return run, f"still running {endS_} s after its start"
    if startup(run):
        return run, None
    if run.rc not in (0, 130):
        return run, f"exit {run.rc}" + (" (a signal)" if isinstance(run.rc, int) and run.rc < 0 else "")
    if run.rc == 130 and "demo: interrupted by Ctrl+C" not in run.stdout:
        return run, "exit 130 without the demo's interrupt line"
    if run.leftover:
        return run, "a process of its group outlived it"
    return run, None


def sweep(moments_, runs_=2, jobs_=1, endS_=END_S):
    """Every moment `runs_` times; answers the bad runs as (moment, what, run)."""
    todo = [m for m in moments_ for _ in range(runs_)]
    bad = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs_)) as pool:
        for m, (run, what) in zip(todo, pool.map(lambda m: interrupt_at(m, endS_), todo)):
            if what:
                bad.append((m, what, run))
    return bad


def main(argv_):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("moments", nargs="*", type=float, help="seconds after the start (default: 0 to 3 s by 0.05 s)")
    parser.add_argument("--runs", type=int, default=2, help="runs per moment (default 2)")
    parser.add_argument("--jobs", type=int, default=1, help="runs at once (default 1)")
    args = parser.parse_args(argv_)
    moments = args.moments or sweep_moments()
    bad = sweep(moments, args.runs, args.jobs)
    for m, what, run in bad:
        print(f"--- Ctrl+C at {m} s: {what}\n{run.Report()}\n")
    print(f"Ctrl+C sweep: {len(bad)} bad of {len(moments) * args.runs} runs" +
          (": " + ", ".join(f"{m} s ({what})" for m, what, _ in bad) if bad else ""))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
