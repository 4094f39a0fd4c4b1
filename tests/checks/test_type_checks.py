"""_TypeName and _IsInstance."""

import pytest

from checks_support import text


class Outer:
    class Inner:
        pass


@pytest.mark.parametrize("obj, name", [(None, "NoneType"), (1, "int"), (int, "type"), (Outer.Inner(), "Inner")])
def test_type_name(G, obj, name):
    assert G._TypeName(obj) == name


@pytest.mark.parametrize("obj, cls", [
    (1, int), (True, int), ("a", [int, str]), (1, [int, None]), ("a", (int, str)), (b"x", [bytes]),
])
def test_match_answers_true_without_report(G, reports, obj, cls):
    assert G._IsInstance(obj, cls) is True
    assert reports.all() == []


def test_no_match_reports_only_with_switch(G, reports):
    assert G._IsInstance("a", int) is False
    assert reports.all() == [("journalface", "_LogBadUseEC", "FE_00103", text("eLogMsg_Util_TID_003", "str", "int"))]
    reports.clear()
    assert G._IsInstance("a", int, bThrowx_=False) is False
    assert G._IsInstance("a", int, 0) is False
    assert reports.all() == []


@pytest.mark.parametrize("classes", [[int, float], (int, float)])
def test_class_text_of_a_sequence(G, spy, classes):
    assert G._IsInstance("a", classes) is False
    sep = text("eMisc_Shared_FmtStr_015")
    [(fn, code, msg)] = spy
    assert (fn, code.name) == ("_LogBadUseEC", "FE_00103")
    assert msg == text("eLogMsg_Util_TID_003", "str", "[" + sep.join(["int", "float"]).strip() + "]")


@pytest.mark.parametrize("empty", [[], ()])
def test_empty_class_list(G, reports, empty):
    assert G._IsInstance(1, empty) is False
    assert reports.codes() == ["FE_00101", "FE_00103"]
    assert reports.all()[1][3] == text("eLogMsg_Util_TID_003", "int", "[]")
    reports.clear()
    assert G._IsInstance(1, empty, False) is False
    assert reports.codes() == ["FE_00101"]


@pytest.mark.parametrize("cls, bad", [(None, None), ([int, 5], 5), ((str, "int"), "int"), (list[int], list[int])])
@pytest.mark.parametrize("switch", [True, False])
def test_candidate_that_is_no_class_is_refused_whatever_the_switch(G, reports, cls, bad, switch):
    assert G._IsInstance(1.5, cls, switch) is False
    codes = reports.codes()
    assert codes[0] == "FE_00102"
    assert reports.all()[0][3] == text("eLogMsg_Util_TID_002", str(bad))
    assert codes[1:] == (["FE_00103"] if switch else [])


def test_class_list_is_left_unchanged(G):
    classes = [int, float]
    G._IsInstance("a", classes, False)
    assert classes == [int, float]


def test_instance_check_hook_is_honoured(G, reports):
    class Meta(type):
        def __instancecheck__(cls, obj):
            return obj == "yes"

    class Any(metaclass=Meta):
        pass

    assert G._IsInstance("yes", Any) and not G._IsInstance("no", Any, False)
    assert reports.all() == []


def test_report_exceptions_pass_through(G, monkeypatch):
    from _raz.fwssys.fwcore.logging import journalface

    def boom(*args):
        raise RuntimeError("log failed")

    monkeypatch.setattr(journalface, "_LogBadUseEC", boom)
    with pytest.raises(RuntimeError, match="log failed"):
        G._IsInstance("a", int)
    assert G._IsInstance("a", int, False) is False


def test_signature(G):
    with pytest.raises(TypeError):
        G._IsInstance(1)
    with pytest.raises(TypeError):
        G._IsInstance(1, int, True, 4)
    with pytest.raises(TypeError):
        G._IsInstance(1, int, bThrow_=True)
    assert G._IsInstance(obj_=1, class_=int, bThrowx_=False)
    assert G.__slots__ == () and G.__bases__ == (object,)
