"""Constructors that complete with the instance's Python object (named `_Cls__init`): a
`self` of another class is a TypeError, never a read of memory that is no instance."""

import os
import subprocess
import sys
import textwrap

import pytest

import qyrbelrte  # noqa: F401

# Every such constructor of every module, called with foreign objects as self (and None for
# each argument without a default), in a child process so that a crash fails the test.
_SWEEP = textwrap.dedent(r"""
    import importlib, os, re, sys
    import qyrbelrte
    root = sys.argv[1]
    names = []
    for dp, _, files in os.walk(os.path.join(root, "qyrbelrte")):
        for f in files:
            if f.endswith(".so") and "cpython" in f:
                rel = os.path.relpath(os.path.join(dp, f.split(".")[0]), root)
                names.append(rel.replace(os.sep, "."))
    seen = set()
    for name in sorted(names):
        for cls in list(vars(importlib.import_module(name)).values()):
            if not isinstance(cls, type) or type(cls).__name__ != "pybind11_type" or cls in seen:
                continue
            seen.add(cls)
            init = cls.__dict__.get("__init__")
            if not getattr(init, "__name__", "").endswith("__init"):
                continue
            params = re.search(r"\((.*)\)", cls.__init__.__doc__).group(1).split(", ")[1:]
            args = [None] * sum(" = " not in p for p in params)
            for foreign in (3, [], bytearray(64), object()):
                try:
                    cls.__init__(foreign, *args)
                except TypeError:
                    continue
                print("accepted", cls.__name__, type(foreign).__name__)
            print("wrapped", cls.__name__)
""")


@pytest.mark.timeout(120)
def test_a_foreign_self_is_refused_by_every_completing_constructor():
    root = next(p for p in sys.path if os.path.isdir(os.path.join(p, "qyrbelrte")) and
                any(f.endswith(".so") for _, _, fs in os.walk(os.path.join(p, "qyrbelrte")) for f in fs))
    r = subprocess.run([sys.executable, "-c", _SWEEP, root], capture_output=True, text=True, timeout=100)
    assert r.returncode == 0, r.stderr[-3000:]
    lines = r.stdout.splitlines()
    assert [ln for ln in lines if ln.startswith("accepted")] == []
    wrapped = {ln.split()[1] for ln in lines if ln.startswith("wrapped")}
    assert {"_AbsFwProfile", "_JournalHub", "_CoreJob", "_CoreWorker", "_AbsRunnable", "_AbsFwService",
            "_SSConfigLogging", "_JobRosterCore"} <= wrapped
