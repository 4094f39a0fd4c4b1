"""Callable wrapper: how a specification is classified and what a wrapper records."""

import sys

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base import coreinvocable
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable as CI
from _raz.fwssys.fwcore.base.coreinvocable import _ECIFSpecType as K
from _raz.fwssys.fwcore.types.sharedkinds import _FwIntEnum

import callkit as ck
from callkit import Func, Plain, Sample, fatal_codes, text, warnings

INST = Sample("i")

# id: (specification, kind, source, call target, callback name)
VALID = {
    "function": ((Func,), K.eByFunction, Func, Func, "Func"),
    "lambda": ((ck.Lambda,), K.eByFunction, ck.Lambda, ck.Lambda, "<lambda>"),
    "bound method": ((INST.Method,), K.eByInstanceMethod, INST, INST.Method, "Method"),
    "class-level method": ((Sample.ClsMethod,), K.eByInstanceMethod, Sample, Sample.ClsMethod, "ClsMethod"),
    "static method through its class": ((Sample.Static,), K.eByFunction, Sample.Static, Sample.Static, "Static"),
    "static method through an instance": ((INST.Static,), K.eByFunction, Sample.Static, Sample.Static, "Static"),
    "class and static method name": ((Sample, "Static"), K.eByStaticMethod, Sample, Sample.Static, "Static"),
    "class and class-level method name": ((Sample, "ClsMethod"), K.eByStaticMethod, Sample, Sample.ClsMethod,
                                          "ClsMethod"),
    "class and method name": ((Sample, "Method"), K.eByStaticMethod, Sample, Sample.Method, "Method"),
    "object and method name": ((INST, "Method"), K.eByInstanceMethod, INST, INST.Method, "Method"),
    "module and function name": ((ck, "Func"), K.eByModuleFunction, ck, Func, "Func"),
    "loaded module's name": (("callkit", "Func"), K.eByModuleFunction, ck, Func, "Func"),
    "class": ((Sample,), K.eByCallableClass, Sample, Sample, "Sample"),
    "object with __call__": ((INST,), K.eByCallableInstance, INST, INST, "__call__"),
    "built-in": ((len,), K.eByCallableInstance, len, len, "__call__"),
}


@pytest.mark.parametrize("spec,kind,source,target,name", VALID.values(), ids=VALID.keys())
def test_valid_specifications(reports, spec, kind, source, target, name):
    w = CI(*spec)
    assert w.isValid and w.ifSpecType is kind
    assert w.ifsoruce is source and w._callbackFunction == target and w.callbackName == name
    assert CI.GetCallableSpecType(*spec) is kind and CI.IsValidCallableSpec(*spec) is True
    predicates = {"isSpecifiedByStaticMethod": K.eByStaticMethod, "isSpecifiedByInstanceMethod": K.eByInstanceMethod,
                  "isSpecifiedByCallableInstance": K.eByCallableInstance,
                  "isSpecifiedByCallableClass": K.eByCallableClass, "isSpecifiedByFunction": K.eByFunction,
                  "isSpecifiedByModuleFunction": K.eByModuleFunction}
    assert {p: getattr(w, p) for p in predicates} == {p: k is kind for p, k in predicates.items()}
    assert reports.all() == []


# id: (specification, code, reported whatever bThrowx_ says)
REFUSED = {
    "no source": ((None,), "FE_00072", False),
    "method name no text": ((Func, 5), "FE_00073", True),
    "method name no text with a class": ((Sample, b"Method"), "FE_00073", True),
    "unloaded module's name": (("qyr_no_such_module", "Func"), "FE_00074", False),
    "missing attribute": ((Sample, "Missing"), "FE_00075", False),
    "attribute that is a number": ((Sample, "attr"), "FE_00075", False),
    "attribute that is a class": ((Sample, "Inner"), "FE_00075", False),
    "module attribute that is no callable": ((ck, "Number"), "FE_00075", False),
    "empty method name": ((Sample, ""), "FE_00075", False),
    "function of an object that is no class or module": ((INST, "Static"), "FE_00076", True),
    "object without __call__": ((Plain(),), "FE_00077", False),
    "text without method name": (("callkit",), "FE_00077", False),
    "module without method name": ((ck,), "FE_00077", False),
}


@pytest.mark.parametrize("bThrowx", [True, False])
@pytest.mark.parametrize("spec,code,always", REFUSED.values(), ids=REFUSED.keys())
def test_refused_specifications(reports, spec, code, always, bThrowx):
    w = CI(*spec, bThrowx_=bThrowx)
    assert not w.isValid and w.ifSpecType is None and w.ifsoruce is None and w.callbackName is None
    assert fatal_codes(reports) == ([code] if bThrowx or always else [])
    reports.clear()
    assert CI.GetCallableSpecType(*spec, bThrowx_=bThrowx) is K.eInvalid
    assert fatal_codes(reports) == ([code] if bThrowx or always else [])
    reports.clear()
    # The static queries are silent by default.
    assert CI.IsValidCallableSpec(*spec) is False
    assert fatal_codes(reports) == ([code] if always else [])


def test_module_names_are_looked_up_never_imported(reports):
    name = "colorsys"
    if name in sys.modules:
        pytest.skip("the module is loaded already")
    assert CI.GetCallableSpecType(name, "rgb_to_hsv", bThrowx_=True) is K.eInvalid
    assert name not in sys.modules and fatal_codes(reports) == ["FE_00074"]


@pytest.mark.parametrize("spec", [(Func,), (INST.Method,)], ids=["function", "bound method"])
def test_ignored_method_name_warns_with_bWarn(reports, spec):
    w = CI(*spec, methodName_="Other")
    assert w.isValid and w.callbackName == spec[0].__name__
    assert warnings(reports) == [text("eLogMsg_CallableIF_TID_004", "Other")]
    reports.clear()
    assert CI(*spec, methodName_="Other", bWarn_=False).isValid
    assert CI.CreateInstance(*spec, methodName_="Other", bWarn_=False).isValid
    assert CI.IsValidCallableSpec(*spec, methodName_="Other")  # bWarn_ defaults to off here
    assert reports.all() == []


def test_wrapper_as_source(reports):
    src = CI(INST, "Method")
    assert CI.GetCallableSpecType(src) is K.eByCallableIF
    # The method name and the switches play no part for a wrapper.
    assert CI.IsValidCallableSpec(src, 5, True, True) is True
    copy = CI(src, methodName_=5)
    assert copy is not src and copy == src
    assert (copy.ifSpecType, copy.ifsoruce, copy._callbackFunction, copy.callbackName) == (
        K.eByInstanceMethod, INST, INST.Method, "Method")
    assert reports.all() == []

    src.CleanUp()
    assert CI.GetCallableSpecType(src, bThrowx_=True) is K.eInvalid
    assert not CI(src, bThrowx_=True).isValid
    never = CI(None, bThrowx_=False)
    assert not CI(never, bThrowx_=True).isValid
    assert reports.all() == []


def test_cloneBy(reports):
    src = CI(Sample, "Static")
    clone = CI(None, cloneBy_=src)  # the source is not examined
    assert (clone.ifSpecType, clone.ifsoruce, clone._callbackFunction, clone.callbackName) == (
        K.eByStaticMethod, Sample, Sample.Static, "Static")
    assert reports.all() == []
    bad = [CI(None, bThrowx_=False), Func, "text"]
    for cloneBy in bad:
        w = CI(Func, cloneBy_=cloneBy)
        assert not w.isValid and w._bCleanedUp is True
    assert fatal_codes(reports) == ["FE_00070"] * len(bad)


def test_evaluation_record_and_module_names():
    assert CI._CoreInvocable__EvaluateSpec(INST, "Method") == (K.eByInstanceMethod, INST, INST.Method, "Method")
    assert CI._CoreInvocable__EvaluateSpec(Plain(), bThrowx_=False) == (K.eInvalid, None, None, None)
    rec = CI._CoreInvocable__EvaluateSpec(Sample, "Static")
    fields = (rec._ifSpecType, rec._ifsoruce, rec._callFunc, rec._callFuncName)
    assert fields == tuple(rec) == (K.eByStaticMethod, Sample, Sample.Static, "Static")
    assert coreinvocable._PyIsFunction(Func) and coreinvocable._PyIsMethod(INST.Method)
    assert coreinvocable._PyIsModule(ck) and coreinvocable._PyIsClass(Sample)


def test_spec_type_enumeration():
    assert issubclass(K, _FwIntEnum)
    assert [(m.name, int(m)) for m in K] == [
        ("eInvalid", 0), ("eByFunction", 1), ("eByModuleFunction", 2), ("eByStaticMethod", 3),
        ("eByInstanceMethod", 4), ("eByCallableIF", 5), ("eByCallableInstance", 6), ("eByCallableClass", 7)]
    assert K.eByCallableIF.compactName == "ByCallableIF"
    preds = ["isSpecifiedByStaticMethod", "isSpecifiedByInstanceMethod", "isSpecifiedByFunction",
             "isSpecifiedByModuleFunction", "isSpecifiedByCallableIF", "isSpecifiedByCallableInstance",
             "isSpecifiedByCallableClass"]
    for m in K:
        assert m.isValidSpec is (m is not K.eInvalid)
        assert [p for p in preds if getattr(m, p)] == ([] if m is K.eInvalid else ["isSpecifiedBy" + m.name[3:]])


class _NamedProxy:
    """Claims the function class and answers its own name: asked by name, as before."""

    __class__ = type(Func)
    __name__ = "proxied"

    def __call__(self):
        return None


def _renamed():
    return None


_renamed.__name__ = "renamedLater"


@pytest.mark.parametrize("given, name", [(_renamed, "renamedLater"), (_NamedProxy(), "proxied")],
                         ids=["function renamed after its making", "proxy of the function class"])
def test_a_functions_name_is_the_one_it_answers_now(reports, given, name):
    w = CI(given)
    assert w.isValid and w.ifSpecType is K.eByFunction and w.callbackName == name
