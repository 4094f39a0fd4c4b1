"""Object base protocol: the roots, `_AOCommon`, `Delete` and owner-protected objects."""

import gc

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types import sharedkindsplus as skp
from _raz.fwssys.fwcore.types._pyxprobe import Holder
from _raz.fwssys.fwcore.types.sharedkindsplus import (_AbsObject, _AbsSlotsObject, _AOCommon,
                                                      _ProtAbsObject, _ProtAbsSlotsObject)

SHAREDKINDSPLUS_NAMES = ["_AbsSlotsObject", "_AbsObject", "_AOCommon", "_ProtAbsObject",
                         "_ProtAbsSlotsObject", "_AbsFwProfile", "_AtomicInteger", "_EBitMask", "_SerDes"]


@pytest.mark.parametrize("name", SHAREDKINDSPLUS_NAMES)
def test_names_importable(name):
    assert getattr(skp, name) is not None


ROOTS = [_AbsSlotsObject, _AbsObject]


def _Tracked(root, log, tag=None):
    class Tracked(root):
        def __init__(self, name):
            super().__init__()
            self.name = name

        def _CleanUp(self):
            log.append(self.name)

        def _ToString(self, *args, **kwargs):
            return "{}{}{}".format(self.name, args, kwargs)

    return Tracked(tag) if tag is not None else Tracked


# ---- the roots -------------------------------------------------------------------------

def test_roots_are_unrelated():
    assert not issubclass(_AbsObject, _AbsSlotsObject) and not issubclass(_AbsSlotsObject, _AbsObject)
    o = _AbsObject()
    o.extra = 1                                   # open set of fields
    with pytest.raises(AttributeError):
        _AbsSlotsObject().extra = 1               # fixed set of fields
    assert _AbsObject._AO_INIT_MEMBEER_VAR == "_bCleanedUp"
    assert (_AOCommon._CLEANUP_METHOD_STD, _AOCommon._CLEANUP_METHOD_PROTECTED) == (
        "_CleanUp", "_CleanUpByOwnerRequest")
    assert _AOCommon._AOCommon__TOSTRING_METHOD_STD == "_ToString"


@pytest.mark.parametrize("root", ROOTS)
def test_cleanup_runs_once_and_reset_allows_once_more(root, reports):
    log = []
    obj = _Tracked(root, log, "a")
    assert obj._bCleanedUp is False
    obj.CleanUp()
    obj.CleanUp()
    assert log == ["a"] and obj._bCleanedUp is True
    obj.ResetCleanupFlag()
    assert obj._bCleanedUp is False
    obj.CleanUp()
    assert log == ["a", "a"]
    obj.__init__("b")                              # a second constructor run changes nothing
    assert obj._bCleanedUp is True
    assert reports.all() == []


@pytest.mark.parametrize("root", ROOTS)
def test_cleanup_hook_reentry_and_failure(root):
    log = []

    class Reentrant(root):
        def _CleanUp(self):
            log.append("hook")
            self.CleanUp()                        # returns at once

    class Failing(root):
        def _CleanUp(self):
            log.append("fail")
            raise ValueError("hook failed")

    Reentrant().CleanUp()
    f = Failing()
    with pytest.raises(ValueError):
        f.CleanUp()
    f.CleanUp()
    assert log == ["hook", "fail"] and f._bCleanedUp is True


@pytest.mark.parametrize("root", ROOTS)
def test_text_form(root, reports):
    obj = _Tracked(root, [], "t")
    assert obj.ToString() == "t(){}" and str(obj) == "t(){}"
    assert obj.ToString(1, k=2) == "t(1,){'k': 2}"

    class NotText(root):
        def _ToString(self):
            return 42

    class NoHook(root):
        _ToString = None

    assert NotText().ToString() == "" and str(NotText()) == ""
    assert reports.all() == []
    assert NoHook().ToString() == ""
    assert root().ToString() == ""                # the roots provide no hook of their own
    assert reports.codes("plainjournalface") == ["VFE_00471", "VFE_00471"]

    class OwnToString(root):
        def ToString(self):
            return "own"

    assert str(OwnToString()) == "own"            # the text form goes through ToString


@pytest.mark.parametrize("root", ROOTS)
def test_destruction_check_counts_without_reports(root, reports):
    gc.collect()  # what earlier tests left in cycles is not counted here
    before = _AOCommon._TotalNumMissingManagedCleanup()
    live = _Tracked(root, [], "live")
    done = _Tracked(root, [], "done")
    done.CleanUp()
    del live, done
    gc.collect()
    assert _AOCommon._TotalNumMissingManagedCleanup() == before + 1
    assert reports.all() == []


@pytest.mark.parametrize("root", ROOTS)
def test_dep_injection_forwards_to_the_class_hook(root):
    seen = []

    class Injectable(root):
        @classmethod
        def _ClsDepInjection(cls, *args, **kwargs):
            seen.append((cls, args, kwargs))
            return "answer"

    class Derived(Injectable):
        pass

    assert Derived._DepInjection(1, "x", k=3) == "answer"
    assert seen == [(Derived, (1, "x"), {"k": 3})]
    with pytest.raises(AttributeError):
        root._DepInjection(1)


@pytest.mark.parametrize("root", ROOTS + [_ProtAbsSlotsObject])
def test_object_whose_constructor_never_ran(root, reports):
    obj = root.__new__(root)
    assert obj._bCleanedUp is None
    obj.ResetCleanupFlag()
    assert obj._bCleanedUp is None and reports.all() == []
    obj.CleanUp()
    _AbsSlotsObject.Delete([obj])
    assert reports.codes() == ["VFE_00472", "VFE_00472"]
    reports.clear()
    assert obj.ToString() == "" and str(obj) == ""
    assert reports.codes() == ["VFE_00471", "VFE_00471"]


def test_aocommon_cleanup_with_method_names(reports):
    log = []
    obj = _Tracked(_AbsSlotsObject, log, "x")
    _AOCommon.CleanUp(obj, "_CleanUp")            # only the protected name is accepted
    assert log == [] and obj._bCleanedUp is True
    assert reports.codes() == ["VFE_00473"]
    reports.clear()
    other = _Tracked(_AbsObject, log, "y")
    _AOCommon.CleanUp(other, "_NoSuchHook")       # no member: silent, still cleaned up
    assert other._bCleanedUp is True and reports.all() == []
    _AOCommon.CleanUp(object())                   # no flag at all
    assert reports.codes() == ["VFE_00472"]
    reports.clear()
    _AOCommon.ResetCleanupFlag(object())
    assert _AOCommon.ToString(obj) == "x(){}" and _AOCommon.BuiltinStr(obj) == "x(){}"
    assert _AOCommon.ToString(obj, 5) == "x(5,){}"
    assert reports.all() == []


# ---- Delete: whole containers ------------------------------------------------------------

@pytest.fixture
def objs():
    log = []
    mk = _Tracked(_AbsSlotsObject, log)
    mko = _Tracked(_AbsObject, log)
    return log, mk, mko


def test_delete_nested_list_depth_first(objs):
    log, mk, mko = objs
    a, b, c = mk("a"), mko("b"), mk("c")
    inner = [b, c]
    outer = [a, inner, "text"]
    _AbsSlotsObject.Delete(outer)
    assert log == ["a", "b", "c"]
    assert outer == [] and inner == []


def test_delete_dict_keys_then_values(objs):
    log, mk, mko = objs
    k1, v1, v2 = mk("k1"), mko("v1"), mk("v2")
    d = {k1: v1, "plain": [v2, {"deep": mk("v3")}]}
    _AbsObject.Delete(d)
    assert log == ["k1", "v1", "v2", "v3"] and d == {}


def test_delete_leaves_foreign_values_and_empty_containers(objs, reports):
    log, mk, _ = objs
    empty_l, empty_d = [], {}
    for value in (None, empty_l, empty_d, "t", 5, skp._EBitMask.eNone, object()):
        _AbsSlotsObject.Delete(value)
    assert empty_l == [] and empty_d == {}
    single = mk("single")
    _AbsSlotsObject.Delete(single, posTo_=3)      # the end position alone is ignored
    assert log == ["single"]
    assert reports.all() == []


def test_delete_leaves_banned_owner_protected_objects(objs):
    log, mk, _ = objs

    class Owned(_ProtAbsSlotsObject):
        def _CleanUp(self):
            log.append("owned")

    owned = Owned(7)
    lst = [mk("a"), owned]
    _AbsSlotsObject.Delete(lst)
    assert lst == [] and log == ["a"] and owned._bCleanedUp is False
    owned.CleanUpByOwnerRequest(7)
    assert owned._bCleanedUp is True


def test_delete_container_reaching_itself(objs):
    log, mk, _ = objs
    d = {"a": mk("a")}
    d["self"] = d
    lst = [mk("b")]
    lst.append(lst)
    _AbsSlotsObject.Delete(d)
    _AbsSlotsObject.Delete(lst)
    assert d == {} and lst == [] and log == ["a", "b"]


# ---- Delete: key and position form -------------------------------------------------------------

@pytest.mark.parametrize("start, end, removed, code", [
    (1, None, "b", None),
    ("", None, "e", None),
    (-1, None, "e", None),
    (-4, None, "e", None),
    (True, None, "b", None),
    (0, 3, "abc", None),
    (0, 5, "abcde", None),
    (0, 6, "", "VFE_00484"),
    (3, 1, "bc", None),
    (0, "", "abcd", None),
    ("", "", "", None),
    (2, 2, "", None),
    (5, None, "", "VFE_00481"),
    (2 ** 70, None, "", "VFE_00481"),
    (2.0, None, "", "VFE_00479"),
    ("x", None, "", "VFE_00479"),
    (1, 2.5, "", "VFE_00482"),
    (-1, 2, "cd", None),
    (0, -3, "abcd", None),
])
def test_delete_list_positions(objs, reports, start, end, removed, code):
    log, mk, _ = objs
    items = [mk(n) for n in "abcde"]
    lst = list(items)
    _AbsSlotsObject.Delete(lst, start, end)
    assert "".join(log) == removed
    assert [o.name for o in lst] == [n for n in "abcde" if n not in removed]
    assert reports.codes() == ([code] if code else [])


def test_delete_dictionary_entry(objs, reports):
    log, mk, _ = objs
    inner = [mk("x"), mk("y")]
    d = {"": mk("a"), "b": inner, "c": 3}
    _AbsObject.Delete(d, "")                       # the empty text is a key like any other
    _AOCommon.Delete(d, "b")
    assert log == ["a", "x", "y"] and inner == [] and d == {"c": 3}
    assert reports.all() == []
    _AbsObject.Delete(d, "missing", 1)
    _AbsObject.Delete(d, "c", 1)
    assert d == {"c": 3}
    assert reports.codes() == ["VFE_00477", "VFE_00478"]


@pytest.mark.parametrize("container, key, code", [
    ((1, 2), 0, "VFE_00474"),
    ({1, 2}, 0, "VFE_00474"),
    ("abc", 0, "VFE_00474"),
    ([], 0, "VFE_00476"),
    ([], "x", "VFE_00476"),
    ({}, "k", "VFE_00476"),
])
def test_delete_refusals(reports, container, key, code):
    _AbsSlotsObject.Delete(container, key)
    assert reports.codes("plainjournalface") == [code]


def test_delete_of_none_with_positions_is_silent(reports):
    _AbsSlotsObject.Delete(None, 3, 4)
    assert reports.all() == []


# ---- owner-protected objects -------------------------------------------------------------------

PROT = [(_ProtAbsSlotsObject, "VFE_00486"), (_ProtAbsObject, "VFE_00485")]


def _Prot(base, log):
    class Prot(base):
        def _CleanUp(self):
            log.append("std")

        def _CleanUpByOwnerRequest(self):
            log.append("owner")

    return Prot


@pytest.mark.parametrize("base, _code", PROT)
def test_owner_pass_with_ban(base, _code, reports):
    log = []
    p = _Prot(base, log)(0)                       # 0 is a valid pass
    assert p._isCUB is True and p._myPPass == 0
    p.CleanUp()
    p.CleanUpByOwnerRequest(1)
    p.CleanUpByOwnerRequest(None)
    assert log == [] and p._myPPass == 0 and p._bCleanedUp is False
    assert p.CleanUpByOwnerRequest(0) is None
    assert log == ["owner"] and p._myPPass is None and p._isCUB is None
    p.CleanUpByOwnerRequest(0)
    p.CleanUp()
    assert log == ["owner"] and reports.all() == []


@pytest.mark.parametrize("base, _code", PROT)
def test_owner_pass_without_ban(base, _code):
    log = []
    p = _Prot(base, log)(ppass_=5, bBanCleanup_=False)
    assert p._isCUB is False
    p.CleanUp()
    p.CleanUp()
    assert log == ["std"] and p._myPPass == 5 and p._isCUB is False
    p.CleanUpByOwnerRequest(5)
    assert log == ["std"] and p._myPPass is None and p._isCUB is None
    p.__init__(9)                                  # a second constructor run changes nothing
    assert p._myPPass is None


@pytest.mark.parametrize("base, code", PROT)
@pytest.mark.parametrize("bad_pass", ["x", None, 1.5])
def test_refused_construction_runs_no_hook(base, code, bad_pass, reports):
    log = []
    p = _Prot(base, log)(bad_pass)
    assert log == []                               # the half-built object is not cleaned up
    assert p._myPPass is None and p._isCUB is None and p._bCleanedUp is True
    p.CleanUp()
    p.CleanUpByOwnerRequest(bad_pass)
    assert log == [] and reports.codes("plainjournalface") == [code]


# ---- Python subclasses held by C++ -------------------------------------------------------------

def test_python_subclass_held_by_cpp_stays_whole():
    log = []
    holder = Holder()
    holder.Hold(_Tracked(_AbsSlotsObject, log, "held"))
    gc.collect()
    assert holder.ToStringHeld() == "held(){}"
    holder.CleanUpHeld()
    assert log == ["held"]
    holder.Drop()


# how an object in the container replaces its clean-up, and what Delete then calls: the
# runtime's clean-up reaches a Python `_CleanUp`; a `CleanUp` of the class or of the instance
# itself is called in its place
@pytest.mark.parametrize("replaced,calls", [
    ("_CleanUp on the class", ["_CleanUp"]),
    ("CleanUp on the class", ["CleanUp"]),
    ("CleanUp on the instance", ["instance"]),
])
def test_delete_calls_the_clean_up_an_object_replaces(replaced, calls):
    log = []

    class Own(_AbsObject):
        def _CleanUp(self):
            log.append("_CleanUp")

    cls = Own
    if replaced == "CleanUp on the class":
        cls = type("Replaced", (Own,), {"CleanUp": lambda self: log.append("CleanUp")})
    obj = cls()
    if replaced == "CleanUp on the instance":
        obj.CleanUp = lambda: log.append("instance")
    _AbsObject.Delete([obj])
    assert log == calls
