"""Making and freeing bound objects: a freed object leaves no entry in the registry of live
objects (also none under a C++ base's address), ends its C++ object, clears its weak
references and dictionary and gives back its class's reference, for every layout, the first
object of a class and the later ones alike."""

import sys
import weakref

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types import _pyxprobe as probe
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsObject


class PyRoot(probe.CastRoot):
    pass


class PyBoth(probe.CastBoth):
    pass


class PyBothKid(PyBoth):
    pass


class LeftSide(probe.CastLeft, probe.CastSide):
    """Several bound bases: one C++ object per base, pybind11's own layout."""

    def __init__(self):
        probe.CastLeft.__init__(self)
        probe.CastSide.__init__(self)


# (class, entries in the registry: CastBoth is also registered under its CastLeft's address)
CASES = [
    (probe.CastRoot, 1),
    (probe.CastLeft, 1),
    (probe.CastBoth, 2),
    (PyRoot, 1),
    (PyBoth, 2),
    (PyBothKid, 2),
    (LeftSide, 2),
]
IDS = ["root", "left", "both", "py-root", "py-both", "py-both-kid", "left+side"]


class Payload:
    pass


@pytest.mark.parametrize("cls,entries", CASES, ids=IDS)
def test_freed_object_leaves_no_entry_and_ends_its_cpp_object(cls, entries):
    for _ in range(3):
        obj = cls()
        at = probe.RegisteredAt(obj)
        assert len(at) == entries
        live = probe.CastLive()
        del obj
        assert not probe.RegistryHas(at)
        assert probe.CastLive() == live - 1


# The probe's classes (a dictionary only in their Python subclasses) and a runtime class
# whose bound class keeps one.
@pytest.mark.parametrize("cls", [c for c, _ in CASES] + [_AbsObject], ids=IDS + ["runtime-dict"])
def test_freed_object_clears_weak_references_dictionary_and_class_reference(cls):
    refs = sys.getrefcount(cls)
    for _ in range(3):
        obj = cls()
        called = []
        ref = weakref.ref(obj, called.append)
        held = None
        if hasattr(obj, "__dict__"):
            obj.payload = Payload()
            held = weakref.ref(obj.payload)
        del obj
        assert ref() is None and called == [ref]
        assert held is None or held() is None
    assert sys.getrefcount(cls) == refs


def test_an_object_shown_by_reference_is_the_same_while_held_and_new_after():
    first = probe.CastOut("ref")[0]
    at = probe.RegisteredAt(first)
    assert len(at) == 2
    again, same = probe.CastOut("ref")
    assert again is first and same
    live = probe.CastLive()
    del first, again
    assert not probe.RegistryHas(at)
    assert probe.CastLive() == live  # not owned: the C++ object stays
    later, same = probe.CastOut("ref")
    assert same
    assert sorted(probe.RegisteredAt(later)) == sorted(at)


def test_an_object_made_without_init_is_freed_without_a_cpp_object():
    live = probe.CastLive()
    for cls in (probe.CastBoth, PyBoth):
        obj = cls.__new__(cls)
        assert probe.RegisteredAt(obj) == []
        del obj
    assert probe.CastLive() == live
