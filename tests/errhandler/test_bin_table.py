"""The foreign error bin table: one bin per observed task, the pending walk in table
order, its reports, text form and clean-up."""

import threading

import pytest

from catchertools import EI, R, _Mutex, _PcFEBinTable, clone, codes, entry, resolve, text

OWNER = 5


@pytest.fixture
def table():
    t = _PcFEBinTable(OWNER, _Mutex())
    yield t
    t.CleanUp()


@pytest.mark.parametrize("owner, lock, code", [
    (None, _Mutex, "VFE_00511"),
    ("5", _Mutex, "VFE_00511"),
    (5, lambda: object(), "VFE_00512"),
    (5, threading.RLock, "VFE_00512"),
], ids=["no-id", "text-id", "object-lock", "host-lock"])
def test_refused_construction_gives_an_inert_table(reports, owner, lock, code):
    t = _PcFEBinTable(owner, lock())
    assert codes(reports) == [code]
    assert (t.ownerTaskID, t.feeBinTableSize, t.isEmpty, t.ToString(), t.GetAllPending()) == (None, 0, True, None, None)
    reports.clear()
    e = entry(7)
    assert t.AddForeginErrorEntry(e) is R.eErrBinOpResultInvalidObject
    assert codes(reports) == ["VFE_00514"] and e.isValid
    t.CleanUp()


def test_fresh_table_has_no_mapping(table):
    assert (table.ownerTaskID, table.feeBinTableSize, table.isEmpty, table.GetAllPending()) == (OWNER, 0, True, None)


@pytest.mark.parametrize("make, expected", [
    (lambda: entry(OWNER), ["VFE_00513", "VFE_00514"]),
    (lambda: clone(entry(7)), ["VFE_00507", "VFE_00514"]),
    (lambda: entry(7, impact=None), ["VFE_00507", "VFE_00514"]),
], ids=["owner's-own", "clone", "no-impact"])
def test_refused_entries(reports, table, make, expected):
    e = make()
    reports.clear()
    assert table.AddForeginErrorEntry(e) is R.eErrBinOpResultImplError
    assert codes(reports) == expected and table.isEmpty


def test_entries_of_one_foreign_task_share_its_bin(reports, table):
    b1, b2 = entry(7), entry(7)
    assert table.AddForeginErrorEntry(b1) is R.eErrBinOpResultEntryAdded
    assert table.feeBinTableSize == 1 and codes(reports) == []
    assert table.AddForeginErrorEntry(b1) is R.eErrBinOpResultDuplicateInsertion
    assert table.AddForeginErrorEntry(b2) is R.eErrBinOpResultOverwriteError
    assert codes(reports) == ["VFE_00514", "VFE_00514"]
    assert table.AddForeginErrorEntry(b2, bForce_=True) is R.eErrBinOpResultEntryAdded
    assert b1.isInvalid and table.feeBinTableSize == 1


def test_a_bin_that_lost_its_error_is_replaced_and_comes_last(table):
    b, c = entry(7, fatal=True), entry(8, fatal=True)
    table.AddForeginErrorEntry(b)
    table.AddForeginErrorEntry(c)
    resolve(b)
    b2 = entry(7, fatal=True)
    assert table.AddForeginErrorEntry(b2) is R.eErrBinOpResultEntryAdded
    assert b.isInvalid and table.GetAllPending() == [c, b2]


def test_pending_walk_in_table_order(table):
    b, c, d = entry(7, fatal=True), entry(8), entry(9)
    for e in (b, c, d):
        assert table.AddForeginErrorEntry(e) is R.eErrBinOpResultEntryAdded
    resolve(c)
    resolve(d, EI.eNIByFrcLinkage)
    assert table.GetAllPending() == [b]  # the list holds the entries themselves
    assert c.isInvalid and table.feeBinTableSize == 2
    assert table.GetAllPending(False) == [b, d]
    assert table.GetAllPending(bFatalErrorsOnly_=True) == [b]


def test_nothing_pending_is_none_and_the_mapping_stays(table):
    e = entry(7)
    table.AddForeginErrorEntry(e)
    assert table.GetAllPending() is None  # a user error is no fatal error
    resolve(e)
    assert table.GetAllPending(False) is None
    assert (table.feeBinTableSize, table.isEmpty) == (0, True)


def test_text_names_owner_and_bin_count(table):
    table.AddForeginErrorEntry(entry(7))
    table.AddForeginErrorEntry(entry(8))
    assert table.ToString() == text("eMisc_Shared_FmtStr_030", OWNER, 2)


def test_cleanup_disposes_of_every_bin_once():
    m = _Mutex()
    t = _PcFEBinTable(OWNER, m)
    es = [entry(7, fatal=True), entry(8)]
    for e in es:
        t.AddForeginErrorEntry(e)
    t.CleanUp()
    assert all(e.isInvalid for e in es)
    assert (t.ownerTaskID, t.feeBinTableSize, t.GetAllPending()) == (None, 0, None)
    assert t.AddForeginErrorEntry(entry(9)) is R.eErrBinOpResultInvalidObject
    t.CleanUp()
    assert m._isValid


def test_cleanup_with_a_cleaned_up_mutex_completes():
    m = _Mutex()
    t = _PcFEBinTable(OWNER, m)
    e = entry(7)
    t.AddForeginErrorEntry(e)
    m.CleanUp()
    t.CleanUp()
    assert e.isInvalid and t.ownerTaskID is None
