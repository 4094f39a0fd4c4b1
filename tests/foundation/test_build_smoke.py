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
            "assert short is long and _EDepInjCmd is sharedkinds._EDepInjCmd\n")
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
