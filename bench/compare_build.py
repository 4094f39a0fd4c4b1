"""Compile CPU time of two built trees, compared under the same load.

    python3 bench/compare_build.py BUILD_A BUILD_B [WORKERS]

BUILD_A and BUILD_B are build directories of two source trees, each built once (`make
build BUILD=...`, so that the precompiled headers exist). Every compile step that the tree's
build ran (its object file exists) is run again without the compiler cache, the two trees'
steps for the same source back to back (in alternating order), WORKERS pairs at a time, so
that both trees see the same load. Prints the user+sys CPU seconds of each tree: in total,
for the binding files and for the rest. On a shared machine this is the figure to compare;
the wall time and the CPU time of separate clean builds follow the load too much.
"""

import json
import os
import re
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor


def steps(build):
    """{source path relative to its tree: (command, directory)} of the steps the build ran."""
    src = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", open(os.path.join(build, "CMakeCache.txt")).read(),
                    re.M).group(1)
    out = {}
    for e in json.load(open(os.path.join(build, "compile_commands.json"))):
        obj = re.search(r" -o (\S+)", e["command"]).group(1)
        if not os.path.exists(os.path.join(e["directory"], obj)):
            continue  # not part of this tree's build (a test-only module)
        root = build if e["file"].startswith(os.path.abspath(build)) else src
        cmd = e["command"].replace("/usr/bin/ccache ", "").replace("env CCACHE_SLOPPINESS=pch_defines,time_macros ", "")
        out[os.path.relpath(e["file"], root)] = (cmd, e["directory"])
    return out


def cpu_seconds(cmd, directory):
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S", "sh", "-c", cmd], cwd=directory, capture_output=True,
                       text=True)
    if r.returncode != 0:
        sys.exit(f"failed: {cmd[-160:]}\n{r.stderr[-2000:]}")
    user, system = r.stderr.strip().split("\n")[-1].split()
    return float(user) + float(system)


def main():
    trees = [steps(sys.argv[1]), steps(sys.argv[2])]
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    totals = [{"bindings": 0.0, "rest": 0.0}, {"bindings": 0.0, "rest": 0.0}]
    lock = threading.Lock()

    def pair(item):
        n, key = item
        order = (1, 0) if n % 2 else (0, 1)
        for t in order:
            if key in trees[t]:
                c = cpu_seconds(*trees[t][key])
                with lock:
                    totals[t]["bindings" if key.endswith("_py.cpp") else "rest"] += c

    keys = set(trees[0]) | set(trees[1])
    pch = sorted(k for k in keys if "cmake_pch" in k)  # the objects need them first
    with ThreadPoolExecutor(workers) as ex:
        list(ex.map(pair, enumerate(pch)))
        list(ex.map(pair, enumerate(sorted(keys - set(pch)))))
    for name, t in zip(sys.argv[1:3], totals):
        print(f"{name}: {sum(t.values()):.0f} s CPU (bindings {t['bindings']:.0f} s, rest {t['rest']:.0f} s)")


if __name__ == "__main__":
    main()
