import importlib
import os
import subprocess
import sys

import pytest


@pytest.mark.parametrize("rest", [
    "fwssys.fwerrh.corefaultnumbers",
    "fwssys.fwcore.types.sharedkinds",
    "fwssys.fwcore.types.sharedkindsplus",
])
def test_alias_roots_share_module_objects(rest):
    import qyrbelrte  # noqa: F401
    long = importlib.import_module("qyrbelrte._qrte._raz." + rest)
    short = importlib.import_module("_raz." + rest)
    assert short is long
    assert sys.modules["_raz." + rest] is long


def test_alias_first_then_long_name_in_a_fresh_interpreter():
    code = ("import qyrbelrte\n"
            "import _raz.fwssys.fwcore.types.sharedkindsplus as short\n"
            "import qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus as long\n"
            "from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd\n"
            "from qyrbelrte._qrte._raz.fwssys.fwcore.types import sharedkinds\n"
            "assert short is long and _EDepInjCmd is sharedkinds._EDepInjCmd\n"
            "import _rfwg, _raz.fwssys.fwcore\n"  # packages, first imported by their alias
            "for m in (short, sharedkinds, _rfwg, _raz.fwssys.fwcore):\n"
            "    assert m.__spec__.name == m.__name__ and type(m.__spec__.loader).__name__ != '_AliasLoader', m\n"
            "    assert m.__spec__.submodule_search_locations == getattr(m, '__path__', None), m\n")
    # -W error: the texts of the protocol's names match the names the runtime uses.
    subprocess.run([sys.executable, "-W", "error", "-c", code], check=True, timeout=60,
                   env=dict(os.environ))


@pytest.mark.parametrize("name", ["_raz.nosuchmodule", "_raz.fwssys.nosuchpackage.mod", "_rfwa.nosuchmodule",
                                  "_raz.fwssys.fwcore.types.sharedkinds.child"])  # the last one under a module
def test_missing_alias_names_are_not_found(name):
    import qyrbelrte  # noqa: F401
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module(name)
    assert name not in sys.modules


def test_package_import_leaves_importlib_abc_out():
    # The alias finder is a plain class: importlib.abc alone cost most of the package's import;
    # it uses the host's import machinery itself, without importlib's modules (and contextlib).
    # -S: some interpreters' site module imports them on its own.
    code = ("import sys, qyrbelrte, _raz.fwssys.fwcore.types.sharedkinds\n"
            "loaded = [m for m in ('importlib.abc', 'importlib.util', 'contextlib') if m in sys.modules]\n"
            "assert not loaded, loaded\n")
    subprocess.run([sys.executable, "-S", "-c", code], check=True, timeout=60, env=dict(os.environ))


def _RuntimeExtensionModules():
    import qyrbelrte
    root = os.path.dirname(qyrbelrte.__file__)
    names = []
    for dirpath, _, files in os.walk(root):
        for f in files:
            if f.endswith(".so") and not f.startswith("lib"):
                rel = os.path.relpath(os.path.join(dirpath, f.split(".")[0]), os.path.dirname(root))
                names.append(rel.replace(os.sep, "."))
    return sorted(names)


def test_classes_are_found_under_the_module_they_name():
    # Pickling finds a class through its __module__ and __qualname__: each class that the
    # runtime's modules offer must be reachable there, whichever module re-exports it.
    names = _RuntimeExtensionModules()
    assert "qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers" in names
    for name in names:
        module = importlib.import_module(name)
        for attr in vars(module).values():
            if not isinstance(attr, type):
                continue
            found = sys.modules.get(attr.__module__)
            for part in attr.__qualname__.split("."):
                found = getattr(found, part, None)
            assert found is attr, (name, attr.__qualname__, attr.__module__)


def test_modules_keep_no_entry_of_their_loading_and_name_their_functions():
    # While a module binds, it answers `__module__` with its name (what pybind11 would read
    # from `__name__`): the entry is gone afterwards, and its functions name their module.
    import types
    names = _RuntimeExtensionModules()
    for name in names:
        module = importlib.import_module(name)
        assert "__module__" not in vars(module), name
        for attr in vars(module).values():
            if isinstance(attr, types.BuiltinFunctionType) and type(getattr(attr, "__self__", None)) is not types.ModuleType:
                assert attr.__module__ in names, (name, attr, attr.__module__)


def _RecordFields(record):
    if record is None:
        return None
    loader = record.loader
    return (record.name, type(loader).__name__, getattr(loader, "name", None), getattr(loader, "path", None),
            record.origin, record.submodule_search_locations, record.cached, record.has_location, record.parent)


def test_every_module_of_a_start_has_the_import_record_the_host_finder_gives():
    # The package finds its own modules from directory listings: each one a start loads, and
    # each module of the tree, has the import record the host's path finder would have given it.
    code = ("import sys, os, qyrbelrte\n"
            "from _frozen_importlib_external import PathFinder\n"
            "sys.path.insert(0, " + repr(os.path.dirname(os.path.abspath(__file__))) + ")\n"
            "from test_build_smoke import _RecordFields, _RuntimeExtensionModules\n"
            "from types import SimpleNamespace\n"
            "from _rfwg import gatecore as gc\n"
            "def gate(key):\n"
            "    return gc._HMAIF(SimpleNamespace(_hpK=gc._EApiRequestKey[key], _hpA=(), _hpA2={}, _hpA3=None))\n"
            "assert gate('eStartQyrFW') is True\n"
            "assert gate('eStopQyrFW') is True and gate('eJoinQyrFW') is True\n"
            "for name in _RuntimeExtensionModules():\n"
            "    __import__(name)\n"
            "[finder] = [f for f in sys.meta_path if type(f).__name__ == '_TreeFinder']\n"
            "names = [n for n in sys.modules if n.startswith('qyrbelrte.')]\n"
            "assert len(names) > 100, names\n"
            "for name in sorted(names):\n"
            "    path = sys.modules[name.rpartition('.')[0]].__path__\n"
            "    ours, host = finder.find_spec(name, path), PathFinder.find_spec(name, path)\n"
            "    assert _RecordFields(ours) == _RecordFields(host), (name, ours, host)\n")
    subprocess.run([sys.executable, "-c", code], check=True, timeout=120, env=dict(os.environ))


_LAYOUT = {
    "pkg/__init__.py": "",
    "pkg/mod.py": "",
    "pkg/ext.cpython-311-x86_64-linux-gnu.so": "",
    "pkg/both.py": "",
    "pkg/both/__init__.py": "",
    "pkg/portion/keep.txt": "",
    "pkg/coded.pyc": "",
    "pkg/twice.py": "",
    "pkg/twice.so": "",
}


@pytest.mark.parametrize("tail,ours", [
    ("mod", True),  # a source module
    ("ext", True),  # an extension module
    ("both", True),  # a package directory comes before a module of its name
    ("coded", True),  # bytecode alone
    ("twice", True),  # the extension suffixes before the source one
    ("portion", False),  # a directory without an initialiser: left to the host
    ("missing", False),
    ("later", True),  # a module written after the directory was listed
])
def test_the_package_finder_answers_as_the_host_finder(tmp_path, tail, ours):
    import qyrbelrte
    from _frozen_importlib_external import PathFinder
    for rel, text in _LAYOUT.items():
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text(text)
    finder = qyrbelrte._TreeFinder(str(tmp_path))
    path = [str(tmp_path / "pkg")]
    assert finder.find_spec("qyrbelrte.pkg.mod", path) is not None  # the directory is listed now
    if tail == "later":
        (tmp_path / "pkg" / "later.py").write_text("")
        os.utime(tmp_path / "pkg", (1, 1))  # a new time of change, whatever the clock's step
    name = "qyrbelrte.pkg." + tail
    found = finder.find_spec(name, path)
    assert (found is not None) == ours
    if ours:
        assert _RecordFields(found) == _RecordFields(PathFinder.find_spec(name, path))
    # Names outside the package, or search paths outside its directory, are not its own.
    assert finder.find_spec("other.pkg." + tail, path) is None
    assert finder.find_spec(name, [str(tmp_path.parent)]) is None
    assert finder.find_spec(name, path + path) is None
