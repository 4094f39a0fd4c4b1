"""The package's build for a wheel (`pip install .`, `python3 -m build --wheel`): the project's
CMake build, then the package tree that it leaves in `<tree>/pkg/qyrbelrte`, as `build/pkg`
has it, with the libraries stripped (their debug information goes to `<tree>/wheel/debug`,
which the wheel leaves out) and without the test-only modules or bytecode.

The tree: by default `build-release/`, built as `make release` builds (profile-guided, the
training run included; `make` with `BUILD=build-release`). QYRBELRTE_BUILD_TREE (or the
backend's setting `build-tree`, tools/wheelbackend.py) names a tree already configured by
`make build`, which is brought up to date and used as it is (its build flags included).
QYRBELRTE_JOBS sets the number of parallel compiles (default: all cores).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_ext import build_ext

SRC = Path(__file__).resolve().parent
PACKAGE = "qyrbelrte"
# Binding files of the test-only modules (the rule of CMakeLists.txt) and the modules built from them.
TEST_MODULE = re.compile(r"^_[a-z]*probe\.")
MODULE_SUFFIX = re.compile(r"\.cpython-[^.]*\.so$")


def _tree():
    given = os.environ.get("QYRBELRTE_BUILD_TREE")
    return Path(given).resolve() if given else SRC / "build-release"


def _run(cmd, **kw):
    print("+", " ".join(map(str, cmd)), flush=True)
    subprocess.run([str(c) for c in cmd], check=True, **kw)


def _pybind11_dir():
    """pybind11's CMake files where the build's own Python has the package (an isolated build
    environment); None leaves it to CMake's search (Debian's pybind11-dev)."""
    try:
        import pybind11
        return pybind11.get_cmake_dir()
    except (ImportError, AttributeError, RuntimeError):
        return None


def _build(tree):
    jobs = os.environ.get("QYRBELRTE_JOBS") or str(os.cpu_count() or 1)
    if os.environ.get("QYRBELRTE_BUILD_TREE"):
        if not (tree / "build.ninja").is_file():
            raise SystemExit(f"QYRBELRTE_BUILD_TREE: {tree} is no configured build tree (run `make build` first)")
        _run(["cmake", "--build", tree, "-j", jobs])
        _run([SRC / "tools" / "prune_stale.sh", tree / "pkg"])
        return
    cmake_args = f"-Dpybind11_DIR={_pybind11_dir()}" if _pybind11_dir() else ""
    # The Debian packages are the machine's own business here: no set-up step.
    _run(["make", "-C", SRC, "release", f"BUILD={tree}", f"PYTHON={sys.executable}", f"JOBS={jobs}", "SETUP=",
          f"CMAKE_ARGS={cmake_args}"])


def _is_source_file(rel):
    """A Python file, stub or marker of the tree whose source is still there (a file dropped
    from the sources stays in a build tree)."""
    return (SRC / PACKAGE / rel).is_file()


def _is_shipped_module(rel):
    """An extension module whose binding file is there and is not a test-only one."""
    name = rel.name
    if TEST_MODULE.match(name):
        return False
    return (SRC / PACKAGE / rel.parent / (MODULE_SUFFIX.sub("", name) + "_py.cpp")).is_file()


def _strip(src, dst, debug):
    """Copies a library stripped; its debug information goes to `debug`, linked by name."""
    strip, objcopy = shutil.which(os.environ.get("STRIP", "strip")), shutil.which(os.environ.get("OBJCOPY", "objcopy"))
    if not strip or not objcopy:
        raise SystemExit("strip and objcopy (binutils) are needed to strip the libraries")
    debug.parent.mkdir(parents=True, exist_ok=True)
    _quiet = {"stdout": subprocess.DEVNULL}
    subprocess.run([objcopy, "--only-keep-debug", str(src), str(debug)], check=True, **_quiet)
    subprocess.run([strip, "--strip-unneeded", "--remove-section=.comment", "-o", str(dst), str(src)], check=True,
                   **_quiet)
    subprocess.run([objcopy, f"--add-gnu-debuglink={debug}", str(dst)], check=True, **_quiet)


def copy_package(pkg, dest, debug):
    """Copies the package tree `pkg` (a build tree's `pkg/qyrbelrte`) to `dest` as a wheel
    holds it. Answers the files copied (relative paths)."""
    copied = []
    for path in sorted(pkg.rglob("*")):
        rel = path.relative_to(pkg)
        if path.is_dir() or "__pycache__" in rel.parts:
            continue
        if path.suffix in (".py", ".pyi") or path.name == "py.typed":
            if not _is_source_file(rel):
                continue
        elif MODULE_SUFFIX.search(path.name) and not _is_shipped_module(rel):
            continue
        target = dest / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        if path.suffix == ".so":
            _strip(path, target, debug / (str(rel) + ".debug"))
        else:
            shutil.copyfile(path, target)
        copied.append(rel)
    if not any(MODULE_SUFFIX.search(r.name) for r in copied):
        raise SystemExit(f"{pkg} holds no extension modules: the build did not finish")
    return copied


class BuildTree(build_ext):
    """Builds the tree and copies its package into the wheel's directory (the step of the
    extension modules, which setuptools runs for a distribution that has them)."""

    def run(self):
        tree = _tree()
        _build(tree)
        dest = Path(self.build_lib) / PACKAGE
        if dest.exists():
            shutil.rmtree(dest)
        copy_package(tree / "pkg" / PACKAGE, dest, tree / "wheel" / "debug")

    def get_outputs(self):
        dest = Path(self.build_lib) / PACKAGE
        return [str(p) for p in dest.rglob("*") if p.is_file()] if dest.exists() else []


class PlatformDistribution(Distribution):
    """Holds extension modules: the wheel is for this interpreter and platform."""

    def has_ext_modules(self):
        return True


_BASE = os.path.relpath(_tree() / "wheel", SRC)
os.makedirs(SRC / _BASE, exist_ok=True)

setup(
    distclass=PlatformDistribution,
    cmdclass={"build_ext": BuildTree},
    packages=[],
    # setuptools' own files go below the build tree, not into the sources.
    options={"build": {"build_base": _BASE}, "egg_info": {"egg_base": _BASE}},
    zip_safe=False,
)
