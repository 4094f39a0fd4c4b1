"""Signature checks of a callback record by kind and generic flag, and the set's argument
check and base-class test."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwmt.api.hookvariant import _EXCallbackID as ID
from _raz.fwssys.fwmt.api.hookvariant import _HookVariant, _XCallback
from qyrbelrte.api import IPhasedXFrame

from hookkit import (CallMe, Handler, Phased, fatal_codes, none_, one, one_def, one_two_def, param,
                     set_refusals, text, three, two, varkw, varpos)

S, R, T, X, I = ID.eSetup, ID.eRun, ID.eTeardown, ID.eProcExtMsg, ID.eProcIntMsg
ACCEPTED = None
# the report of a refusal: (code, text id, count or none); the text is filled by `expected`
TID13 = lambda n: ("UE_00228", "eLogMsg_HookVariant_TID_013", n)  # noqa: E731
TID15 = ("UE_00228", "eLogMsg_HookVariant_TID_015", None)
TID12 = ("UE_00227", "eLogMsg_HookVariant_TID_012", None)

SIGNATURES = [
    # kind, generic, callable, report
    ("run, three required", R, False, three, ACCEPTED),
    ("set-up, none", S, False, none_, ACCEPTED),
    ("generic run, none", R, True, none_, TID13(1)),
    ("generic run, three required", R, True, three, ACCEPTED),
    ("generic run, **kw only", R, True, varkw, ACCEPTED),
    ("tear-down, one required", T, False, one, TID15),
    ("tear-down, defaulted", T, False, one_def, ACCEPTED),
    ("tear-down, *args", T, False, varpos, ACCEPTED),
    ("generic tear-down, one", T, True, one, ACCEPTED),
    ("generic tear-down, two required", T, True, two, TID13(1)),
    ("message, one", X, False, one, ACCEPTED),
    ("message, two required", I, False, two, TID13(1)),
    ("message, defaulted second", X, False, one_two_def, ACCEPTED),
    ("message, *args", X, False, varpos, ACCEPTED),
    ("generic message, *args", X, True, varpos, TID13(2)),
    ("generic message, two required", I, True, two, ACCEPTED),
    ("bound m(self, msg)", X, False, Handler().OnMsg, ACCEPTED),
    ("callable object", X, False, CallMe(), ACCEPTED),
    ("callable class", R, False, Handler, TID12),
    ("built-in without signature, run", R, False, min, TID15),
    ("built-in without signature, message", X, False, min, TID13(1)),
    ("built-in without signature, generic", R, True, min, TID13(1)),
]


@pytest.mark.parametrize("kind,generic,cb,report", [c[1:] for c in SIGNATURES], ids=[c[0] for c in SIGNATURES])
def test_signature_by_kind_and_generic_flag(reports, kind, generic, cb, report):
    w = _CoreInvocable.CreateInstance(cb, bWarn_=False)
    r = _XCallback(kind, w, generic)
    reports.clear()
    assert r.CheckCallbackSignature("MyTask") is (report is ACCEPTED)
    if report is ACCEPTED:
        assert set_refusals(reports) == []
    else:
        code, key, count = report
        name = w.callbackName
        args = ("MyTask", name) if key.endswith("12") else \
            ("MyTask", name, name) if count is None else ("MyTask", name, count, name)
        msg = text(key, *args) + (text("eLogMsg_HookVariant_TID_014") if count and generic else "")
        assert set_refusals(reports) == [(code, msg)]
    r.CleanUp()


def test_a_record_whose_wrapper_cannot_call_is_an_internal_fault(reports):
    w = _CoreInvocable.CreateInstance(one, bWarn_=False)
    r = _XCallback(X, w, False)
    w.CleanUp()  # the record is still valid, its callable is gone
    reports.clear()
    assert r.CheckCallbackSignature("MyTask") is False
    assert fatal_codes(reports) == ["VFE_00567"] and set_refusals(reports) == []
    r.CleanUp()
    reports.clear()
    assert r.CheckCallbackSignature("MyTask") is False  # a cleaned record: silent
    assert reports.all() == []


def test_argument_check(reports):
    helper_b = _HookVariant._HookVariant__HelperB
    assert _HookVariant._ERR_RET == (True,) + (None,) * 6

    assert helper_b("T") == _HookVariant._ERR_RET
    assert set_refusals(reports) == [("UE_00229", text("eLogMsg_HookVariant_TID_001", "T"))]
    reports.clear()

    inst = Phased()
    assert helper_b("T", cbXFInst_=inst) == (False,) + (None,) * 5 + (inst,)
    assert helper_b("T", cbR_=one, cbT_=two) == (False, one, None, two, None, None, None)
    assert reports.all() == []

    assert helper_b("T", cbR_=one, cbProcIMsg_=two, cbXFInst_=inst) == _HookVariant._ERR_RET
    offending = param(1) + " " + param(5)
    assert set_refusals(reports) == [("UE_00219", text("eLogMsg_HookVariant_TID_005", "T", param(6), offending))]


class Own(IPhasedXFrame):
    def RunXTask(self):
        pass


class IPhasedXFrameRef:
    """An application class that bears an interface class's name counts as the interface."""

    def RunXTask(self):
        pass


@pytest.mark.parametrize("cb,answer", [
    (None, False),
    (Own().RunXTask, False),
    (Own().SetUpXTask, True),
    (Phased().TearDownXTask, True),
    (IPhasedXFrameRef().RunXTask, True),
    (CallMe(), False),  # no qualified name
    (one, False),
])
def test_base_class_test(cb, answer):
    assert _HookVariant._HookVariant__HelperA(cb) is answer
