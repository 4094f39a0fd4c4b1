"""Queries, look-up, text form and clean-up of a callback set; a clean-up on one thread
while another calls the set's records."""

import threading
import time

import pytest

import qyrbelrte  # noqa: F401
import qyrbelrte.api as api
from _raz.fwssys.fwmt.api.hookvariant import _EXCallbackID as ID
from _raz.fwssys.fwmt.api.hookvariant import _HookVariant

from hookkit import Phased, fatal_codes, run, setup, teardown, text
from threadkit import Worker

QUERIES = {"runCallback": ID.eRun, "setupCallback": ID.eSetup, "teardownCallback": ID.eTeardown,
           "procExtMsgCallback": ID.eProcExtMsg, "procIntMsgCallback": ID.eProcIntMsg}


def invalid_answers(h):
    return (h.isValid, h._HookVariant__isInvalid, h.isGeneric, h.numCallbacks, h.phasedXFInst, h._ToString(),
            str(h), [getattr(h, q) for q in QUERIES])


INVALID = (False, True, False, 0, None, None, "", [None] * 5)


def test_phased_instance_overriding_only_its_run_phase():
    inst = Phased()
    h = _HookVariant("T", cbPhXFInst_=inst)
    assert (h.isValid, h.numCallbacks, h.isGeneric, h.phasedXFInst) == (True, 1, False, inst)
    rec = h.runCallback
    assert rec.callbackID is ID.eRun and rec.ifsoruce is inst and rec(7, k=1) == ("RunXTask", (7,), {"k": 1})
    assert [getattr(h, q) for q in QUERIES if q != "runCallback"] == [None] * 4
    h.CleanUp()
    assert invalid_answers(h) == INVALID
    assert rec() is None  # a record handed out before the clean-up is invalid with it


def test_queries_order_and_text_form_of_a_valid_set():
    h = _HookVariant("T", cbTeardown_=teardown, cbSetup_=setup, cbRun_=run)
    records = h._HookVariant__a
    assert [h.runCallback, h.setupCallback, h.teardownCallback] == records  # the records themselves
    assert h._HookVariant__GetCallback(ID.eSetup) is records[1]
    assert h.phasedXFInst is None and h.procExtMsgCallback is None
    joined = "".join(str(r) for r in records)
    assert h._ToString() == str(h) == text("eHookVariant_ToString_001", "False", 3, joined)
    h.CleanUp()


def test_look_up_with_a_value_that_is_no_kind(reports):
    h = _HookVariant("T", cbRun_=run)
    reports.clear()
    assert h._HookVariant__GetCallback(1) is None
    assert fatal_codes(reports) == ["VFE_00566"]
    h.CleanUp()
    reports.clear()
    assert h._HookVariant__GetCallback(1) is None and reports.all() == []


def test_clean_up_twice_cleans_every_record_once():
    h = _HookVariant("T", cbRun_=run, cbSetup_=setup)
    records = list(h._HookVariant__a)
    wrappers = [r._XCallback__cbif for r in records]
    h.CleanUp()
    assert not any(r.isValid for r in records) and not any(w.isValid for w in wrappers)
    assert records and h._HookVariant__a is None
    h.CleanUp()
    h._CleanUp()  # a direct second run finds nothing to do
    assert invalid_answers(h) == INVALID


def test_a_failed_construction_answers_as_invalid():
    h = _HookVariant("T", cbSetup_=setup)
    assert invalid_answers(h) == INVALID
    h.CleanUp()


@pytest.mark.timeout(30, method="thread")
def test_clean_up_while_other_threads_call_the_records(reports):
    def body(*a):
        time.sleep(0)  # lets the other threads in while the callable runs
        return "ran"

    h = _HookVariant("T", cbRun_=body, cbSetup_=lambda: "set", cbTeardown_=lambda: "torn")
    warm = [threading.Event() for _ in range(3)]

    def caller(warmed):
        answers = set()
        held = h.runCallback

        def one_round():
            for rec in (held, h.runCallback, h.setupCallback, h.teardownCallback):
                answers.add(None if rec is None else rec())
            answers.add(h.numCallbacks)
            str(h)

        while held() is not None:  # until the clean-up has reached this record
            one_round()
            warmed.set()
        one_round()
        return answers

    callers = [Worker(caller, w) for w in warm]
    for w in warm:
        assert w.wait(10)
    h.CleanUp()
    results = set().union(*(c.join() for c in callers))
    assert {"ran", None, 0} <= results <= {"ran", "set", "torn", None, 0, 3}
    assert reports.all() == []  # no wrapper was reached half cleaned up


def test_the_interface_classes_are_the_ones_the_set_knows():
    names = _HookVariant._HookVariant__lstBaseClassNames
    assert names == [text("eLogMsg_XRCTAgent_PhXF_IF_CLASS"), text("eLogMsg_XRCTAgent_PhXF_REF_IF_CLASS")]
    phases = [text(k) for k in ("eLogMsg_XRCTAgent_CB_NAME_RUN", "eLogMsg_XRCTAgent_CB_NAME_SETUP",
                                "eLogMsg_XRCTAgent_CB_NAME_TEARDOWN", "eEUTaskApiID_ProcessExternalMessage",
                                "eEUTaskApiID_ProcessInternalMessage")]
    for name in names:
        cls = getattr(api, name)
        assert all(callable(getattr(cls, m)) for m in phases)
