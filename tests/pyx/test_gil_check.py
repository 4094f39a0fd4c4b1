"""The check that code relying on the GIL holds it: on in the test run (and in the processes
it starts), where a place reached without the GIL ends the process with a line naming it;
off, such a place costs nothing and says nothing."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import qyrbelrte
from qyrbelrte._qrte._raz.fwssys.fwcore.types import _pyxprobe as P

PKG_ROOT = str(Path(qyrbelrte.__file__).resolve().parents[1])
SCRIPT = ("import qyrbelrte\nfrom qyrbelrte._qrte._raz.fwssys.fwcore.types import _pyxprobe as P\n"
          "print(P.GilCheckOn(), flush=True)\nP.AssertGilWithoutGil()\nprint('passed', flush=True)\n")


def test_the_check_is_on_in_the_test_run():
    assert os.environ["QYR_GIL_CHECK"] == "1" and P.GilCheckOn() is True
    assert P.HoldsGil() is True


@pytest.mark.parametrize("switch, rc, out, line", [
    ("1", -6, ["True"], True),
    ("0", 0, ["False", "passed"], False),
], ids=["on", "off"])
def test_a_place_reached_without_the_gil(switch, rc, out, line):
    proc = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=PKG_ROOT, PYTHONSAFEPATH="1", QYR_GIL_CHECK=switch))
    assert (proc.returncode, proc.stdout.split()) == (rc, out), proc.stderr[-3000:]
    named = [ln for ln in proc.stderr.splitlines() if ln.startswith("FTL: the GIL is not held at ")]
    assert bool(named) is line, proc.stderr[-3000:]
    assert not line or ("_pyxprobe_py.cpp:" in named[0] and "thread " in named[0])
