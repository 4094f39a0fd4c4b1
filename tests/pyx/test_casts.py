"""Casts of runtime objects to a C++ base: the runtime's casters remember where the base lies
in a class's instances and must answer as pybind11's own caster does (the same C++ object,
the same refusal), for the first instance of a class and every later one."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types import _pyxprobe as probe
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsSlotsObject


class PyLeft(probe.CastLeft):
    pass


class PyBoth(probe.CastBoth):
    pass


def _both_inits(*bases):
    def __init__(self):
        for b in bases:
            b.__init__(self)
    return __init__


# Several bound bases: each instance holds one C++ object per base.
LeftSide = type("LeftSide", (probe.CastLeft, probe.CastSide),
                {"__init__": _both_inits(probe.CastLeft, probe.CastSide)})
SideLeft = type("SideLeft", (probe.CastSide, probe.CastLeft),
                {"__init__": _both_inits(probe.CastSide, probe.CastLeft)})


class PySide(probe.CastSide):
    pass


SideBoth = type("SideBoth", (PySide, probe.CastBoth), {"__init__": _both_inits(PySide, probe.CastBoth)})


# (maker, the root's mark, or None for no root)
CASES = [
    (probe.CastRoot, 1),
    (probe.CastLeft, 10),
    (probe.CastBoth, 20),
    (PyLeft, 10),
    (PyBoth, 20),
    (LeftSide, 10),
    (SideLeft, 10),
    (SideBoth, 20),
    (probe.CastSide, None),
    (PySide, None),
    (object, None),
    (lambda: 5, None),
    (lambda: "root", None),
    (lambda: None, None),
]
IDS = ["root", "left", "both", "py-left", "py-both", "left+side", "side+left", "side+both",
       "side", "py-side", "object", "int", "str", "none"]


@pytest.mark.parametrize("make, mark", CASES, ids=IDS)
@pytest.mark.parametrize("convert", [False, True])
def test_cast_answers_as_the_generic_caster(make, mark, convert):
    objs = [make() for _ in range(3)]
    for o in objs:  # the first instance teaches the class, the others are answered from it
        got = probe.CastRootOf(o, convert)
        assert got == probe.GenericRootOf(o, convert)
        assert got == probe.CastRootOf(o, convert)
        if mark is not None:
            assert got[1] == mark
    if mark is not None:
        assert len({probe.CastRootOf(o)[0] for o in objs}) == len(objs)


@pytest.mark.parametrize("make, mark", CASES, ids=IDS)
def test_held_cast_shares_the_objects_owner(make, mark):
    for _ in range(3):
        o = make()
        got = probe.CastHeldOf(o)
        assert got == probe.GenericHeldOf(o)
        if mark is not None:
            assert got[:2] == (probe.CastRootOf(o)[0], mark) and got[2]
            assert probe.CastHeldMark(o) == mark
            assert probe.CastMark(o) == mark
        elif o is not None:
            with pytest.raises(TypeError):
                probe.CastMark(o)
            with pytest.raises(TypeError):
                probe.CastHeldMark(o)


@pytest.mark.parametrize("cls", [PyLeft, LeftSide, SideLeft, SideBoth])
def test_half_made_instance_of_a_known_class_is_refused(cls):
    probe.CastRootOf(cls())  # the class is known from here on
    half = cls.__new__(cls)
    for cast in (probe.CastRootOf, probe.CastHeldOf, probe.CastMark):
        with pytest.raises(TypeError, match="not initialised"):
            cast(half)


def test_class_changed_after_its_first_cast():
    cls = type("Changing", (PySide, probe.CastBoth), {"__init__": _both_inits(PySide, probe.CastBoth)})
    before = cls()
    assert probe.CastRootOf(before)[1] == 20
    cls.extra = 1
    after = cls()
    for o in (before, after):
        assert probe.CastRootOf(o) == probe.GenericRootOf(o)
    cls.__bases__ = (PySide, PyBoth)
    for o in (before, after, cls()):
        assert probe.CastRootOf(o) == probe.GenericRootOf(o)


class _Slots(_AbsSlotsObject):
    def __init__(self, log):
        _AbsSlotsObject.__init__(self)
        self.log = log

    def _CleanUp(self):
        self.log.append(self)

    def _ToString(self):
        return f"slots {id(self)}"


@pytest.mark.parametrize("first", [True, False], ids=["root-first", "root-second"])
def test_runtime_root_of_several_bound_bases(first):
    # A runtime object whose class also derives from another bound class: its root is one
    # of the instance's C++ objects, found by the object's own operations.
    def __init__(self, log):
        probe.CastSide.__init__(self)
        _Slots.__init__(self, log)

    bases = (_Slots, probe.CastSide) if first else (probe.CastSide, _Slots)
    cls = type("SideSlots", bases, {"__init__": __init__})
    log = []
    objs = [cls(log) for _ in range(3)]
    for o in objs:
        assert o.ToString() == f"slots {id(o)}"
        assert o._bCleanedUp is False
        o.CleanUp()
        o.CleanUp()
        assert o._bCleanedUp is True
        o.ResetCleanupFlag()
        assert o._bCleanedUp is False
    assert log == objs
    assert cls.__new__(cls)._bCleanedUp is None


@pytest.mark.parametrize("what, cls", [
    ("both", "CastBoth"),      # the dynamic type's class, the pointer moved to its object
    ("left", "CastLeft"),
    ("root", "CastRoot"),
    ("hidden", "CastRoot"),    # a derived type that is not bound: the static type's class
    ("twice", "CastBoth"),     # the object already has a Python object: that one again
    ("ref", "CastBoth"),
    ("null", "NoneType"),
    ("null-ref", "NoneType"),
])
def test_cast_to_python_as_the_generic_caster(what, cls):
    ours, ok = probe.CastOut(what)
    theirs, theirs_ok = probe.CastOut(what, True)
    assert type(ours).__name__ == type(theirs).__name__ == cls
    assert ok and theirs_ok


def test_cast_of_an_unbound_type_is_refused_as_the_generic_caster():
    with pytest.raises(TypeError) as ours:
        probe.CastOut("unbound")
    with pytest.raises(TypeError) as theirs:
        probe.CastOut("unbound", True)
    assert str(ours.value) == str(theirs.value)
    assert "Unregistered type" in str(ours.value)


@pytest.mark.parametrize("kid", [False, True])
def test_a_new_object_of_a_class_sharing_from_this_shares_its_owner(kid):
    from _raz.fwssys.fwcore.types import _pyxprobe as probe

    assert probe.SharedSelfInitKept()
    cls = probe.SharedSelfKid if kid else probe.SharedSelf
    made = cls()  # built from Python: its holder becomes the owner
    assert probe.SharedSelfOwner(made) == (True, 2 if kid else 1)
    for how in ("holder", "reference"):
        same, mark, again, tname = probe.SharedSelfFromCpp(how, kid)
        assert (same, mark, again) == (True, 2 if kid else 1, True), how
        assert tname.endswith("SharedSelfKid" if kid else "SharedSelf")
