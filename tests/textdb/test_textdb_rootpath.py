"""Where the runtime package lies, and whether it runs from a source tree or an installation."""

import os

import pytest

import qyrbelrte
from _raz.fwtdb import corewordingvault
from _raz.fwtdb.corewordingvault import _CoreWordingVault as V

from tdb_support import PKG_DIR


def _engine_file(root):
    d = root / "_qrte" / "_raz" / "fwtdb"
    d.mkdir(parents=True, exist_ok=True)
    return str(d / "corewordingvault.so")


def test_the_built_package():
    assert V._GetQyrbelRootAbsPath() == (str(PKG_DIR / "qyrbelrte"), True)
    assert V._GetQyrbelRootAbsPath()[0] == os.path.dirname(qyrbelrte.__file__)


@pytest.mark.parametrize("parent, installed", [("src", False), ("site-packages", True), ("srcx", True)])
def test_installed_flag_follows_the_parent_directory(tmp_path, monkeypatch, capsys, parent, installed):
    root = tmp_path / parent / "qyrbelrte"
    monkeypatch.setattr(corewordingvault, "__file__", _engine_file(root))
    assert V._GetQyrbelRootAbsPath() == (str(root), installed)
    assert capsys.readouterr().out == ""


def test_path_is_normalised(tmp_path, monkeypatch):
    root = tmp_path / "src" / "qyrbelrte"
    _engine_file(root)
    messy = f"{tmp_path}//src/./qyrbelrte/x/../_qrte/_raz/fwtdb/corewordingvault.so"
    monkeypatch.setattr(corewordingvault, "__file__", messy)
    assert V._GetQyrbelRootAbsPath() == (str(root), False)


def test_missing_root_is_reported_at_each_query(tmp_path, monkeypatch, capsys):
    root = tmp_path / "gone" / "qyrbelrte"
    monkeypatch.setattr(corewordingvault, "__file__", f"{root}/_qrte/_raz/fwtdb/corewordingvault.so")
    assert V._GetQyrbelRootAbsPath() == (None, None)
    assert V._GetQyrbelRootAbsPath() == (None, None)
    assert capsys.readouterr().out == f"Non-existing qyr root path: {root}\n\n" * 2


def test_unexpected_root_name_is_reported(tmp_path, monkeypatch, capsys):
    root = tmp_path / "site" / "other"
    monkeypatch.setattr(corewordingvault, "__file__", _engine_file(root))
    assert V._GetQyrbelRootAbsPath() == (None, None)
    assert capsys.readouterr().out == \
        f"Unexpected path while trying to identify qyr root path: {root}  vs. qyrbelrte\n\n"


@pytest.mark.parametrize("layout, rel_mode", [("src", False), ("site", True), ("missing", False)])
def test_first_look_up_creates_in_the_mode_of_the_layout(run_py, tmp_path, layout, rel_mode):
    """A store created by the first look-up is in release mode only for an installed package;
    release mode shows in what the store answers for an object that is not an identifier."""
    root = tmp_path / layout / "qyrbelrte"
    engine = _engine_file(root) if layout != "missing" else f"{root}/_qrte/_raz/fwtdb/corewordingvault.so"
    out = run_py(f"""
        cv.__file__ = {engine!r}
        print(V.GetText(K.ePreDefinedMethod_ToString))
        db = DB._CreateDB()
        print(db._GetFwText(1.0) == cs._LoadWordingTable()[K.eInvalidText])
    """)
    expected = f"Non-existing qyr root path: {root}\n\n" if layout == "missing" else ""
    expected += ("_ToString\n[FwTDB] Violation against singleton of text DB.\n\n"
                 f"[FwTDB] Invalid fw text id object: float\n\n{rel_mode}\n")
    assert out == expected
