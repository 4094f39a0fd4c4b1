"""The names the built libraries make visible: each module's entry point, and every name a
library of the package leaves undefined is defined where the loader looks for it (the core
library hides all that no other library uses, so a name dropped from its list fails here rather
than at the import, or later at a lookup by name)."""

import importlib.machinery
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import qyrbelrte

PKG = Path(qyrbelrte.__file__).resolve().parent
SUFFIX = importlib.machinery.EXTENSION_SUFFIXES[0]
CORE, BIND = PKG / "libqyrbelcore.so", PKG / "libqyrbelbind.so"

pytestmark = pytest.mark.skipif(not shutil.which("nm") or not shutil.which("readelf"), reason="binutils missing")


def per_file(cmd, files):
    """The output lines of `cmd` run over `files` at once, by file (binutils name each file
    before its lines)."""
    out = subprocess.run(cmd + [str(f) for f in files], capture_output=True, text=True, check=True,
                         timeout=120).stdout
    by, cur = {}, None
    for line in out.splitlines():
        head = re.match(r"^(?:File: )?(/\S+?):?$", line.strip())
        if head and Path(head.group(1)) in files:
            cur = by.setdefault(Path(head.group(1)), [])
        elif cur is not None and line.strip():
            cur.append(line)
    if len(files) == 1 and not by:
        by[files[0]] = out.splitlines()
    return by


def bare(name):
    """The name without its version (`memcpy@GLIBC_2.14`)."""
    return name.split("@")[0]


def defined(files):
    return {f: {bare(ln.split()[-1]) for ln in lines if len(ln.split()) == 3}
            for f, lines in per_file(["nm", "-D", "--defined-only"], files).items()}


def undefined(files):
    """The strong undefined names (weak ones may stay unresolved)."""
    return {f: {bare(ln.split()[-1]) for ln in lines if ln.split()[0] == "U"}
            for f, lines in per_file(["nm", "-D", "--undefined-only"], files).items()}


def needed(files):
    return {f: [m.group(1) for ln in lines if (m := re.search(r"\(NEEDED\).*\[(.+)\]", ln))]
            for f, lines in per_file(["readelf", "-d"], files).items()}


@pytest.fixture(scope="module")
def libs():
    modules = sorted(PKG.rglob("*" + SUFFIX))
    assert modules, "no extension modules in the package"
    return [CORE, BIND] + modules


def host_names():
    """What the interpreter, the system libraries the package's libraries load and the ones
    preloaded into the process (a sanitizer's runtime) define."""
    # ldd runs the loader: without the preloads (the race detector's runtime crashes it).
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    out = subprocess.run(["ldd", str(CORE), str(BIND)], capture_output=True, text=True, check=True,
                         timeout=60, env=env).stdout
    system = {Path(m.group(1)).resolve() for m in re.finditer(r"=> (/\S+)", out)}
    system |= {Path(p).resolve() for p in re.split(r"[\s:]+", os.environ.get("LD_PRELOAD", "")) if p and Path(p).exists()}
    host = [Path(sys.executable).resolve()] + sorted(system)
    names = set()
    for found in defined(host).values():
        names |= found
    return names


def test_every_module_exports_its_entry_point(libs):
    defs = defined(libs)
    missing = [str(m.relative_to(PKG)) for m in libs[2:]
               if "PyInit_" + m.name[: -len(SUFFIX)] not in defs.get(m, set())]
    assert missing == []


def test_every_name_a_library_uses_is_defined_where_it_loads(libs):
    defs, undefs, deps = defined(libs), undefined(libs), needed(libs)
    host = host_names()
    ours = {CORE.name: CORE, BIND.name: BIND}

    def reachable(lib):
        """The package's libraries `lib` loads, and those they load."""
        seen, todo = [], [ours[n] for n in deps.get(lib, []) if n in ours]
        while todo:
            nxt = todo.pop()
            if nxt not in seen:
                seen.append(nxt)
                todo += [ours[n] for n in deps.get(nxt, []) if n in ours]
        return seen

    left = {}
    for lib in libs:
        names = host.union(*(defs[d] for d in reachable(lib)))
        miss = sorted(undefs.get(lib, set()) - names)
        if miss:
            left[str(lib.relative_to(PKG))] = miss[:5]
    assert left == {}


def test_the_modules_reach_the_core_library_through_the_bindings_library(libs):
    """What makes the check above see the links: the shipped modules load the bindings library,
    which loads the core library, and the test-only modules the core library."""
    deps = needed(libs)
    assert CORE.name in deps[BIND]
    for mod in libs[2:]:
        assert BIND.name in deps[mod] or CORE.name in deps[mod], mod
