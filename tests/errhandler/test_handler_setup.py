"""The per-task error handler's binding to its owner, its default callback, its text form
and its clean-up, with a framework task written in Python as the owner."""

import pytest

from catchertools import (CB, XC, Emblem, Owner, R, _FaultCatcher, _Mutex, bound, codes, entry, text)


class Bare(_FaultCatcher):
    """An owner that keeps its attributes as plain instance attributes."""

    def __init__(self, **attrs):
        super().__init__()
        for k, v in attrs.items():
            setattr(self, k, v)


@pytest.mark.parametrize("attrs, expected", [
    (dict(jobEmblem=None, taskError=None, xrNumber=None), ["VFE_00499"]),
    (dict(jobEmblem=Emblem(), taskError=None, xrNumber=None), ["VFE_00500"]),
    (dict(jobEmblem=Emblem(), taskError="rec", xrNumber=None), ["VFE_00501"]),
    (dict(taskError="rec", xrNumber=0), ["VFE_00499"]),  # a missing attribute counts as none
], ids=["no-badge", "no-record", "no-run-number", "missing"])
def test_refused_setup_leaves_the_handler_unbound(reports, attrs, expected):
    h = Bare(**attrs)
    h._SetUpPcEH(_Mutex())
    assert codes(reports) == expected
    assert h._isForeignErrorListener is None and h.ToString() is None


def test_setup_needs_the_runtime_mutex(reports):
    h = Bare(jobEmblem=Emblem(), taskError="rec", xrNumber=0)
    h._SetUpPcEH(object())
    assert [r[2] for r in reports.all()] == ["FE_00103"] and h._isForeignErrorListener is None


@pytest.mark.parametrize("listener", [False, True])
def test_setup_binds_with_or_without_the_foreign_table(reports, listener):
    h = Owner(Emblem(tid=7, listener=listener))
    fields = lambda: [getattr(h, "_FaultCatcher__" + n) for n in ("ma", "md", "b", "fb")]  # noqa: E731
    assert h._isForeignErrorListener is None and fields() == [None] * 4
    m = _Mutex()
    h._SetUpPcEH(m)
    assert h._isForeignErrorListener is listener and codes(reports) == []
    ma, md, b, fb = fields()
    assert ma is m and b is None and (md is None, fb is None) == (not listener, not listener)
    if listener:
        assert fb.ownerTaskID == 7 and md is not m
    expected = text("eFaultCatcher_ToString_01", "T7", "-")
    if listener:
        expected += text("eFaultCatcher_ToString_02", text("eMisc_Shared_FmtStr_030", 7, 0))
    assert h.ToString() == expected
    h.CleanUp()
    assert h._isForeignErrorListener is None and h.ToString() is None and fields() == [None] * 4
    assert m._isValid and (md is None or not md._isValid)  # the handler's own mutex is cleaned up


def test_setup_with_instance_attributes_binds():
    h = Bare(jobEmblem=Emblem(tid=3), taskError="rec", xrNumber=0)
    h._SetUpPcEH(_Mutex())
    assert h._isForeignErrorListener is False and h._FaultCatcher__myJobEmblem.dtaskUID == 3


def test_a_second_setup_is_refused_and_changes_nothing(reports):
    o = bound(Emblem(listener=True), stored=[])
    foreign = entry(9, fatal=True)
    assert o._AddError(foreign)
    before = o.ToString()
    reports.clear()
    o._SetUpPcEH(_Mutex())
    assert codes(reports) == ["VFE_00498"]
    assert o.ToString() == before and o._AddError(foreign)  # same table: a duplicate
    assert o._ProcErrors(bCheckForFEOnly_=True) == o.answer and o.calls[0][1]["lstFFE_"] == [foreign]


def test_unique_name_and_private_views():
    o = Owner(Emblem(tid=4, name="Worker"), xrn=12)
    assert (o._FaultCatcher__myUniqueName, o._FaultCatcher__myJobEmblem, o._FaultCatcher__myXRNumber) == (
        "Owner", None, None)
    o._SetUpPcEH(_Mutex())
    assert (o._FaultCatcher__myUniqueName, o._FaultCatcher__myXRNumber) == ("Worker", 12)


@pytest.mark.parametrize("cbid", list(CB))
@pytest.mark.parametrize("kwargs", [{}, {"curFE_": "e"}, {"lstFFE_": ["e"]}], ids=["none", "cur", "list"])
def test_default_callback_aborts_and_reports(reports, cbid, kwargs):
    h = _FaultCatcher()
    assert h._ProcErrorHandlerCallback(cbid, **kwargs) is XC.eAbortOrFailed
    assert codes(reports) == ["VFE_00487"]


def test_callback_ids():
    assert [(m.name, m.value) for m in CB] == [
        ("eAbortTaskDueToUnexpectedCall", 3041), ("eProcessCoreHeadLcFailure", 3052),
        ("eProcessObservedForeignFatalErrors", 3061), ("eAbortTaskDueToLcFailure", 3071)]
    with pytest.raises(ValueError):
        CB(3050)


def test_text_form_shows_own_bin_and_table():
    o = bound(Emblem(tid=7, listener=True))
    own, foreign = entry(7), entry(9, fatal=True)
    o._AddError(own)
    o._AddError(foreign)
    bin_text = text("ePcErrorBin_ToString_02", 7) + text(
        "ePcErrorBin_ToString_07", text("ePcErrorBin_ToString_05", own.uniqueID, "-"))
    assert o.ToString() == (text("eFaultCatcher_ToString_01", "T7", bin_text)
                            + text("eFaultCatcher_ToString_02", text("eMisc_Shared_FmtStr_030", 7, 1)))


def test_cleanup_disposes_of_bins_and_own_mutex_but_not_the_owners():
    o = bound(Emblem(tid=7, listener=True))
    own, foreign = entry(7), entry(9, fatal=True)
    o._AddError(own)
    o._AddError(foreign)
    o.CleanUp()
    assert own.isInvalid and foreign.isInvalid and o.mutex._isValid
    assert (o._isForeignErrorListener, o._curOwnError, o.ToString()) == (None, None, None)
    assert o._AddError(entry(7)) is False and o._ProcErrors() is XC.eAbortOrFailed
    assert o._PcIsVitalBrokerSet() is False  # the proxy client's part is cleaned up too
    o.CleanUp()


def test_own_entry_refused_by_a_new_bin_leaves_no_bin(reports):
    o = bound()
    e = entry(7)
    assert o._FaultCatcher__SetOwnErrorEntry(e.Clone()) is R.eErrBinOpResultInvalidObject
    assert codes(reports) == ["VFE_00507"] and o._curOwnError is None
    assert o._FaultCatcher__SetOwnErrorEntry(e) is R.eErrBinOpResultSuccess
    assert o._FaultCatcher__SetOwnErrorEntry(entry(7)) is R.eErrBinOpResultOverwriteError
