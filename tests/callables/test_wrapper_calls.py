"""Callable wrapper: calls, comparison, hash, creation, clones, clean-up and text form."""

import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable as CI
from _raz.fwssys.fwcore.base.coreinvocable import _ECIFSpecType as K

from callkit import Func, Plain, SameTag, Sample, SubSample, fatal_codes, text

TIMEOUT = 10


class Recorder:
    """A callable that records every call and answers what it is told to."""

    def __init__(self, answer=None):
        self.calls = []
        self.answer = answer

    def Method(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.answer


def test_calls_forward_exactly_the_callers_arguments(reports):
    seen = []

    def f(*args, **kwargs):
        seen.append((args, kwargs))
        return "answer"

    w = CI(f)
    assert w(1, "two", three=3, self="s") == "answer"
    assert w() == "answer"
    assert seen == [((1, "two"), {"three": 3, "self": "s"}), ((), {})]
    rec = Recorder(answer=None)
    assert CI(rec.Method)("x", k=1) is None  # the object is not passed by the caller
    assert rec.calls == [(("x",), {"k": 1})]
    assert CI(Sample, "Static")(7) == ("Static", 7)
    assert CI("callkit", "Func")(1) == ("Func", 1, 2)
    assert CI(len)([1, 2]) == 2
    assert reports.all() == []


def test_exception_of_the_callable_passes_unchanged(reports):
    err = LookupError("from the application")

    def f():
        raise err

    with pytest.raises(LookupError) as ei:
        CI(f)()
    assert ei.value is err and ei.traceback[-1].name == "f"
    assert reports.all() == []


@pytest.mark.parametrize("kwargs", [{"k": 2}, {}], ids=["keywords", "positional only"])
@pytest.mark.parametrize("args,answer,code", [
    ((Sample("a"), 1), ("call", "a", (1,)), None),
    ((SubSample("b"),), ("call", "b", ()), None),
    ((Plain(), 1), None, "FE_00931"),
    ((), None, "FE_00931"),
    ((None,), None, "FE_00931"),
], ids=["instance", "instance of a subclass", "unrelated object", "no argument", "none"])
def test_callable_class_calls_the_instance_given_first(reports, args, answer, code, kwargs):
    w = CI(Sample)
    assert w.isSpecifiedByCallableClass
    assert w(*args, **kwargs) == (answer and answer + (kwargs,))
    assert fatal_codes(reports) == ([code] if code else [])


@pytest.mark.parametrize("make", [lambda rec: CI(rec, "NoSuchMethod", bThrowx_=False),
                                  lambda rec: _cleaned(CI(rec.Method))], ids=["never valid", "cleaned up"])
def test_call_of_an_invalid_wrapper(reports, make):
    rec = Recorder()
    w = make(rec)
    reports.clear()
    assert w(1, k=2) is None
    assert fatal_codes(reports) == ["FE_00071"] and rec.calls == []


def _cleaned(w):
    w.CleanUp()
    return w


def test_equality_and_hash(reports):
    a, b = CI(Func), CI(Func)
    assert a == b and not (a != b) and hash(a) == hash(b)
    assert len({a, b}) == 1
    one, two = SameTag("t"), SameTag("t")  # equal objects, but two of them
    m1, m2 = CI(Sample("x").Method), CI(Sample("x").Method)
    assert m1 != m2 and not (m1 == m2)
    assert CI(Func) != CI(Sample, "Static")
    # Sources are compared with the host's inequality: equal objects count as equal.
    assert CI(one, "Method").ifsoruce == CI(two, "Method").ifsoruce
    assert reports.all() == []


@pytest.mark.parametrize("other", [None, 5, "text", Func, object()], ids=repr)
def test_comparison_with_an_object_that_is_no_wrapper(reports, other):
    for w in (CI(Func), CI(None, bThrowx_=False)):
        assert (w == other) is False and (w != other) is True
        assert (other == w) is False and (other != w) is True
    assert reports.all() == []


def test_invalid_wrappers_have_no_hash_and_are_equal():
    a, b = CI(None, bThrowx_=False), _cleaned(CI(Func))
    assert a == b and a.__hash__() is None and b.__hash__() is None
    with pytest.raises(TypeError):
        hash(a)


def test_clone_outlives_its_source(reports):
    src = CI(Sample("c").Method)
    clone = src.Clone()
    assert clone is not src and clone == src and hash(clone) == hash(src)
    src.CleanUp()
    assert clone(5) == ("Method", "c", 5) and clone != src
    assert src.Clone() is None and CI(None, bThrowx_=False).Clone() is None
    assert reports.all() == []


def test_create_instance(reports):
    valid = CI(Func)
    made = CI.CreateInstance(valid)
    assert made is not valid and made == valid
    assert CI.CreateInstance(Sample, "Method").ifSpecType is K.eByStaticMethod
    # Only the reports that do not depend on bThrowx_ are made.
    assert CI.CreateInstance(None) is None and CI.CreateInstance(Plain()) is None
    assert CI.CreateInstance(_cleaned(CI(Func))) is None
    assert fatal_codes(reports) == []
    assert CI.CreateInstance(Func, 5) is None and CI.CreateInstance(Sample("x"), "Static") is None
    assert fatal_codes(reports) == ["FE_00073", "FE_00076"]


def test_clean_up_leaves_neutral_answers(reports):
    w = CI(Sample("d"), "Method")
    w.CleanUp()
    w.CleanUp()  # a second clean-up changes nothing
    assert (w.isValid, w.ifSpecType, w.ifsoruce, w.callbackName, w._callbackFunction) == (
        False, None, None, None, None)
    for p in ("isSpecifiedByStaticMethod", "isSpecifiedByInstanceMethod", "isSpecifiedByCallableInstance",
              "isSpecifiedByCallableClass", "isSpecifiedByFunction", "isSpecifiedByModuleFunction"):
        assert getattr(w, p) is False
    assert w.__hash__() is None and reports.all() == []


def test_private_fields_as_the_class_names_them():
    fields = {"f": "_callbackFunction", "s": "ifsoruce", "st": "ifSpecType", "fn": "callbackName"}
    w = CI(Sample, "Static")
    assert w._CoreInvocable__st is K.eByStaticMethod and w._CoreInvocable__s is Sample
    for field, prop in fields.items():
        assert getattr(w, "_CoreInvocable__" + field) is getattr(w, prop), field
    w.CleanUp()
    assert all(getattr(w, "_CoreInvocable__" + f) is None for f in fields)


def test_text_form():
    w = CI(Sample, "Static")
    expected = text("eMisc_Shared_FmtStr_005", "_CoreInvocable", "ByStaticMethod") + text(
        "eCoreInvocable_ToString_01", "Static")
    assert w.ToString() == expected and str(w) == expected
    # An invalid wrapper has no kind to show.
    for invalid in (CI(None, bThrowx_=False), _cleaned(w)):
        assert str(invalid) == "_CoreInvocable" and invalid.ToString() == "_CoreInvocable"


def test_no_slot_for_further_attributes():
    with pytest.raises(AttributeError):
        CI(Func).extra = 1


def test_calls_on_several_threads_run_at_once():
    # Two calls meet inside the callable: the wrapper holds no lock while it runs.
    barrier = threading.Barrier(2, timeout=TIMEOUT)
    w = CI(lambda: barrier.wait())
    results = []
    t = threading.Thread(target=lambda: results.append(w()))
    t.start()
    results.append(w())
    t.join(TIMEOUT)
    assert not t.is_alive() and sorted(results) == [0, 1]


def test_clean_up_while_a_call_runs():
    inside, release = threading.Event(), threading.Event()

    def f(x):
        inside.set()
        release.wait(TIMEOUT)
        return x * 2

    w = CI(f)
    results = []
    t = threading.Thread(target=lambda: results.append(w(21)))
    t.start()
    assert inside.wait(TIMEOUT)
    w.CleanUp()
    release.set()
    t.join(TIMEOUT)
    assert not t.is_alive() and results == [42] and not w.isValid
