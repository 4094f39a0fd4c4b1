"""The gate's own request record: its fields set and read in place, and a subclass's own
attribute access (set or read, made before or after the first request) still honoured."""

import pytest

import gatekit as gk
from gatekit import KEY

HMAIF = gk.gc._HMAIF
REQ = gk.gc._ApiRequest
FIELDS = ("_hpK", "_hpA", "_hpA2", "_hpA3")


def test_the_record_holds_what_it_is_given_and_serves_it(doubles):
    out = ["old"]
    r = REQ(KEY.eGetPlatform, [1, "two"], {"k_": 3}, out)
    assert (r._hpK, r._hpA, r._hpA2, r._hpA3) == (KEY.eGetPlatform, [1, "two"], {"k_": 3}, out)
    assert REQ(KEY.eGetPlatform)._hpA2 == {} and REQ(KEY.eGetPlatform)._hpA == ()
    assert HMAIF(r) is not None and doubles.log == [("_CCoreGateRoot", "FwApiGetPlatform", (1, "two"), {"k_": 3})]
    r._hpA = (5,)  # written by the slot's own descriptor, read in place
    HMAIF(r)
    assert doubles.log[-1][2] == (5,)


def test_a_record_without_its_key_fails_as_by_name(doubles):
    r = REQ(KEY.eGetPlatform)
    del r._hpK
    with pytest.raises(AttributeError):
        HMAIF(r)
    assert doubles.log == []


class Recording(REQ):
    __slots__ = ("seen",)

    def __setattr__(self, name, value):
        if name != "seen":
            object.__setattr__(self, "seen", getattr(self, "seen", ()) + (name,))
        object.__setattr__(self, name, value)


class ArgsAsked(REQ):
    __slots__ = ()
    _hpA = property(lambda self: ("from", "property"), lambda self, value: None)


class KeyAsked(REQ):
    __slots__ = ()

    def __getattribute__(self, name):
        if name == "_hpK":
            return KEY.eGetPythonVersion
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("cls, op, args", [
    (Recording, "FwApiGetPlatform", (1,)),
    (ArgsAsked, "FwApiGetPlatform", ("from", "property")),
    (KeyAsked, "FwApiGetPythonVer", (1,)),
], ids=lambda v: getattr(v, "__name__", None))
def test_a_subclass_s_own_attribute_access_is_honoured(doubles, cls, op, args):
    for _ in range(2):  # the plain record first: what is kept for it does not stand for the subclass
        HMAIF(REQ(KEY.eGetPlatform, (1,)))
        r = cls(KEY.eGetPlatform, (1,))
        HMAIF(r)
        assert doubles.log[-2:] == [("_CCoreGateRoot", "FwApiGetPlatform", (1,), {}), ("_CCoreGateRoot", op, args, {})]
    if cls is Recording:
        assert r.seen == FIELDS


def test_attribute_access_given_to_a_class_after_its_first_records(doubles):
    class Late(REQ):
        __slots__ = ("seen",)

    first = Late(KEY.eGetPlatform, (1,))
    HMAIF(first)
    seen = []
    Late.__setattr__ = lambda self, name, value: (seen.append(name), object.__setattr__(self, name, value))
    Late.__getattribute__ = lambda self, name: (("late",) if name == "_hpA" else object.__getattribute__(self, name))
    HMAIF(Late(KEY.eGetPlatform, (1,)))
    assert seen == list(FIELDS)
    assert doubles.log == [("_CCoreGateRoot", "FwApiGetPlatform", (1,), {}),
                           ("_CCoreGateRoot", "FwApiGetPlatform", ("late",), {})]
    del Late.__setattr__, Late.__getattribute__
    seen.clear()
    HMAIF(Late(KEY.eGetPlatform, (2,)))
    assert seen == [] and doubles.log[-1][2] == (2,)
