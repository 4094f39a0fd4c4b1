"""The module's surface: a text of its own for every public name (help()), mypy --strict clean
on the module and on every example on it, and stubtest clean (the annotations are the stubs)."""

import inspect
import os
import subprocess
import sys
from pathlib import Path

import pytest

import qyrbelrte
import qyrbelrte.app as app

PKG_ROOT = Path(qyrbelrte.__file__).resolve().parents[1]
EXAMPLES = sorted(p for p in (Path(__file__).resolve().parents[2] / "examples").glob("*.py")
                  if "qyrbelrte.app" in p.read_text(encoding="utf-8"))


def public_members():
    """(where, member) of every public name of the module and of its classes' public members."""
    found = []
    for name in app.__all__:
        member = getattr(app, name)
        if isinstance(member, type):
            found.append((name, member))
            found += [(f"{name}.{attr}", value) for attr, value in vars(member).items()
                      if not attr.startswith("_") and (callable(value) or isinstance(value, property))]
        elif callable(member) and not hasattr(member, "__origin__"):
            found.append((name, member))
    return found


@pytest.mark.parametrize("where, member", public_members(), ids=[w for w, _ in public_members()])
def test_every_public_name_has_a_text(where, member):
    assert inspect.getdoc(member), where


def test_the_examples_are_found():
    assert {p.name for p in EXAMPLES} >= {"kvservice.py", "pipeline.py", "fanout.py", "watchdog.py", "waves.py"}


def test_mypy_strict_is_clean_on_the_module_and_the_examples(tmp_path):
    # The package's other modules are read as an installed package's are: their own errors are
    # not the application's.
    proc = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--follow-imports=silent", "--cache-dir",
                           str(tmp_path), "qyrbelrte/app.py", *map(str, EXAMPLES)], capture_output=True, text=True,
                          timeout=600, cwd=PKG_ROOT)
    assert proc.returncode == 0, proc.stdout[-4000:] + proc.stderr[-2000:]


def test_stubtest_is_clean_on_the_module(tmp_path):
    env = dict(os.environ, MYPYPATH=str(PKG_ROOT), PYTHONPATH=str(PKG_ROOT), PYTHONSAFEPATH="1")
    proc = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--concise", "qyrbelrte.app"], capture_output=True,
                          text=True, timeout=600, env=env, cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout[-4000:] + proc.stderr[-2000:]
