"""The runtime's one look-up by name and its one instance test, in each variant: what each
answers and what each lets pass, for a present, a missing and a failing attribute, a None and
a null object, and every kind of name."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types import _pyxprobe as probe


class BadBool:
    def __bool__(self):
        raise RuntimeError("no truth")


class Obj:
    probe_attr = 5
    zero = 0
    bad_bool = BadBool()

    @property
    def boom(self):
        raise ValueError("failing property")


class HiddenClass:
    # An object whose class cannot be told.
    @property
    def __class__(self):
        raise ValueError("no class")


class FailingMeta(type):
    def __instancecheck__(cls, obj):
        raise LookupError("no test")


class Checked(metaclass=FailingMeta):
    pass


O = Obj()
NONE_CLASS = type(None)

# (object, asked as a null handle, name, variant, default, answer or exception class)
LOOKUPS = [
    (O, False, "probe_attr", "", None, 5),
    (O, False, "missing", "", None, AttributeError),
    (O, False, "boom", "", None, ValueError),
    (None, False, "__class__", "", None, NONE_CLASS),
    (None, True, "__class__", "", None, NONE_CLASS),
    (O, False, "probe_attr", "orNone", None, 5),
    (None, False, "missing", "orNone", None, None),
    (None, True, "missing", "orNone", None, None),
    (O, False, "missing", "orNone", None, AttributeError),
    (O, False, "probe_attr", "noneIfMissing", None, 5),
    (O, False, "missing", "noneIfMissing", None, None),
    (None, True, "missing", "noneIfMissing", None, None),
    (O, False, "boom", "noneIfMissing", None, ValueError),
    (O, False, "probe_attr", "orValue", "d", 5),
    (O, False, "missing", "orValue", "d", "d"),
    (O, False, "boom", "orValue", "d", "d"),
    (None, True, "missing", "orValue", "d", "d"),
    (O, False, "probe_attr", "truth", None, True),
    (O, False, "zero", "truth", None, False),
    (O, False, "missing", "truth", None, AttributeError),
    (O, False, "bad_bool", "truth", None, RuntimeError),
    (None, True, "__class__", "truth", None, True),
    (O, False, "probe_attr", "truthIfGiven", None, True),
    (O, False, "zero", "truthIfGiven", None, False),
    (None, False, "__class__", "truthIfGiven", None, False),
    (None, True, "__class__", "truthIfGiven", None, False),
    (O, False, "missing", "truthIfGiven", None, AttributeError),
    (O, False, "probe_attr", "truthIfAny", None, True),
    (O, False, "missing", "truthIfAny", None, False),
    (O, False, "boom", "truthIfAny", None, False),
    (None, False, "__class__", "truthIfAny", None, False),
    (None, True, "__class__", "truthIfAny", None, False),
    (O, False, "bad_bool", "truthIfAny", None, RuntimeError),
]


@pytest.mark.parametrize("obj,null,name,variant,default,want", LOOKUPS)
def test_lookup_by_name(obj, null, name, variant, default, want):
    hows = ["text", "object"] + (["made"] if name == "probe_attr" else [])
    for how in hows:
        if isinstance(want, type) and issubclass(want, BaseException):
            with pytest.raises(want):
                probe.AttrVariant(obj, null, name, how, variant, default)
        else:
            got = probe.AttrVariant(obj, null, name, how, variant, default)
            assert got == want and type(got) is type(want), (how, got)


# (object, class, class as a null handle, quiet answer, raising answer or exception class)
INSTANCE_TESTS = [
    (1, int, False, True, True),
    (1, str, False, False, False),
    (None, NONE_CLASS, False, True, True),
    (1, None, True, False, False),
    (1, None, False, False, TypeError),
    (HiddenClass(), Obj, False, False, ValueError),
    (1, Checked, False, False, LookupError),
]


# An object whose class cannot be told trips the generation of test ids: numbered instead.
@pytest.mark.parametrize("obj,cls,null,quiet,raising", INSTANCE_TESTS, ids=range(len(INSTANCE_TESTS)))
def test_instance_test(obj, cls, null, quiet, raising):
    assert probe.InstanceVariant(obj, cls, null, False) is quiet
    if isinstance(raising, type):
        with pytest.raises(raising):
            probe.InstanceVariant(obj, cls, null, True)
    else:
        assert probe.InstanceVariant(obj, cls, null, True) is raising


def test_instance_test_of_a_bound_class():
    class Sub(probe._Impl):
        pass

    for obj, want in [(probe._Impl(), True), (Sub(), True), (1, False), (None, False)]:
        assert probe.IsInstanceOfImpl(obj, False) is want
        assert probe.IsInstanceOfImpl(obj, True) is want
    assert probe.IsInstanceOfImpl(HiddenClass(), False) is False
    with pytest.raises(ValueError):
        probe.IsInstanceOfImpl(HiddenClass(), True)
