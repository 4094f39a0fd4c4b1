"""The handler's intake: which entries it takes into its own bin or its foreign table,
what it answers, and how it books a keyboard interrupt or an unexpected failure."""

import pytest

from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.logging.journalitem import _JournalItem
from catchertools import EI, LT, Emblem, Owner, _FaultJournal, bound, codes, entry, resolve


def test_unbound_handler_takes_nothing(reports):
    o = Owner()
    assert o._AddError(entry(7)) is False and codes(reports) == []


@pytest.mark.parametrize("make", [
    lambda: None,
    lambda: object(),
    lambda: _JournalItem(LT.ERR, taskID_=7),
], ids=["none", "object", "plain-entry"])
def test_objects_that_are_no_error_entries_are_refused_silently(reports, make):
    o = bound()
    assert o._AddError(make()) is False and codes(reports) == []


@pytest.mark.parametrize("make", [
    lambda: entry(7, impact=None),
    lambda: resolve(entry(7)),
    lambda: _invalid(entry(7)),
], ids=["no-impact", "resolved", "invalid"])
def test_entries_without_effect_count_as_taken_and_store_nothing(reports, make):
    o = bound()
    assert o._AddError(make()) is True
    assert o._curOwnError is None and codes(reports) == []


def _invalid(e):
    e.CleanUp()
    return e


def test_own_errors_stay_current_until_resolved():
    o = bound()
    first, second, third = entry(7), entry(7), entry(7)
    assert o._AddError(first) is True and o._curOwnError is first
    assert o._AddError(first) is True  # the same entry again: a duplicate
    assert o._AddError(second) is False and o._curOwnError is first
    resolve(first)
    assert o._AddError(third) is True and o._curOwnError is third


def test_own_error_linked_to_a_failure_cause_is_no_current_error():
    o = bound()
    e = entry(7, fatal=True)
    o._AddError(e)
    resolve(e, EI.eNIByFrcLinkage)
    assert o._curOwnError is None and e.isValid


def test_first_own_error_refused_by_its_bin_leaves_no_bin(reports):
    o = bound()
    assert o._AddError(entry(7).Clone()) is False  # a clone is not recorded
    assert codes(reports) == ["VFE_00507"] and o._curOwnError is None


def test_foreign_errors_go_to_the_listener_table(reports):
    o = bound(Emblem(listener=True))
    f = entry(9, fatal=True)
    assert o._AddError(f) is True and codes(reports) == []
    assert o._AddError(f) is True  # a duplicate still counts as taken
    assert codes(reports) == ["VFE_00514"]  # the table reports every failed answer
    assert o._curOwnError is None


def test_foreign_error_without_listener_right_is_refused(reports):
    o = bound(Emblem(listener=False))
    assert o._AddError(entry(9)) is False and codes(reports) == ["VFE_00502"]


class Raising(_FaultJournal):
    """An error entry whose impact test raises what the test sets."""

    xcp = None

    @property
    def hasNoErrorImpact(self):
        raise self.xcp


def _raising(xcp):
    e = entry(7, cls=Raising)
    e.xcp = xcp
    return e


def test_keyboard_interrupt_is_booked_once(reports):
    o = bound()
    before = _CoreCommons._CoreCommons__numKBI
    assert o._AddError(_raising(KeyboardInterrupt())) is False
    assert _CoreCommons._CoreCommons__numKBI == before + 1 and codes(reports) == []


def test_unexpected_failure_is_reported(reports):
    o = bound()
    assert o._AddError(_raising(RuntimeError("broken"))) is False
    assert codes(reports) == ["VFE_00968"]
    assert o._AddError(entry(7)) is True  # the handler goes on working
