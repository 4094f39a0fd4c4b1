"""qyrbelrte: the runtime of the framework.

The runtime's modules import each other through short roots: ``_raz``, ``_rfwa``
and ``_rfwg`` stand for ``qyrbelrte._qrte._raz``, ``qyrbelrte._qrtea._rfwa`` and
``qyrbelrte._qrteg._rfwg``; ``_rfwpia`` is the root of the second logging
interface. An alias name and its long name always give the same module object,
whichever of the two is imported first.
"""

import sys

# The runtime's version: what the gate's eGetQyrbelRteVersion answers (tests/package).
__version__ = "1.0"

# The extension modules are built for one interpreter (CMakeLists.txt); another would not find
# them under its own module names, or could not load them.
if sys.implementation.name != "cpython" or sys.version_info[:2] != (3, 11):
    raise ImportError(f"qyrbelrte {__version__} is built for CPython 3.11, not for {sys.implementation.name} "
                      f"{sys.version_info[0]}.{sys.version_info[1]} ({sys.executable})")

# The host's import machinery itself (always loaded): `importlib` and `importlib.util` would
# load `contextlib` and their own parts, a few milliseconds of every start, for three calls.
import _frozen_importlib as _bootstrap
import _frozen_importlib_external as _external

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
        module = _ImportModule(self._longName)
        self._ownSpec = getattr(module, "__spec__", None)
        return module

    def exec_module(self, module):
        # The import machinery has just set the alias's import record on the module: it keeps its
        # own (a reload or a look-up of its record names the module it is).
        ownSpec = self._ownSpec
        if ownSpec is not None:
            module.__spec__ = ownSpec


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


class _TreeFinder:
    """Finds the package's own modules below its directory as the host's path finder does
    (the same import records, loaders and search locations, the same order of kinds: a package
    directory, then the extension, source and bytecode suffixes), from one listing per
    directory, without the host's per-directory finder and its look at the directory and at
    every candidate file for each module. A name missing from a listing has the directory
    listed again if it changed since (a module written later is found); what is still not
    found, or a search path that is not one directory of the package, goes on to the host's
    finders. `importlib.invalidate_caches()` drops the listings."""

    def __init__(self, rootDir):
        self._rootDir = rootDir
        self._listings = {}  # directory -> (time of change, names)
        self._kinds = [(suffix, loader) for loader, suffixes in _external._get_supported_file_loaders()
                       for suffix in suffixes]

    def invalidate_caches(self):
        self._listings.clear()

    def _Names(self, directory, again=False):
        kept = self._listings.get(directory)
        if kept is not None and not again:
            return kept[1]
        try:
            mtime = _external._path_stat(directory).st_mtime
            if kept is not None and kept[0] == mtime:
                return kept[1]
            names = frozenset(_external._os.listdir(directory))
        except OSError:
            return None
        self._listings[directory] = (mtime, names)
        return names

    def _Record(self, fullname, directory, names):
        tail = fullname.rpartition(".")[2]
        join = _external._path_join
        if tail in names:
            basePath = join(directory, tail)
            inner = self._Names(basePath)
            if inner is None:
                return None
            for suffix, loader in self._kinds:
                if "__init__" + suffix in inner:
                    initPath = join(basePath, "__init__" + suffix)
                    return _external.spec_from_file_location(fullname, initPath, loader=loader(fullname, initPath),
                                                             submodule_search_locations=[basePath])
            return None  # a namespace portion, or something else: the host decides
        for suffix, loader in self._kinds:
            if tail + suffix in names:
                filePath = join(directory, tail + suffix)
                return _external.spec_from_file_location(fullname, filePath, loader=loader(fullname, filePath),
                                                         submodule_search_locations=None)
        return None

    def find_spec(self, fullname, path=None, target=None):
        if not fullname.startswith("qyrbelrte.") or path is None:
            return None
        try:
            [directory] = path
        except (TypeError, ValueError):
            return None
        if type(directory) is not str or not (directory == self._rootDir or directory.startswith(self._rootDir + "/")):
            return None
        names = self._Names(directory)
        if names is None:
            return None
        found = self._Record(fullname, directory, names)
        if found is None:
            again = self._Names(directory, again=True)
            if again is not None and again is not names:
                found = self._Record(fullname, directory, again)
        return found


def _Install():
    installed = {type(finder).__name__ for finder in sys.meta_path}
    if "_AliasFinder" not in installed:
        sys.meta_path.insert(0, _AliasFinder())
    # Just ahead of the host's path finder, whose work it does for the package's names: any
    # finder placed before that one still sees those names first. Where the host's listings
    # ignore case, its finder has rules of its own: left to it.
    if "_TreeFinder" not in installed and not sys.platform.startswith(("win", "cygwin", "darwin")):
        rootDir = __path__[0] if len(__path__) == 1 else None
        at = next((i for i, finder in enumerate(sys.meta_path) if finder is _external.PathFinder), None)
        if at is not None and type(rootDir) is str and _external._path_isabs(rootDir):
            sys.meta_path.insert(at, _TreeFinder(rootDir))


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
