"""The package's version and the interpreter it is built for."""

import os
import subprocess
import sys

import pytest

import qyrbelrte
from qyrbelrte._qrteg._rfwg import gatecore as G


def test_the_version_is_the_one_the_gate_answers():
    assert qyrbelrte.__version__ == G._HMAIF(G._ApiRequest(G._EApiRequestKey.eGetQyrbelRteVersion))


# Another interpreter, as the package sees it: the attributes it reads replaced before the import.
@pytest.mark.parametrize("pretend, shown", [
    ("sys.version_info = (3, 12, 1, 'final', 0)", "cpython 3.12"),
    ("sys.version_info = (3, 10, 13, 'final', 0)", "cpython 3.10"),
    ("sys.implementation = types.SimpleNamespace(**{**vars(sys.implementation), 'name': 'pypy'})", "pypy 3.11"),
])
def test_another_interpreter_gets_one_import_error_naming_the_build(pretend, shown):
    code = f"import sys, types\n{pretend}\nimport qyrbelrte\n"
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, PYTHONSAFEPATH="1"))
    assert proc.returncode == 1
    assert proc.stderr.splitlines()[-1] == (f"ImportError: qyrbelrte {qyrbelrte.__version__} is built for CPython 3.11, "
                                            f"not for {shown} ({sys.executable})")
