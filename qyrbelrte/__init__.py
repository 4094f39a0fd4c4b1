"""qyrbelrte: the runtime of the framework.

The runtime's modules import each other through short roots: ``_raz``, ``_rfwa``
and ``_rfwg`` stand for ``qyrbelrte._qrte._raz``, ``qyrbelrte._qrtea._rfwa`` and
``qyrbelrte._qrteg._rfwg``; ``_rfwpia`` is the root of the second logging
interface. An alias name and its long name always give the same module object,
whichever of the two is imported first.
"""

import sys

# The host's import machinery itself (always loaded): `importlib` and `importlib.util` would
# load `contextlib` and their own parts, a few milliseconds of every start, for three calls.
import _frozen_importlib as _bootstrap

__all__ = []

_ROOTS = {
    "_raz": "qyrbelrte._qrte._raz",
    "_rfwa": "qyrbelrte._qrtea._rfwa",
    "_rfwg": "qyrbelrte._qrteg._rfwg",
    "_rfwpia": "qyrbelrte._rfwpia",
}


def _LongName(name):
    root, dot, rest = name.partition(".")
    target = _ROOTS.get(root)
    if target is None:
        return None
    return target + dot + rest


def _ImportModule(name):
    """`importlib.import_module` of an absolute name."""
    return _bootstrap._gcd_import(name)


def _FindSpec(fullname):
    """`importlib.util.find_spec` of an absolute name: the parent package is imported."""
    if fullname in sys.modules:
        module = sys.modules[fullname]
        if module is None:
            return None
        try:
            modSpec = module.__spec__
        except AttributeError:
            raise ValueError(f"{fullname}.__spec__ is not set") from None
        if modSpec is None:
            raise ValueError(f"{fullname}.__spec__ is None")
        return modSpec
    parentName = fullname.rpartition(".")[0]
    parentPath = None
    if parentName:
        parent = __import__(parentName, fromlist=["__path__"])
        try:
            parentPath = parent.__path__
        except AttributeError as xcp:
            raise ModuleNotFoundError(f"__path__ attribute not found on {parentName!r} while trying to find "
                                      f"{fullname!r}", name=fullname) from xcp
    return _bootstrap._find_spec(fullname, parentPath)


# Plain classes: the import system only calls these methods, and the ABCs in
# importlib.abc would cost most of the package's import time.
class _AliasLoader:
    """Hands out the module already imported under its long name."""

    def __init__(self, longName):
        self._longName = longName

    def create_module(self, modSpec):
        return _ImportModule(self._longName)

    def exec_module(self, module):
        pass


class _AliasFinder:
    def find_spec(self, fullname, path=None, target=None):
        longName = _LongName(fullname)
        if longName is None:
            return None
        if _FindSpec(longName) is None:
            return None
        module = _ImportModule(longName)
        modSpec = _bootstrap.spec_from_loader(fullname, _AliasLoader(longName), is_package=hasattr(module, "__path__"))
        return modSpec


def _Install():
    for finder in sys.meta_path:
        if isinstance(finder, _AliasFinder) or type(finder).__name__ == "_AliasFinder":
            return
    sys.meta_path.insert(0, _AliasFinder())


_Install()


def _LazyExports(packageName, exports):
    """The module `__getattr__` and `__dir__` of a package that hands out names of its
    modules (`exports`: name -> module): a module is imported at the first use of one of
    its names, so importing one module of the package imports no other."""

    def __getattr__(name):
        module = exports.get(name)
        if module is None:
            raise AttributeError(f"module {packageName!r} has no attribute {name!r}")
        return getattr(_ImportModule(f"{packageName}.{module}"), name)

    def __dir__():
        return sorted(set(vars(sys.modules[packageName])) | set(exports))

    return __getattr__, __dir__
