"""Construction of a callback set: task class name, accepted combinations, the refusals in
their order, and nothing left behind by a refusal."""

import gc

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.api.hookvariant import _EXCallbackID as ID
from _raz.fwssys.fwmt.api.hookvariant import _HookVariant

from hookkit import (CallMe, NoPhases, Phased, PhasedAll, Raising, ext, intm, missing_cleanups, one,
                     param, run, set_refusals, setup, teardown, text)

S, R, T, X, I = ID.eSetup, ID.eRun, ID.eTeardown, ID.eProcExtMsg, ID.eProcIntMsg
MSG = dict(bMsgCase_=True)
BLK = dict(bMsgCase_=True, bBlockingExtQ_=True)
IQ = dict(bIQueueEnabled_=True)
OBJ = CallMe()
METHODS = "RunXTask SetUpXTask TearDownXTask ProcessExternalMessage"


def p(*ns):
    return " ".join(param(n) for n in ns)


CASES = [
    # id, constructor arguments, (code, text id, values after the class name) or none, kinds stored
    ("run alone", dict(cbRun_=run), None, [R]),
    ("set-up, run, tear-down: run first", dict(cbSetup_=setup, cbRun_=run, cbTeardown_=teardown), None, [R, S, T]),
    ("polled: run and external", dict(cbRun_=run, cbProcExtMsg_=ext, **MSG), None, [R, X]),
    ("polled: run and internal", dict(cbRun_=run, cbProcIntMsg_=intm, **MSG, **IQ), None, [R, I]),
    ("blocking: external alone", dict(cbProcExtMsg_=ext, **BLK), None, [X]),
    ("blocking implies messaging", dict(cbProcExtMsg_=ext, bBlockingExtQ_=True), None, [X]),
    ("phased instance, all five", dict(cbPhXFInst_=PhasedAll(), **MSG, **IQ), None, [R, S, T, X, I]),
    ("phased class, own run only", dict(cbPhXFInst_=Phased), None, [R]),
    ("nothing", dict(), ("UE_00229", "TID_001", ()), None),
    ("instance and callables", dict(cbRun_=run, cbProcIntMsg_=intm, cbPhXFInst_=Phased()),
     ("UE_00219", "TID_005", (param(6), p(1, 5))), None),
    ("class that raises", dict(cbPhXFInst_=Raising), ("UE_00225", "TID_004", ("Raising", "no instance today")), None),
    ("no phase method", dict(cbPhXFInst_=NoPhases()), ("UE_00230", "TID_016", (param(6), METHODS)), None),
    ("no phase method, internal queues", dict(cbPhXFInst_=NoPhases(), **IQ),
     ("UE_00230", "TID_016", (param(6), METHODS + " ProcessInternalMessage")), None),
    ("first callable unusable", dict(cbRun_=5, cbSetup_=setup), ("UE_00220", "TID_006", (param(1),)), None),
    ("later callable unusable", dict(cbRun_=run, cbTeardown_="x", cbProcExtMsg_=ext),
     ("UE_00220", "TID_006", (param(3),)), None),
    ("one function twice", dict(cbRun_=run, cbSetup_=run), ("UE_00226", "TID_011", ("run",)), None),
    ("one callable object twice", dict(cbRun_=OBJ, cbTeardown_=OBJ),
     ("UE_00226", "TID_011", (text("eMisc_Shared_FmtStr_029", "CallMe", "__call__"),)), None),
    ("signature refused", dict(cbRun_=run, cbTeardown_=one), ("UE_00228", "TID_015", ("one", "one")), None),
    # kind rules, in their order
    ("1: internal without internal queues", dict(cbRun_=run, cbProcIntMsg_=intm, **MSG),
     ("UE_00221", "TID_008", ("intm",)), None),
    ("1 before 3", dict(cbRun_=run, cbProcIntMsg_=intm, **BLK), ("UE_00221", "TID_008", ("intm",)), None),
    ("2: polled without message callback", dict(cbRun_=run, **MSG), ("UE_00233", "TID_019", (p(4, 6),)), None),
    ("2: with internal queues", dict(cbRun_=run, **MSG, **IQ), ("UE_00233", "TID_019", (p(5, 4, 6),)), None),
    ("2 before 3", dict(cbRun_=run, **BLK), ("UE_00233", "TID_019", (p(4, 6),)), None),
    ("3: blocking without external", dict(cbProcIntMsg_=intm, **BLK, **IQ), ("UE_00222", "TID_009", (p(4, 6),)),
     None),
    ("4: blocking with run", dict(cbRun_=run, cbProcExtMsg_=ext, **BLK), ("UE_00223", "TID_010", ("run ext",)), None),
    ("5: no messaging, external", dict(cbRun_=run, cbProcExtMsg_=ext), ("UE_00234", "TID_003", ("ext",)), None),
    ("5: no messaging, both", dict(cbRun_=run, cbProcExtMsg_=ext, cbProcIntMsg_=intm, **IQ),
     ("UE_00234", "TID_003", ("ext intm",)), None),
    ("6: no run", dict(cbSetup_=setup), ("UE_00231", "TID_017", (p(4, 6),)), None),
]


@pytest.mark.parametrize("kwargs,report,kinds", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_construction(reports, kwargs, report, kinds):
    gc.collect()
    before = missing_cleanups()
    h = _HookVariant("MyTask", **kwargs)
    if report is None:
        assert reports.all() == []
        assert h.isValid and [r.callbackID for r in h._HookVariant__a] == kinds
    else:
        code, tid, values = report
        assert set_refusals(reports) == [(code, text(f"eLogMsg_HookVariant_{tid}", "MyTask", *values))]
        assert not h.isValid and (h._HookVariant__a, h._HookVariant__i) == (None, None)
    h.CleanUp()
    del h
    gc.collect()
    assert missing_cleanups() == before  # every record and wrapper made was cleaned up


class _BlankStrip(str):
    def strip(self, *a):
        return ""


@pytest.mark.parametrize("name,shown", [
    (None, None), (5, None), ("", None), ("  ", None), (" x ", " x "), ("Task", "Task"),
    ("\t\n\x1c\u3000\u2028", None), ("\u3000\u00e9t\u00e9", "\u3000\u00e9t\u00e9"), ("\U0001F600", "\U0001F600"),
    (_BlankStrip("Task"), None),
])
def test_task_class_name_of_the_reports(reports, name, shown):
    _HookVariant(name).CleanUp()
    shown = text("eLogMsg_HookVariant_TID_018") if shown is None else shown
    assert set_refusals(reports) == [("UE_00229", text("eLogMsg_HookVariant_TID_001", shown))]


class _CountingStrip(str):
    calls = 0

    def strip(self, *a):
        type(self).calls += 1
        return str.strip(self, *a)


@pytest.mark.parametrize("kwargs,code", [
    (dict(cbRun_=run), None),                       # valid: no report, the name still asked
    (dict(cbRun_=run, cbProcExtMsg_=ext), "UE_00234"),  # refused by the kind rules
    (dict(cbRun_=run, cbTeardown_=one), "UE_00228"),  # refused by the signature check
    (dict(cbRun_=run, cbSetup_=run), "UE_00226"),   # refused as a duplicate
])
def test_a_text_subclass_name_is_asked_once_per_creation(reports, kwargs, code):
    _CountingStrip.calls = 0
    _HookVariant(_CountingStrip("Named"), **kwargs).CleanUp()
    assert _CountingStrip.calls == 1
    got = set_refusals(reports)
    assert [c for c, _ in got] == ([] if code is None else [code])
    assert all("Named" in t for _, t in got)


@pytest.mark.parametrize("generic", [False, True])
def test_every_record_carries_the_generic_flag(generic):
    h = _HookVariant("T", cbRun_=lambda task, *a: a, cbSetup_=setup, cbTeardown_=lambda *t: t,
                     bGenericParam_=generic)
    assert h.isValid and [r.isGeneric for r in h._HookVariant__a] == [generic] * 3
    assert h.isGeneric is generic
    h.CleanUp()


def test_a_later_callable_after_an_unusable_one_is_not_examined(reports):
    seen = []

    class Spy:
        def __eq__(self, other):
            seen.append(other)
            return False
        __hash__ = object.__hash__

    h = _HookVariant("T", cbRun_=run, cbSetup_=5, cbProcExtMsg_=Spy())
    assert not h.isValid and seen == []
    assert [c for c, _ in set_refusals(reports)] == ["UE_00220"]
    h.CleanUp()


def test_what_a_callable_raises_passes_and_leaves_nothing_behind():
    class Touchy(CallMe):
        def __eq__(self, other):
            raise RuntimeError("no comparing")
        __hash__ = object.__hash__

    before = missing_cleanups()
    with pytest.raises(RuntimeError, match="no comparing"):
        _HookVariant("T", cbRun_=Touchy(), cbSetup_=Touchy())
    gc.collect()
    assert missing_cleanups() == before
