"""The released libraries carry no test switch. The mutants of the kept answers (a count or a
key check left out on purpose, so that the tests show verify mode catches it) are switched by
the test-only module `_pyxprobe` alone: the name of their environment variable and the reader
it once had are in none of the libraries that `make build` makes and the wheel ships."""

import importlib.machinery
import re
from pathlib import Path

import pytest

import qyrbelrte

PKG = Path(qyrbelrte.__file__).resolve().parent
SUFFIX = importlib.machinery.EXTENSION_SUFFIXES[0]
TEST_ONLY = re.compile(r"_[a-z]*probe\.")  # the test-only modules, which the wheel leaves out
# The switch's name, and the switch reader's symbol (`pyx::memo::Mutant`).
MARKS = [b"QYR_MEMO_MUTANT", b"4memo6Mutant"]


def shipped():
    """The core library, the bindings library and every module but the test-only ones."""
    libs = [PKG / "libqyrbelcore.so", PKG / "libqyrbelbind.so"]
    libs += [p for p in sorted(PKG.rglob("*" + SUFFIX)) if not TEST_ONLY.match(p.name)]
    return libs


def test_the_released_libraries_carry_no_mutant_switch():
    libs = shipped()
    assert libs[0].is_file() and len(libs) > 2
    found = [(lib.relative_to(PKG), mark) for lib in libs for mark in MARKS if mark in lib.read_bytes()]
    assert found == []


def test_the_test_only_module_carries_it():
    """What the search looks for is there where it belongs: the search would see it."""
    [probe] = PKG.rglob("_pyxprobe" + SUFFIX)
    assert MARKS[0] in probe.read_bytes()
