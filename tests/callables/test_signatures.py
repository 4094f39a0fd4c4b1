"""Callback signature checks: callback kinds, the signature object and the rules."""

import enum
import inspect
import types

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base import shapeverifier
from _raz.fwssys.fwcore.base.shapeverifier import _CallableSignature as CS
from _raz.fwssys.fwcore.base.shapeverifier import _EPredefinedCallableID as ID

from callkit import Sample, text


def f_none(): pass
def f_req(m): pass
def f_req2(m, x): pass
def f_req3(a, b, c): pass
def f_def(m=1): pass
def f_req_def(m, x=1): pass
def f_varpos(*a): pass
def f_varkw(**k): pass
def f_kwonly(*, k): pass
def f_def_kwonly(m=1, *, k): pass
def f_req_varpos_kwonly(m, *a, k): pass


class Handler:
    def one(self, msg): pass
    def none(self): pass


BOUND_ONE, BOUND_NONE = Handler().one, Handler().none

KINDS = [ID.eDontCare, ID.eSetupXtbl, ID.eTearDownXtbl, ID.eRunXtbl, ID.eProcExtMsg, ID.eProcIntMsg,
         ID.eXProcessTgt]
# callable: answers for the kinds in the order of KINDS
RULES = {
    "no parameter": (f_none, "TTTTFFT"),
    "one required": (f_req, "TTFTTTT"),
    "two required": (f_req2, "TTFTFFT"),
    "three required": (f_req3, "TTFTFFT"),
    "one defaulted": (f_def, "TTTTTTT"),
    "required and defaulted": (f_req_def, "TTFTTTT"),
    "only *args": (f_varpos, "TTTTTTT"),
    "only **kwargs": (f_varkw, "TTTTTTT"),
    "keyword-only first": (f_kwonly, "TTFTTTT"),
    "defaulted, then keyword-only": (f_def_kwonly, "TTTTFFT"),
    "required, *args, keyword-only": (f_req_varpos_kwonly, "TTFTTTT"),
    "bound method with a message parameter": (BOUND_ONE, "TTFTTTT"),
    "the same method taken from its class": (Handler.one, "TTFTFFT"),
    "bound method without parameter": (BOUND_NONE, "TTTTFFT"),
    "static method through its class": (Sample.Static, "TTFTTTT"),
    "class": (Handler, "FFFFFFF"),
    "object with __call__": (Sample(), "FFFFFFF"),
    "built-in": (len, "FFFFFFF"),
}


def ue_reports(reports):
    return [r[3] for r in reports.all() if r[1] == "_LogErrorEC" and r[2] == "UE_00034"]


@pytest.mark.parametrize("callable_,answers", RULES.values(), ids=RULES.keys())
def test_rules_per_kind(reports, callable_, answers):
    expected = [a == "T" for a in answers]
    assert [CS.CheckSignature(k, callable_, bDoLogOnError_=False) for k in KINDS] == expected
    assert reports.all() == []
    # The entry points answer the same, and log once per refusal.
    entry = {ID.eSetupXtbl: CS.IsSignatureMatchingSetupExecutableCallback,
             ID.eTearDownXtbl: CS.IsSignatureMatchingTearDownExecutableCallback,
             ID.eRunXtbl: CS.IsSignatureMatchingRunExecutableCallback,
             ID.eProcExtMsg: CS.IsSignatureMatchingProcessExternalMessageCallback,
             ID.eProcIntMsg: CS.IsSignatureMatchingProcessInternalMessageCallback,
             ID.eXProcessTgt: CS.IsSignatureMatchingXProcessTargetCallback}
    got = [entry[k](callable_) for k in KINDS[1:]]
    assert got == expected[1:]
    assert len(ue_reports(reports)) == expected[1:].count(False)


# kind, callable -> (callback type, context, expected parameters)
REPORTS = {
    "set-up": (ID.eSetupXtbl, f_req, ("TID_008", "TID_001", "TID_010")),
    "tear-down": (ID.eTearDownXtbl, f_req, ("TID_008", "TID_002", "TID_009")),
    "run": (ID.eRunXtbl, BOUND_ONE, ("TID_007", "TID_003", "TID_010")),
    "external message": (ID.eProcExtMsg, f_req2, ("TID_008", "TID_004", "TID_011")),
    "internal message": (ID.eProcIntMsg, BOUND_NONE, ("TID_007", "TID_005", "TID_011")),
    "process target": (ID.eXProcessTgt, f_none, ("TID_008", "TID_012", "TID_013")),
}


@pytest.mark.parametrize("kind,callable_,ids", REPORTS.values(), ids=REPORTS.keys())
def test_mismatch_report_fields(reports, kind, callable_, ids):
    cbType, context, expected = ("eLogMsg_CallableSignature_" + i for i in ids)
    want = text("eLogMsg_CallableSignature_TID_014", text(cbType), text(context), str(callable_), text(expected))
    CS._CallableSignature__DoLogError(kind, callable_)
    assert ue_reports(reports) == [want]


def test_one_report_through_the_checks(reports):
    assert CS.IsSignatureMatchingProcessExternalMessageCallback(f_req2) is False
    assert CS.IsSignatureMatchingTearDownExecutableCallback(BOUND_ONE) is False
    assert ue_reports(reports) == [
        text("eLogMsg_CallableSignature_TID_014", text("eLogMsg_CallableSignature_TID_008"),
             text("eLogMsg_CallableSignature_TID_004"), str(f_req2), text("eLogMsg_CallableSignature_TID_011")),
        text("eLogMsg_CallableSignature_TID_014", text("eLogMsg_CallableSignature_TID_007"),
             text("eLogMsg_CallableSignature_TID_002"), str(BOUND_ONE), text("eLogMsg_CallableSignature_TID_009"))]


@pytest.mark.parametrize("obj", [Handler, Sample(), len], ids=["class", "object with __call__", "built-in"])
def test_no_acceptable_callable_reports_its_text_form(reports, obj):
    for kind in KINDS:
        assert CS.CheckSignature(kind, obj) is False
    assert ue_reports(reports) == [text("eLogMsg_CallableSignature_TID_006", str(obj))] * len(KINDS)


# callable, minimum, ignore tail -> answer
COUNTS = [
    (f_req3, -1, False, True),
    (len, -1, False, True),
    (f_req, 2, False, False),
    (f_req2, 1, True, True),
    (f_req2, 1, False, False),
    (f_req_def, 1, False, True),
    (f_req_def, 1, True, True),
    (f_varpos, 1, False, True),
    (f_varpos, 2, True, False),
    (f_none, 0, False, True),
    (f_req, 0, False, False),
    (BOUND_ONE, 1, False, True),
    (Sample, 1, False, True),       # the class's parameters: tag="s"
    (Sample, 2, True, False),
    (Sample(), 0, True, True),      # its __call__(*a, **k)
]


@pytest.mark.parametrize("callable_,minimum,ignoreTail,answer", COUNTS)
def test_parameter_count_check(reports, callable_, minimum, ignoreTail, answer):
    assert CS.CheckSignatureParamsCount(callable_, minimum, ignoreTail) is answer
    assert reports.all() == []  # logging is off by default
    assert CS.CheckSignatureParamsCount(callable_, minimum, ignoreTail, bDoLogOnError_=True) is answer
    assert ue_reports(reports) == ([] if answer else [text("eLogMsg_CallableSignature_TID_006", str(callable_))])


def test_count_check_of_an_object_that_cannot_be_called(reports):
    assert CS.CheckSignatureParamsCount(object(), -1, True, True) is False
    assert len(ue_reports(reports)) == 1


def test_dont_care_accepts_every_function_and_method(reports):
    for f in (f_none, f_req3, f_kwonly, BOUND_ONE, Handler.one):
        assert CS.CheckSignature(ID.eDontCare, f) is True
    assert reports.all() == []


def test_host_errors_pass_unchanged(reports):
    def broken(): pass
    broken.__signature__ = 5  # the host refuses to take this signature
    with pytest.raises(TypeError):
        CS.IsSignatureMatchingRunExecutableCallback(broken)
    with pytest.raises(TypeError):
        CS.CheckSignatureParamsCount(broken, 0, True, True)
    assert reports.all() == []


def test_a_ready_made_signature_of_another_class_does_not_fit(reports):
    def carrier(m): pass
    carrier.__signature__ = inspect.signature(f_req)
    assert CS.CheckSignature(ID.eRunXtbl, carrier, bDoLogOnError_=False) is False
    assert reports.all() == []


def test_signature_object():
    assert CS.__bases__ == (inspect.Signature,) and CS.__slots__ == ("__cid",)
    assert isinstance(CS.__dict__["_CallableSignature__cid"], types.MemberDescriptorType)
    direct = CS.from_callable(f_req_def)
    assert type(direct) is CS and direct.callableID is None and direct.__str__() is None
    assert not hasattr(direct, "__dict__")
    made = CS._CallableSignature__CreateInstance(ID.eProcExtMsg, f_req_def)
    assert made.callableID is ID.eProcExtMsg
    assert str(made) == text("eCallableSignature_ToString_01", "ProcExtMsg", "(m, x=1)")
    assert made._CallableSignature__CheckSignature() is True
    assert made._CallableSignature__CheckSignatureParamsCount(2, False) is True
    assert made._CallableSignature__GetParameter(1).name == "x"
    assert made._CallableSignature__GetParameter(-1) is None and made._CallableSignature__GetParameter(2) is None
    assert CS._CallableSignature__IsParamOptional(None) is False
    assert CS._CallableSignature__CreateInstance(ID.eRunXtbl, Handler) is None
    assert CS._CallableSignature__CreateInstance(ID.eRunXtbl, Handler, False).callableID is ID.eRunXtbl
    built = CS([inspect.Parameter("a", inspect.Parameter.POSITIONAL_ONLY)], return_annotation=int)
    assert built.callableID is None and list(built.parameters) == ["a"] and built.return_annotation is int
    with pytest.raises(ValueError):  # the host still checks the parameter list
        CS([inspect.Parameter("a", inspect.Parameter.KEYWORD_ONLY),
            inspect.Parameter("b", inspect.Parameter.POSITIONAL_ONLY)])


def test_callable_tests():
    # id: (IsFunction, IsInstanceMethod, IsCallback, IsCallback without the switch)
    table = {f_req: (True, False, True, True), BOUND_ONE: (False, True, True, True),
             Handler: (False, False, False, True), Sample(): (False, False, False, True),
             len: (False, False, False, True), 5: (False, False, False, False)}
    for obj, answers in table.items():
        assert (CS.IsFunction(obj), CS.IsInstanceMethod(obj), CS.IsCallback(obj), CS.IsCallback(obj, False)) == answers


def test_callback_kinds():
    assert issubclass(ID, enum.IntEnum) and ID.__bases__ == (enum.IntEnum,)
    assert [(m.name, int(m)) for m in ID] == [
        ("eDontCare", 0), ("eSetupXtbl", 1), ("eTearDownXtbl", 2), ("eRunXtbl", 3), ("eProcExtMsg", 4),
        ("eProcIntMsg", 5), ("eXProcessTgt", 6)]
    assert ID.eProcExtMsg.compactName == "ProcExtMsg" and ID.eDontCare.compactName == "DontCare"
    preds = ["isDontCare", "isSetupExecutable", "isTearDownExecutable", "isRunExecutable",
             "isProcessExternalMessage", "isProcessInternalMessage", "isXProcessTarget"]
    for i, m in enumerate(ID):
        assert [p for p in preds if getattr(m, p)] == [preds[i]]
    assert shapeverifier._PySignature is inspect.Signature and shapeverifier._PyParameter is inspect.Parameter
    assert shapeverifier._PyIsFunction is inspect.isfunction and shapeverifier._PyIsMethod is inspect.ismethod


def f_posonly(a, b=1, /, c=2, *args, d, e=3, **kw): pass
def f_posonly_req(a, /, b): pass
def f_kwonly_def(*, k=1): pass
def f_kwonly_mixed(a, *, k=1, j): pass


def host_judged(f):
    """A stand-in that the count check judges through the host's signature: it wraps `f`."""
    def wrapper(*a, **k): pass
    wrapper.__wrapped__ = f
    return wrapper


@pytest.mark.parametrize("fn", [f_none, f_req, f_req2, f_req3, f_def, f_req_def, f_varpos, f_varkw, f_kwonly,
                                f_def_kwonly, f_req_varpos_kwonly, f_posonly, f_posonly_req, f_kwonly_def,
                                f_kwonly_mixed, lambda t: None, lambda t=1, *a: None])
def test_count_check_of_plain_functions_answers_as_their_signature(fn):
    # Plain functions are counted from their code; the answers are the host signature's.
    for minimum in range(-1, 10):
        for ignoreTail in (False, True):
            assert (CS.CheckSignatureParamsCount(fn, minimum, ignoreTail) is
                    CS.CheckSignatureParamsCount(host_judged(fn), minimum, ignoreTail)), (minimum, ignoreTail)
