"""The message rows of `msgbench.py` for several built packages, under the same load.

    python3 bench/compare_messages.py [--rounds N] [--modes m1,m2] NAME=PKG [NAME=PKG ...]

Each round runs every mode once per package, the packages in turn (a fresh interpreter each,
`PYTHONPATH=PKG`), so that they meet the same load; within a run the runtime's figure and its
peers' (`threading` + `queue.Queue`, `pykka`) come from alternating rounds in one process
(`msgbench.py`). Prints, per mode and package, the best wall time and its CPU of each side over
the rounds, and the runtime's ratio to each peer. Modes: pipeline, stages, kv, rtt, oneway.
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MODES = {"pipeline": ("pipeline",), "stages": ("stages",), "kv": ("kv",), "rtt": ("rtt", "0"),
         "oneway": ("oneway", "1")}
UNITS = {"pipeline": "ms", "stages": "ms", "kv": "ms", "rtt": "us", "oneway": "msg/s"}


def run(pkg, mode):
    env = dict(os.environ, PYTHONPATH=pkg, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1")
    p = subprocess.run([sys.executable, os.path.join(HERE, "msgbench.py"), *MODES[mode]], env=env,
                       capture_output=True, text=True, timeout=1800)
    lines = p.stdout.strip().splitlines()
    if p.returncode != 0 or not lines:
        raise RuntimeError(f"{mode} with {pkg}: {(p.stderr.strip().splitlines() or ['no output'])[-1]}")
    return json.loads(lines[-1])


def main():
    args = sys.argv[1:]
    rounds, modes = 3, list(MODES)
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    if "--modes" in args:
        i = args.index("--modes")
        modes = args[i + 1].split(",")
        del args[i:i + 2]
    pkgs = [a.split("=", 1) for a in args]
    best = {}
    for r in range(rounds):
        for mode in modes:
            order = pkgs if r % 2 == 0 else list(reversed(pkgs))
            for name, pkg in order:
                out = run(pkg, mode)
                higher = mode == "oneway"
                for side in ("ours", "host", "pykka"):
                    if out.get(side) is None:
                        continue
                    key = (mode, name, side)
                    cur = best.get(key)
                    better = cur is None or (out[side] > cur[0] if higher else out[side] < cur[0])
                    if better:
                        best[key] = (out[side], out.get(side + "_cpu"))
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"best of {rounds} rounds, load at the end {load}")
    print("%-9s %-10s %-6s %12s %12s %9s %9s" % ("mode", "package", "side", "wall", "cpu", "x host", "x pykka"))
    for mode in modes:
        for name, _ in pkgs:
            for side in ("ours", "host", "pykka"):
                b = best.get((mode, name, side))
                if not b:
                    continue
                wall, cpu = b
                ratios = ["", ""]
                if side == "ours":
                    for j, peer in enumerate(("host", "pykka")):
                        pb = best.get((mode, name, peer))
                        if pb:
                            ratios[j] = "%.2f" % ((pb[0] / wall) if mode == "oneway" else (wall / pb[0]))
                print("%-9s %-10s %-6s %12.1f %12s %9s %9s" % (mode, name, side, wall, "" if cpu is None else "%.1f" % cpu,
                                                               *ratios))
    print("units:", ", ".join(f"{m} {UNITS[m]}" for m in modes), "(cpu: the same unit, the whole process)")


if __name__ == "__main__":
    main()
