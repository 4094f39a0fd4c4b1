"""Bit-mask helpers on flag enumerations and integers."""

import enum

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types.sharedkinds import _FwIntFlag
from _raz.fwssys.fwcore.types.sharedkindsplus import _EBitMask

TWIN = "twinjournalface"


def _MakeFlag(name, members):
    meta = type(_FwIntFlag)
    ns = meta.__prepare__(name, (_FwIntFlag,))
    for k, v in members:
        ns[k] = v
    return meta(name, (_FwIntFlag,), ns)


F = _MakeFlag("F", [("ebfNone", 0), ("ebfA", 1), ("ebfB", 2), ("ebfC", 4), ("ebfAB", 3)])
G = _MakeFlag("G", [("ebfX", 1), ("ebfY", 8)])


def test_bitmask_enum():
    assert issubclass(_EBitMask, enum.IntFlag) and not issubclass(_EBitMask, _FwIntFlag)
    assert list(_EBitMask.__members__) == ["eNone"] and _EBitMask.eNone == 0


@pytest.mark.parametrize("mask, flags, all_set, any_set", [
    (F.ebfA | F.ebfC, F.ebfA, True, True),
    (F.ebfA | F.ebfC, [F.ebfA, F.ebfC], True, True),
    (F.ebfA | F.ebfC, [F.ebfA, F.ebfB], False, True),
    (F.ebfC, F.ebfAB, False, False),
    (F.ebfB, F.ebfAB, True, True),                  # two bits: either one counts
    (F(0), F.ebfNone, False, False),                # a flag of value 0 is never set
    (F.ebfA, [], True, False),
])
def test_enum_flag_tests(reports, mask, flags, all_set, any_set):
    assert _EBitMask.IsEnumBitFlagSet(mask, flags) is all_set
    assert _EBitMask.IsAnyEnumBitFlagSet(mask, flags) is any_set
    assert _EBitMask.IsEnumBitFlagSet(mask, flags, bAny_=True) is any_set
    assert reports.codes(TWIN) == []


def test_tests_stop_at_the_deciding_flag(reports):
    mask = F.ebfA
    assert _EBitMask.IsAnyEnumBitFlagSet(mask, [F.ebfB, F.ebfA, G.ebfX]) is True
    assert _EBitMask.IsEnumBitFlagSet(mask, [F.ebfA, F.ebfB, G.ebfX]) is False
    assert reports.codes(TWIN) == []
    assert _EBitMask.IsEnumBitFlagSet(mask, G.ebfX) is False
    assert _EBitMask.IsEnumBitFlagSet(mask, 1) is False       # a plain integer is another type
    assert _EBitMask.IsEnumBitFlagSet(mask, (F.ebfA,)) is False  # a tuple is one flag
    assert reports.codes(TWIN) == ["FE_00424"] * 3
    assert _EBitMask.IsEnumBitFlagSet(mask, G.ebfX, bCheckTypeMatch_=False) is True
    assert _EBitMask.IsEnumBitFlagSet(5, F.ebfA) is False


def test_add_and_remove_enum_flags(reports):
    m = _EBitMask.AddEnumBitFlag(F.ebfA, [F.ebfB, F.ebfC])
    assert type(m) is F and m == 7
    r = _EBitMask.RemoveEnumBitFlag(m, F.ebfAB)
    assert type(r) is F and r is F.ebfC
    assert _EBitMask.AddEnumBitFlag(F.ebfA, []) is F.ebfA
    assert _EBitMask.AddEnumBitFlag(F.ebfA, F.ebfNone) is F.ebfA
    assert _EBitMask.RemoveEnumBitFlag(F.ebfA, F.ebfNone) is F.ebfA
    x = _EBitMask.AddEnumBitFlag(F.ebfA, G.ebfY, bCheckTypeMatch_=False)
    assert type(x) is F and x == 9                  # the mask keeps its type
    assert _EBitMask.RemoveEnumBitFlag(x, G.ebfY, False) == 1
    assert reports.codes(TWIN) == []
    assert _EBitMask.AddEnumBitFlag(F.ebfA, G.ebfX) is None
    assert _EBitMask.RemoveEnumBitFlag(F.ebfA, [F.ebfA, G.ebfX]) is None
    assert reports.codes(TWIN) == ["FE_00425", "FE_00426"]
    reports.clear()
    for bad in (2, (F.ebfB,), "x"):                 # not a flag value: refused by the kind check
        assert _EBitMask.AddEnumBitFlag(F.ebfA, bad) is None
        assert _EBitMask.RemoveEnumBitFlag(F.ebfA, bad, bCheckTypeMatch_=False) is None
    assert _EBitMask.AddEnumBitFlag(1, F.ebfA) is None
    assert reports.codes(TWIN) == []


def test_integer_flags():
    assert _EBitMask.IsIntegerBitFlagSet(13, [1, 4]) is True
    assert _EBitMask.IsIntegerBitFlagSet(13, [1, 2]) is False
    assert _EBitMask.IsIntegerBitFlagSet(13, []) is True
    assert _EBitMask.IsIntegerBitFlagSet("13", 1) is False
    assert _EBitMask.IsIntegerBitFlagSet(13, 1.0) is False
    assert _EBitMask.AddIntegerBitFlag(8, [1, 2]) == 11
    assert _EBitMask.RemoveIntegerBitFlag(15, [1, 4]) == 10
    assert _EBitMask.RemoveIntegerBitFlag(2 ** 70 + 1, 2 ** 70) == 1
    assert _EBitMask.AddIntegerBitFlag(8, "x") is None and _EBitMask.AddIntegerBitFlag(None, 1) is None
    kept = _EBitMask.AddIntegerBitFlag(F.ebfA, 4)   # a flag value as integer mask keeps its type
    assert type(kept) is F and kept == 5


@pytest.mark.parametrize("mask, bits", [
    (0, []), (13, [1, 4, 8]), (40, [8, 32]), (-1, [1]), (-5, [1, 2]), (-8, [8]),
    (F.ebfA | F.ebfC, [1, 4]), (2 ** 65 + 2, [2, 2 ** 65])])
def test_integer_bit_flags_list(mask, bits):
    got = _EBitMask.GetIntegerBitFlagsList(mask)
    assert got == bits
    assert all(type(b) is int for b in got)


def test_integer_bit_flags_list_refuses_other_values():
    assert _EBitMask.GetIntegerBitFlagsList("13") is None
    assert _EBitMask.GetIntegerBitFlagsList(None) is None
    assert _EBitMask.GetIntegerBitFlagsList(_MakeFlag("H", [("ebfBig", 1 << 5)]).ebfBig) == [32]
