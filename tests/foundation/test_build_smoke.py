import importlib
import sys


def test_alias_roots_share_module_objects():
    import qyrbelrte  # noqa: F401
    long = importlib.import_module("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers")
    import _raz.fwssys.fwerrh.corefaultnumbers as short
    assert short is long
    assert sys.modules["_raz.fwssys.fwerrh.corefaultnumbers"] is long
