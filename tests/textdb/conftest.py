"""Fixtures of the text database tests.

The text database keeps one creation status per process, and a failed creation is final,
so every test that changes it runs its scenario in a fresh interpreter (`run_py`).
"""

import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from tdb_support import PKG_DIR, PRELUDE


@pytest.fixture
def run_py():
    """Runs PRELUDE + code in a fresh interpreter; answers its stdout (asserting success)."""

    def run(code, pkg=PKG_DIR, check=True):
        env = dict(os.environ, PYTHONPATH=str(pkg), PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1")
        proc = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], env=env,
                              capture_output=True, text=True, timeout=120)
        if check:
            assert proc.returncode == 0, proc.stderr
        return proc.stdout

    return run


@pytest.fixture
def pkg_copy(tmp_path):
    """A copy of the built package tree, to break on purpose."""
    dst = tmp_path / "site"
    shutil.copytree(PKG_DIR, dst)
    return dst
