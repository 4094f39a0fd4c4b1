"""Callback kinds and the callback record: queries, calls, text form and clean-up."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable, _ECIFSpecType
from _raz.fwssys.fwcore.types.sharedkinds import _FwIntEnum
from _raz.fwssys.fwmt.api.hookvariant import _EXCallbackID as ID
from _raz.fwssys.fwmt.api.hookvariant import _XCallback

from hookkit import Handler, run, text

PREDICATES = ["isSetup", "isRun", "isTeardown", "isProcExtMsg", "isProcIntMsg"]
KINDS = [("eSetup", 0, "Setup"), ("eRun", 1, "Run"), ("eTeardown", 2, "Teardown"),
         ("eProcExtMsg", 3, "ProcExtMsg"), ("eProcIntMsg", 4, "ProcIntMsg")]


def record(kind=ID.eRun, cb=run, generic=False):
    return _XCallback(kind, _CoreInvocable.CreateInstance(cb, bWarn_=False), generic)


def test_kinds_are_integers_with_a_compact_name_and_one_predicate_each():
    assert [(m.name, m.value) for m in ID] == [(n, v) for n, v, _ in KINDS]
    assert issubclass(ID, _FwIntEnum)
    for i, (name, value, compact) in enumerate(KINDS):
        member = ID[name]
        assert member == value and member.compactName == compact
        assert [getattr(member, p) for p in PREDICATES] == [j == i for j in range(5)]


@pytest.mark.parametrize("kind", list(ID), ids=lambda k: k.name)
def test_a_record_answers_its_kind_and_its_wrapper(kind):
    h = Handler()
    r = record(kind, h.OnMsg, generic=1)
    assert r.isValid and not r._XCallback__isInvalid
    assert r.callbackID is kind
    assert [getattr(r, p) for p in PREDICATES] == [getattr(kind, p) for p in PREDICATES]
    assert r.isGeneric == 1  # exactly as given
    assert (r.callbackName, r.ifsoruce, r.ifSpecType) == ("OnMsg", h, _ECIFSpecType.eByInstanceMethod)
    assert r._callbackFunction == h.OnMsg


def test_calls_pass_exactly_the_given_arguments():
    generic = record(generic=True)
    assert generic() == ("run", (), {})  # the record puts no task object first
    assert generic(1, 2, k=3) == ("run", (1, 2), {"k": 3})

    def boom():
        raise KeyError("from the callable")
    with pytest.raises(KeyError):
        record(cb=boom)()


@pytest.mark.parametrize("generic,mid", [(False, ""), (True, "eHookVariant_XCallback_ToString_001")])
def test_text_form_with_and_without_the_generic_part(generic, mid):
    r = record(ID.eProcExtMsg, Handler().OnMsg, generic)
    expected = text("eHookVariant_XCallback_ToString_002", text(mid) if mid else "", "ProcExtMsg", "OnMsg")
    assert r._ToString() == r.ToString() == str(r) == expected


def test_after_clean_up_the_record_is_invalid_and_calls_nothing():
    calls = []
    w = _CoreInvocable.CreateInstance(lambda *a: calls.append(a), bWarn_=False)
    r = _XCallback(ID.eSetup, w, True)
    assert r.isValid and r.isSetup  # the kind of value 0 counts as present
    r.CleanUp()
    assert not w.isValid  # the record owns its wrapper
    assert (r.isValid, r._XCallback__isInvalid, r.callbackID, r.isGeneric) == (False, True, None, False)
    assert not any(getattr(r, p) for p in PREDICATES)
    assert (r.callbackName, r.ifsoruce, r.ifSpecType, r._callbackFunction) == (None,) * 4
    assert (r._XCallback__id, r._XCallback__cbif, r._XCallback__bG) == (None,) * 3
    assert r(1, k=2) is None and calls == []
    assert (r._ToString(), str(r)) == (None, "")
    r.CleanUp()
    assert not r.isValid


def test_a_record_without_kind_is_invalid_from_the_start():
    r = record(kind=None)
    assert not r.isValid and r() is None and r.callbackName is None
    r.CleanUp()


@pytest.mark.parametrize("kind", [1, True, "eRun", 1.0, object()], ids=lambda k: type(k).__name__)
def test_a_value_that_is_no_kind_answers_no_predicate(kind):
    r = record(kind=kind)
    assert r.isValid and r.callbackID is kind  # stored as given
    assert not any(getattr(r, p) for p in PREDICATES)
    r.CleanUp()
