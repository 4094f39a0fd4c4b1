"""Every check of _GeneralTools: its pass, its failure with and without the report switch,
the reported code and message, and the default of its switch."""

import pytest

from checks_support import text


class Obj:
    a = 1
    b = None


OBJ = Obj()
BAD, FATAL = "_LogBadUseEC", "_LogFatalEC"

# op, passing args, their answer, failing args, their answer, function, code, (text key, format args),
# whether the default switch reports
CHECKS = [
    ("_IsInstance", ("a", str), True, ("a", int), False, BAD, "FE_00103", ("eLogMsg_Util_TID_003", "str", "int"), True),
    ("_GetAttribute", (OBJ, "a"), 1, (OBJ, "zz"), None, BAD, "FE_00105", ("eLogMsg_Util_TID_005", "Obj", "zz"), True),
    ("_GetAttribute", (OBJ, "a"), 1, (OBJ, "b"), None, BAD, "FE_00105", ("eLogMsg_Util_TID_005", "Obj", "b"), True),
    ("_GetAttribute", (OBJ, "a"), 1, (None, "a"), None, BAD, "FE_00104", ("eLogMsg_Util_TID_004", None, "a"), True),
    ("_GetAttribute", (OBJ, "a"), 1, (OBJ, b"a"), None, BAD, "FE_00104", ("eLogMsg_Util_TID_004", OBJ, b"a"), True),
    ("_GetNumAttributes", (OBJ, ["a", "b", "c"]), 1, (None, []), -1, BAD, "FE_00106",
     ("eLogMsg_Util_TID_006", "NoneType", "list"), True),
    ("_GetNumAttributes", (OBJ, []), 0, (OBJ, ("a",)), -1, BAD, "FE_00106",
     ("eLogMsg_Util_TID_006", "Obj", "tuple"), True),
    ("_CheckRange", (5, 1, 10), True, (0, 1, 10), False, BAD, "FE_00109", ("eLogMsg_Util_TID_009", 0, 1, 10), True),
    ("_CheckRange", (1, 1, 10), True, (11, 1, 10), False, BAD, "FE_00109", ("eLogMsg_Util_TID_009", 11, 1, 10), True),
    ("_CheckRange", (10, 1, 10), True, (5, 10, 1), False, BAD, "FE_00109", ("eLogMsg_Util_TID_009", 5, 10, 1), True),
    ("_CheckRange", (2.5, 1, 3), True, (None, 1, 10), False, BAD, "FE_00108",
     ("eLogMsg_Util_TID_008", None, 1, 10), True),
    ("_CheckRange", (True, 0, 1), True, (5, None, 10), False, BAD, "FE_00108",
     ("eLogMsg_Util_TID_008", 5, None, 10), True),
    ("_CheckRange", ("b", "a", "c"), True, (5, 1, None), False, BAD, "FE_00108",
     ("eLogMsg_Util_TID_008", 5, 1, None), True),
    ("_CheckMinRange", (0, 0), True, (-1, 0), False, BAD, "FE_00111", ("eLogMsg_Util_TID_011", -1, 0), True),
    ("_CheckMinRange", (1, 0), True, (None, 0), False, BAD, "FE_00110", ("eLogMsg_Util_TID_010", None, 0), True),
    ("_CheckMaxRange", (10, 10), True, (11, 10), False, BAD, "FE_00113", ("eLogMsg_Util_TID_013", 11, 10), True),
    ("_CheckMaxRange", (9, 10), True, (1, None), False, BAD, "FE_00112", ("eLogMsg_Util_TID_012", 1, None), True),
    ("_IsNonEmptyString", ("x",), True, (" \t\n\u2028",), False, FATAL, "FE_00034", ("eLogMsg_StrUtil_TID_003",),
     False),
    ("_IsNonEmptyString", (" x ",), True, (None,), False, FATAL, "FE_00032", ("eLogMsg_StrUtil_TID_001", "NoneType"),
     False),
    ("_IsNonEmptyString", ("x",), True, (b"x",), False, FATAL, "FE_00032", ("eLogMsg_StrUtil_TID_001", "bytes"), False),
    ("_IsIdentifier", ("_a1",), True, ("1a",), False, BAD, "FE_00089", ("eLogMsg_StrUtil_TID_004", "1a"), False),
    ("_IsIdentifier", ("class",), True, (None,), False, BAD, "FE_00089", ("eLogMsg_StrUtil_TID_004", None), False),
    ("_ToBool", ("true",), True, ("True",), False, BAD, "FE_00090", ("eLogMsg_StrUtil_TID_006", "True"), False),
    ("_ToBool", ("false",), False, (True,), False, BAD, "FE_00090", ("eLogMsg_StrUtil_TID_006", True), False),
    ("_DeCapialize", ("Ab",), "ab", (None,), None, BAD, "FE_00103", ("eLogMsg_Util_TID_003", "NoneType", "str"),
     False),
]
IDS = ["{}-{}".format(c[0], c[6]) for c in CHECKS]


def same(answer, expected):
    return answer == expected and type(answer) is type(expected)


@pytest.mark.parametrize("op, pargs, pans, fargs, fans, fn, code, msg, dflt", CHECKS, ids=IDS)
def test_pass(G, reports, op, pargs, pans, fargs, fans, fn, code, msg, dflt):
    assert same(getattr(G, op)(*pargs, bThrowx_=True), pans)
    assert reports.all() == []


@pytest.mark.parametrize("op, pargs, pans, fargs, fans, fn, code, msg, dflt", CHECKS, ids=IDS)
def test_fail_with_switch_reports_once(G, reports, op, pargs, pans, fargs, fans, fn, code, msg, dflt):
    assert same(getattr(G, op)(*fargs, bThrowx_=True), fans)
    assert reports.all() == [("journalface", fn, code, text(*msg))]


@pytest.mark.parametrize("op, pargs, pans, fargs, fans, fn, code, msg, dflt", CHECKS, ids=IDS)
@pytest.mark.parametrize("off", [False, 0, None, ""])
def test_fail_without_switch_is_silent(G, reports, op, pargs, pans, fargs, fans, fn, code, msg, dflt, off):
    assert same(getattr(G, op)(*fargs, bThrowx_=off), fans)
    assert reports.all() == []


@pytest.mark.parametrize("op, pargs, pans, fargs, fans, fn, code, msg, dflt", CHECKS, ids=IDS)
def test_default_switch(G, reports, op, pargs, pans, fargs, fans, fn, code, msg, dflt):
    assert same(getattr(G, op)(*fargs), fans)
    assert reports.codes() == ([code] if dflt else [])


def test_switch_takes_any_truthy_value(G, reports):
    assert G._CheckMaxRange(11, 10, "yes") is False
    assert G._CheckMaxRange(11, 10, 7) is False
    assert reports.codes() == ["FE_00113", "FE_00113"]


def test_reports_pass_the_code_member_and_the_message_positionally(G, spy):
    from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode
    G._CheckRange(0, 1, 10)
    [(fn, code, message)] = spy
    assert fn == "_LogBadUseEC" and code is _EFwErrorCode.FE_00109
    assert message == text("eLogMsg_Util_TID_009", 0, 1, 10)
