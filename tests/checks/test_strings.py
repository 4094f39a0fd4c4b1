"""String checks and conversions."""

import pytest

from checks_support import text


@pytest.mark.parametrize("value, strip, answer", [
    ("x", True, True), ("x", False, True), ("", True, False), ("", False, False),
    (" \t\r\n", True, False), (" \t\r\n", False, True), ("\u3000\x0b\x1c", True, False),
    (b"x", True, False), (5, True, False),
])
def test_non_empty_string(G, reports, value, strip, answer):
    assert G._IsNonEmptyString(value, strip) is answer
    assert reports.all() == []


def test_str_subclass_is_a_string(G):
    class S(str):
        def strip(self):
            return "never used"

    assert G._IsNonEmptyString(S("  ")) is False
    assert G._IsIdentifier(S("ok")) is True


@pytest.mark.parametrize("value, answer", [
    ("abc_1", True), ("_", True), ("while", True), ("été", True), ("", False), ("1a", False), ("a-b", False),
    ("a.b", False), ("a b", False), (" a", False), ("a ", False), (None, False), (3, False),
])
def test_is_identifier(G, value, answer):
    assert G._IsIdentifier(value) is answer


@pytest.mark.parametrize("value", ["True", "FALSE", " true", "true ", "1", "0", "yes", "", None, 1, True, False])
def test_to_bool_unrecognised_is_false(G, reports, value):
    assert G._ToBool(value) is False
    assert reports.all() == []
    assert G._ToBool(value, True) is False
    assert reports.all() == [("journalface", "_LogBadUseEC", "FE_00090", text("eLogMsg_StrUtil_TID_006", value))]


@pytest.mark.parametrize("value, answer", [
    ("ABC", "aBC"), ("A", "a"), ("Task", "task"), ("ÉTÉ", "éTÉ"), ("İx", "i\u0307x"),
])
def test_decapitalize_changes_only_the_first_character(G, value, answer):
    assert G._DeCapialize(value) == answer


@pytest.mark.parametrize("value", ["abc", "1A", "_A", " A", ""])
def test_decapitalize_answers_the_very_string(G, value):
    assert G._DeCapialize(value) is value


@pytest.mark.parametrize("astr, old, new, count, answer", [
    ("a-b-c", "-", "+", 1, "a+b-c"), ("a-b-c", "-", "+", 2, "a+b+c"), ("a-b-c", "-", "+", 99, "a+b+c"),
    ("a-b-c", "-", "+", 10**30, "a+b+c"), ("a-b-c", "-", "", 1, "ab-c"), ("a-b-c", "-", None, 2, "abc"),
    ("aaa", "aa", "b", 2, "ba"), ("abc", "x", "y", 1, "abc"), ("a-b", "-", "+", True, "a+b"),
])
def test_replace_substring(G, reports, astr, old, new, count, answer):
    assert G._ReplaceSubstring(astr, old, new, count) == answer
    assert reports.all() == []


@pytest.mark.parametrize("count", [0, -1, -10**30, False])
def test_replace_with_count_below_one_answers_the_very_string(G, reports, count):
    s = "a-b"
    assert G._ReplaceSubstring(s, "-", "+", count) is s
    assert reports.all() == []


@pytest.mark.parametrize("astr, old, new, count", [
    ("", "-", "+", 1), ("a", "", "+", 1), (None, "-", "+", 1), ("a", None, "+", 1), ("a", "-", 5, 1),
    ("a", "-", "+", 1.0), (b"a", "-", "+", 1),
])
def test_replace_with_bad_arguments_always_reports(G, reports, astr, old, new, count):
    assert G._ReplaceSubstring(astr, old, new, count) is None
    msg = text("eLogMsg_StrUtil_TID_005", str(astr), str(old), str(new), str(count))
    assert reports.all() == [("journalface", "_LogBadUseEC", "FE_00091", msg)]


def test_replace_default_count(G, reports):
    assert G._ReplaceSubstring("x-y-z", "-", "+") == "x+y-z"
    assert G._ReplaceSubstring("", "-", "+") is None
    assert reports.all()[0][3] == text("eLogMsg_StrUtil_TID_005", "", "-", "+", "1")


@pytest.mark.parametrize("seq, answer", [
    (["ab", "abcd", ""], 4), ({"a": "long value", "abcdef": 1}, 6), (("abc",), 0), (None, 0), ("abc", 0),
    ([[1, 2, 3], "ab"], 3), ([], 0), ({}, 0),
])
def test_get_max_len(G, seq, answer):
    assert G._GetMaxLen(seq) == answer


def test_get_max_len_of_item_without_length_raises(G):
    with pytest.raises(TypeError):
        G._GetMaxLen(["a", 5])
