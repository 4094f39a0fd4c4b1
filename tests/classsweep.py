"""Sweeps over every bound class of every built runtime module, each run in a fresh
interpreter, so that a crash fails the calling test instead of ending the run.

A sweep's code runs after PRELUDE, which gives it `runtime_modules()`: every extension
module of the built package, imported, in name order; and `bound_classes()`: every pybind11
class of those modules, once each.
"""

import os
import subprocess
import sys
import textwrap

PRELUDE = """\
import importlib, os, sys
import qyrbelrte


MADE_AT_FIRST_USE = {"qyrbelrte._qrte._raz.fwssys.fwcore.base.shapeverifier": ("_CallableSignature",),
                     "qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers": ("_EFwErrorCode",),
                     "qyrbelrte._qrte._raz.fwtdb.corewordingkey": ("_ECoreWordingKey",)}


def runtime_modules():
    root = sys.argv[1]
    names = []
    for dp, _, files in os.walk(os.path.join(root, "qyrbelrte")):
        for f in files:
            if f.endswith(".so") and "cpython" in f:
                rel = os.path.relpath(os.path.join(dp, f.split(".")[0]), root)
                names.append(rel.replace(os.sep, "."))
    for name in sorted(names):
        module = importlib.import_module(name)
        # A class made at its first use: read here, so that the sweeps find it in the module.
        for attr in MADE_AT_FIRST_USE.get(name, ()):
            getattr(module, attr)
        yield module


def bound_classes():
    seen = set()
    for module in runtime_modules():
        for cls in list(vars(module).values()):
            if isinstance(cls, type) and type(cls).__name__ == "pybind11_type" and cls not in seen:
                seen.add(cls)
                yield cls
"""


def package_root():
    """The entry of sys.path that holds the built package."""
    return next(p for p in sys.path if os.path.isdir(os.path.join(p, "qyrbelrte")) and
                any(f.endswith(".so") for _, _, fs in os.walk(os.path.join(p, "qyrbelrte")) for f in fs))


def run_sweep(code, timeout):
    """Runs PRELUDE + code in a fresh interpreter; answers its stdout (asserting exit 0)."""
    r = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code), package_root()],
                       capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr[-3000:]
    return r.stdout
