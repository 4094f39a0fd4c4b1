"""Answers kept per class: an entry stands while its class is unchanged (and the run the same),
is asked again after a change of the class or of a base, and goes with its class."""

import gc

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types import _pyxprobe as probe


def make_class(base=object):
    return type("Kept", (base,), {"f": lambda self: 1})


def test_an_entry_stands_until_its_class_or_a_base_changes():
    Base = make_class()
    Kid = make_class(Base)
    probe.ClassMemoKeep(Base, 0, 5)
    probe.ClassMemoKeep(Kid, 0, 6)
    probe.ClassMemoKeep(Kid, 1, 7)
    assert [probe.ClassMemoFind(Base, 0, 5), probe.ClassMemoFind(Kid, 0, 6), probe.ClassMemoFind(Kid, 1, 7)] == [5, 6, 7]
    assert probe.ClassMemoFind(Kid, 2, 0) is None  # another part: never kept
    Kid.g = 1
    assert probe.ClassMemoFind(Kid, 0, 6) is None and probe.ClassMemoFind(Base, 0, 5) == 5
    probe.ClassMemoKeep(Kid, 0, 8)
    assert probe.ClassMemoFind(Kid, 0, 8) == 8
    Base.f = lambda self: 2  # a base's change moves the subclass's tag too
    assert probe.ClassMemoFind(Kid, 0, 8) is None and probe.ClassMemoFind(Base, 0, 5) is None


def test_an_entry_goes_with_its_class():
    gc.collect()  # the classes of earlier tests gone first
    before = probe.ClassMemoSize()
    classes = [make_class() for _ in range(5)]
    for i, c in enumerate(classes):
        probe.ClassMemoKeep(c, 0, i)
        probe.ClassMemoKeep(c, 1, i)
    assert probe.ClassMemoSize() == before + 10
    del c
    del classes[1:]
    gc.collect()
    assert probe.ClassMemoSize() == before + 2
    assert probe.ClassMemoFind(classes[0], 1, 0) == 0
    del classes
    gc.collect()
    assert probe.ClassMemoSize() == before
    # Classes made now, some maybe at a gone class's address, find nothing kept.
    assert all(probe.ClassMemoFind(make_class(), 0, 0) is None for _ in range(20))
