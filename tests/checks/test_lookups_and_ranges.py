"""Attribute and index look-ups, and the edges of the range checks."""

import math

import pytest


class Carrier:
    zero = 0
    no = False
    empty = ""
    a = 1
    b = None

    @property
    def gone(self):
        raise AttributeError("inside the getter")

    @property
    def broken(self):
        raise ValueError("bad getter")


@pytest.mark.parametrize("name, value", [("zero", 0), ("no", False), ("empty", "")])
def test_falsy_values_are_answered_without_report(G, reports, name, value):
    got = G._GetAttribute(Carrier(), name)
    assert got == value and type(got) is type(value)
    assert reports.all() == []


def test_attribute_error_inside_a_getter_means_missing(G, reports):
    assert G._GetAttribute(Carrier(), "gone", False) is None
    assert reports.all() == []


def test_other_errors_of_a_look_up_pass_without_report(G, reports):
    with pytest.raises(ValueError, match="bad getter"):
        G._GetAttribute(Carrier(), "broken")
    with pytest.raises(ValueError):
        G._GetNumAttributes(Carrier(), ["a", "broken"])
    assert reports.all() == []


def test_empty_name_is_looked_up(G, reports):
    obj = type("X", (), {})()
    setattr(obj, "", 3)
    assert G._GetAttribute(obj, "") == 3
    assert reports.all() == []


def test_getattr_hook_takes_part(G):
    class Hooked:
        def __getattr__(self, name):
            return name.upper()

    assert G._GetAttribute(Hooked(), "abc") == "ABC"


@pytest.mark.parametrize("names, count", [
    ([], 0), (["a", "b", "c"], 1), (["a", "a"], 2), (["a", 5, None], 1), (["zero", "no", "empty", "gone"], 3),
])
def test_count_attributes(G, reports, names, count):
    assert G._GetNumAttributes(Carrier(), names) == count
    assert reports.all() == []


@pytest.mark.parametrize("alist, item, pos", [
    ([7, 8, 7], 7, 0), ([1, 2], 3, -1), (["x", 1.0], 1, 1), ((1, 2), 1, -1), ("abc", "a", -1), ({1: 2}, 1, -1),
    (None, None, -1), ([float("nan")], float("nan"), -1),
])
def test_get_index(G, alist, item, pos):
    assert G._GetIndex(alist, item) == pos


def test_get_index_by_identity_and_failed_comparisons(G):
    nan = float("nan")
    assert G._GetIndex([1, nan], nan) == 1  # identity before equality

    class Refuses:
        def __init__(self, exc):
            self.exc = exc

        def __eq__(self, other):
            raise self.exc

    assert G._GetIndex([Refuses(ValueError())], 1) == -1
    with pytest.raises(TypeError):
        G._GetIndex([Refuses(TypeError())], 1)


def test_list_subclass_is_a_list(G):
    class MyList(list):
        pass

    assert G._GetIndex(MyList([4, 5]), 5) == 1
    assert G._GetNumAttributes(Carrier(), MyList(["a"])) == 1


@pytest.mark.parametrize("call", [
    lambda G: G._CheckRange(math.nan, 1, 2),
    lambda G: G._CheckRange(5, math.nan, math.nan),
    lambda G: G._CheckMinRange(math.nan, 0),
    lambda G: G._CheckMaxRange(1e9, math.nan),
])
def test_nan_passes(G, reports, call):
    assert call(G) is True
    assert reports.all() == []


def test_uncomparable_values_raise_before_any_report(G, reports):
    with pytest.raises(TypeError):
        G._CheckRange(5, 1, "x")
    with pytest.raises(TypeError):
        G._CheckMinRange("a", 0)
    assert reports.all() == []


def test_both_range_comparisons_are_made_in_order(G, reports):
    seen = []

    class Probe:
        def __init__(self, name):
            self.name = name

        def __lt__(self, other):
            seen.append(("lt", other))
            return True

        def __gt__(self, other):
            seen.append(("gt", other))
            return False

    assert G._CheckRange(Probe("v"), 1, 10, False) is False
    assert seen == [("lt", 1), ("gt", 10)]
