"""The error bin: which entries it takes, what stays current, the first-fatal clones, its
text form and clean-up."""

import pytest

from catchertools import EI, LT, R, _FaultJournal, _Mutex, _PcErrorBin, clone, codes, entry, resolve, text


@pytest.mark.parametrize("member, value, success, dup", [
    ("eErrBinOpResultOverwriteError", -4, False, False),
    ("eErrBinOpResultDuplicateInsertion", -3, False, True),
    ("eErrBinOpResultInvalidObject", -2, False, False),
    ("eErrBinOpResultImplError", -1, False, False),
    ("eErrBinOpResultSuccess", 0, True, False),
    ("eErrBinOpResultEntryAdded", 1, True, False),
])
def test_result_members_and_predicates(member, value, success, dup):
    m = R(value)
    assert m.name == member and list(R).index(m) == value + 4
    assert (m.isErrBinOpResultSuccess, m.isErrBinOpResultFailed, m.isErrBinOpResultDuplicateInsertionError) == (
        success, not success, dup)


class NotPending(_FaultJournal):
    """An error entry that no longer waits for resolution although it keeps its impact."""

    @property
    def isPendingResolution(self):
        return False


@pytest.mark.parametrize("owner, binid, make, code", [
    (7, 7, lambda: object(), "VFE_00507"),
    (7, 7, lambda: None, "VFE_00507"),
    (7, 7, lambda: clone(entry(7)), "VFE_00507"),
    (7, 7, lambda: entry(7, impact=None), "VFE_00507"),
    (5, 7, lambda: entry(7, impact=EI.eNIByFrcLinkage), "VFE_00507"),  # before the foreign check
    ("7", 7, lambda: entry(7), "VFE_00508"),
    (7, None, lambda: entry(7.5), "VFE_00508"),
    (7, "7", lambda: entry(7), "VFE_00508"),
    (7, 8, lambda: entry(7), "VFE_00509"),
    (5, 7, lambda: entry(7, cls=NotPending), "VFE_00510"),
], ids=["object", "none", "clone", "no-impact", "no-impact-foreign", "owner-id", "entry-task-id", "bin-id",
        "other-task", "foreign-resolved"])
def test_refused_entry_leaves_an_invalid_bin(reports, owner, binid, make, code):
    e = make()
    reports.clear()
    b = _PcErrorBin(owner, binid, _Mutex(), e)
    assert codes(reports) == [code]
    assert (b.ownerTaskID, b.binTaskID, b.currentError, b.firstFatalError) == (None, None, None, None)
    assert b.isForeignBin is False and b.ToString() is None
    assert b.SetCurrentError(entry(7)) is R.eErrBinOpResultInvalidObject
    if hasattr(e, "isValid"):
        assert e.isValid  # a refused entry stays with the caller


def test_foreign_entry_waiting_for_resolution_is_taken(reports):
    e = entry(7)
    b = _PcErrorBin(5, 7, _Mutex(), e)
    assert (b.ownerTaskID, b.binTaskID, b.isForeignBin, b.currentError) == (5, 7, True, e)
    assert codes(reports) == []


@pytest.mark.parametrize("lt", [LT.FTL, LT.XFTL])  # an application's fatal error is one too
def test_fatal_first_entry_keeps_clones_and_shows_every_line(lt):
    e = entry(7, fatal=True, xrn=4, lt=lt)
    b = _PcErrorBin(7, 7, _Mutex(), e)
    f = b.firstFatalError
    assert f is not e and f.isClone and f.uniqueID == e.uniqueID and b.currentError is e
    line = lambda key, x, run: text("ePcErrorBin_ToString_07", text(key, x.uniqueID, run))  # noqa: E731
    assert b.ToString() == (text("ePcErrorBin_ToString_02", 7) + line("ePcErrorBin_ToString_03", e, 4)
                            + line("ePcErrorBin_ToString_04", e, 4) + line("ePcErrorBin_ToString_05", e, 4))


def test_first_fatal_error_is_kept_once_and_no_primary_line_later():
    b = _PcErrorBin(7, 7, _Mutex(), entry(7))
    first, second = entry(7, fatal=True), entry(7, fatal=True)
    uid = first.uniqueID
    assert b.SetCurrentError(first, True) is R.eErrBinOpResultEntryAdded
    assert b.SetCurrentError(second, True) is R.eErrBinOpResultEntryAdded
    assert b.firstFatalError.uniqueID == uid and b.currentError is second and first.isInvalid
    assert text("ePcErrorBin_ToString_03", uid, "-") not in b.ToString()


@pytest.mark.parametrize("foreign", [False, True], ids=["own", "foreign"])
def test_offering_another_entry(foreign):
    cur = entry(7)
    b = _PcErrorBin(5 if foreign else 7, 7, _Mutex(), cur)
    assert b.SetCurrentError(cur) is R.eErrBinOpResultDuplicateInsertion
    other = entry(7)
    assert b.SetCurrentError(other) is R.eErrBinOpResultOverwriteError
    assert b.currentError is cur and other.isValid
    assert b.SetCurrentError(other, bForce_=True) is R.eErrBinOpResultEntryAdded
    assert b.currentError is other and cur.isInvalid  # the replaced one is cleaned up


def test_refused_offer_is_reported_and_changes_nothing(reports):
    cur = entry(7)
    b = _PcErrorBin(7, 7, _Mutex(), cur)
    assert b.SetCurrentError(entry(8)) is R.eErrBinOpResultImplError
    assert codes(reports) == ["VFE_00509"] and b.currentError is cur


@pytest.mark.parametrize("impact, stays", [
    (EI.eNIByLogTypePrecedence, False),
    (EI.eNIBySharedCleanup, False),
    (EI.eNIByFrcLinkage, True),
    (EI.eNIByFrcLinkageDueAbortCmd, True),
])
@pytest.mark.parametrize("owner", [7, 5], ids=["own", "foreign"])
def test_resolved_current_error_leaves_at_the_next_look(owner, impact, stays):
    e = entry(7)
    b = _PcErrorBin(owner, 7, _Mutex(), e)
    resolve(e, impact)
    assert (b.currentError is e) is stays
    assert e.isValid is stays  # a resolved entry is cleaned up as it leaves


def test_invalid_current_error_is_only_forgotten():
    e = entry(7)
    b = _PcErrorBin(7, 7, _Mutex(), e)
    e.CleanUp()
    assert b.currentError is None
    assert b.ToString() == text("ePcErrorBin_ToString_02", 7) + text("ePcErrorBin_ToString_06")


def test_clear_keeps_an_error_that_waits_for_resolution():
    e = entry(7)
    b = _PcErrorBin(7, 7, _Mutex(), e)
    b.ClearCurError()
    assert b.currentError is e
    resolve(e)
    b.ClearCurError()
    assert e.isInvalid and b.currentError is None


def test_text_of_a_foreign_bin_shows_owner_and_missing_run_number():
    e = entry(9)
    b = _PcErrorBin(5, 9, _Mutex(), e)
    assert b.ToString() == (text("ePcErrorBin_ToString_01", 5) + text("ePcErrorBin_ToString_02", 9)
                            + text("ePcErrorBin_ToString_07", text("ePcErrorBin_ToString_05", e.uniqueID, "-")))


def test_cleanup_disposes_of_entry_and_clones_once():
    e = entry(7, fatal=True)
    m = _Mutex()
    b = _PcErrorBin(7, 7, m, e)
    f = b.firstFatalError
    b.CleanUp()
    assert e.isInvalid and f.isInvalid
    assert (b.ownerTaskID, b.currentError, b.firstFatalError, b.isForeignBin) == (None, None, None, False)
    assert b.SetCurrentError(entry(7)) is R.eErrBinOpResultInvalidObject
    b.CleanUp()
    assert m._isValid  # the holder's mutex is not the bin's to clean up


def test_a_bin_asks_an_entry_through_what_its_class_replaces():
    """The bin reads its entries in C++ only where their class keeps the runtime's members:
    a subclass's replacements are the ones asked, from the intake checks to the clean-up."""
    from catchertools import _FatalLog

    calls = []
    members = ["uniqueID", "dtaskUID", "isClone", "hasNoErrorImpact", "IsForeignTaskError", "isPendingResolution",
               "isFatalError", "Clone", "xrNumber", "_ForceCleanUp"]

    def noted(name):
        own = getattr(_FatalLog, name)
        if isinstance(own, property):
            return property(lambda s: (calls.append(name), own.fget(s))[1])
        return lambda s, *a, **k: (calls.append(name), own(s, *a, **k))[1]

    Noted = type("Noted", (_FatalLog,), {m: noted(m) for m in members + ["CleanUp"]})
    e = entry(7, fatal=True, cls=Noted, xrn=3)
    calls.clear()
    b = _PcErrorBin(5, 7, _Mutex(), e)  # a foreign bin: its entry is cleaned up by force
    assert b.currentError is e and b.firstFatalError is not None and b.ToString()
    b.CleanUp()
    assert [m for m in members if m not in calls] == []
    calls.clear()
    own = _PcErrorBin(7, 7, _Mutex(), entry(7, cls=Noted))
    own.CleanUp()
    assert "CleanUp" in calls and "_ForceCleanUp" not in calls
