"""The runtime under the host's development mode (`-X dev`): its debug allocator overwrites
freed memory, so that a read of an object already freed shows at once (a crash) instead of
by chance. An enumeration's making read an item of a dictionary view after the view was
freed, at the import of the first module that makes one."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import qyrbelrte

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"
PKG_ROOT = str(Path(qyrbelrte.__file__).resolve().parents[1])
VERSION = ("import qyrbelrte\nfrom qyrbelrte._qrteg._rfwg import gatecore as G\n"
           "print(G._HMAIF(G._ApiRequest(G._EApiRequestKey.eGetQyrbelRteVersion)))\n")


@pytest.mark.parametrize("argv, rc, last", [
    (["-c", VERSION], 0, qyrbelrte.__version__),
    ([str(DEMO)], 0, "demo: the run ended without failure"),
    ([str(DEMO), "--fail"], 1, "demo: the run failed: counter: lost track at 4, giving up"),
], ids=["gate", "demo", "demo --fail"])
def test_a_run_in_development_mode(argv, rc, last, tmp_path):
    proc = subprocess.run([sys.executable, "-X", "dev", *argv], capture_output=True, text=True, timeout=180,
                          cwd=tmp_path, env=dict(os.environ, PYTHONPATH=PKG_ROOT, PYTHONSAFEPATH="1", TMPDIR=str(tmp_path)))
    assert (proc.returncode, proc.stdout.splitlines()[-1:]) == (rc, [last]), proc.stderr[-3000:]
