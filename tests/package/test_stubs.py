"""The type stubs against the built modules (mypy's stubtest): every name, parameter and
default of the stubs as the modules have them, and nothing of the modules' public surface
left out."""

import os
import subprocess
import sys
from pathlib import Path

import qyrbelrte

ROOT = Path(qyrbelrte.__file__).resolve().parents[1]
STUBBED = [
    "qyrbelrte.api",
    "qyrbelrte._qrteg._rfwg.gatecore",
    "qyrbelrte._qrteg._rfwg.gatejobs",
    "qyrbelrte._qrteg._rfwg.gateletters",
    "qyrbelrte._qrte._raz.fwssys.fwmt.api.hookjobenvoy",
    "qyrbelrte._qrte._raz.fwssys.fwmp.forkenvoy",
]


def test_every_stub_has_its_module():
    stubs = sorted(".".join(p.relative_to(ROOT).with_suffix("").parts).removesuffix(".__init__")
                   for p in (ROOT / "qyrbelrte").rglob("*.pyi"))
    assert stubs == sorted(STUBBED) and (ROOT / "qyrbelrte" / "py.typed").is_file()


def test_the_stubs_match_the_built_modules(tmp_path):
    env = dict(os.environ, MYPYPATH=str(ROOT), PYTHONPATH=str(ROOT), PYTHONSAFEPATH="1")
    proc = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--concise", *STUBBED], capture_output=True,
                          text=True, timeout=300, env=env, cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout[-4000:] + proc.stderr[-2000:]
