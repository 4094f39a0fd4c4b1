"""Transfer error ids: members, names, the conversion of exit codes back to ids and their
text form."""

import pytest

from childkit import E, K, text

D = object()  # a default that is no member


def test_members_run_0_then_40_to_55_with_compact_names():
    assert [int(m) for m in E] == [0] + list(range(40, 56))
    assert all(m.compactName == m.name[1:] for m in E)
    assert (E.eSuccess._isSuccess, E.eDontCare._isDontCare, E.eLowLevelTokenError._isLowLevelTokenError) == (True,) * 3
    assert not (E.eDontCare._isSuccess or E.eSuccess._isDontCare or E.eWriteRteToken._isLowLevelTokenError)


@pytest.mark.parametrize("val, expected", [
    (0, E.eSuccess), (40, E.eDontCare), (55, E.eOtherXcpByChildProcess), (E.eWriteRteToken, E.eWriteRteToken),
    (1, D), (39, D), (56, D), (-15, D), ("45", D), (None, D), (2 ** 80, D),
], ids=repr)
def test_from_int(val, expected):
    assert E._FromInt(val, D) is expected


def test_from_int_hands_back_any_default_unchecked():
    assert E._FromInt(7, None) is None and E._FromInt(7, "x") == "x"


@pytest.mark.parametrize("val, expected", [
    (0, "0:Success"), (E.eSuccess, "0:Success"), (41, "41:LowLevelTokenError"), (55, "55:OtherXcpByChildProcess"),
    (-15, "-15:" + text(K.eLogMsg_ForkLink_TID_021)), (-9, "-9:" + text(K.eLogMsg_ForkLink_TID_022)),
    (15, "15"), (9, "9"), (-11, "-11"), (1, "1"), (39, "39"), (56, "56"), (None, "None"), ("gone", "gone"),
], ids=repr)
def test_from_int_to_str(val, expected):
    assert E._FromInt2Str(val) == expected
