"""A configuration's task id booking: the id and index it keeps, the pair class of the API
module made (or not) as the booking's answer would make it, and the live counter found."""

import collections

import pytest

import qyrbelrte.api
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.types.sharedkindsplus import _AtomicInteger
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon

pytestmark = pytest.mark.timeout(60)


def booked():
    ext = _JobSettingsAddon(xtCfg_=_JobSettingsCore())
    ext._BookTaskID()
    return ext._bookedTaskID, ext._bookedTaskIndex


@pytest.fixture
def pair_class():
    """The API module's pair class; its members and the module's name are put back after the test."""
    cls = qyrbelrte.api.CompoundTUID
    saved = {k: cls.__dict__[k] for k in ("__new__", "__init__") if k in cls.__dict__}
    yield cls
    for k in ("__new__", "__init__"):
        if k in saved:
            setattr(cls, k, saved[k])
        elif k in cls.__dict__:
            delattr(cls, k)
    qyrbelrte.api.CompoundTUID = cls


def test_the_booking_keeps_the_next_id_and_index(fresh, pair_class):
    assert [booked() for _ in range(2)] == [(501001, 1), (501002, 2)]
    assert tuple(_JobKit.GetNextTaskID(True)) == (501003, 3)  # one counter for both
    assert booked() == (501004, 4)
    ids = booked()
    assert all(type(v) is int for v in ids)


def _with_new(calls):
    keep = qyrbelrte.api.CompoundTUID.__dict__["__new__"].__func__

    def new(cls, *args):
        calls.append(("__new__",) + args)
        return keep(cls, *args)
    return new


def _with_init(calls):
    def init(self, *args):
        calls.append(("__init__",) + args)
    return init


class Swapped(tuple):
    """A pair of another shape: the booking takes its items."""

    def __new__(cls, id_, index_):
        return super().__new__(cls, (index_, id_))


@pytest.mark.parametrize("case", ["__new__", "__init__", "named pair in its place", "swapped pair", "three items"])
def test_a_changed_pair_class_is_made_by_the_booking(fresh, pair_class, case):
    assert booked() == (501001, 1)  # the class met unchanged first
    calls = []
    if case == "__new__":
        pair_class.__new__ = _with_new(calls)
    elif case == "__init__":
        pair_class.__init__ = _with_init(calls)
    elif case == "named pair in its place":
        other = collections.namedtuple("CompoundTUID", ["id", "index"])
        orig = other.__new__
        other.__new__ = lambda cls, *a: (calls.append(("other",) + a), orig(cls, *a))[1]
        qyrbelrte.api.CompoundTUID = other
    elif case == "swapped pair":
        qyrbelrte.api.CompoundTUID = Swapped
    else:
        qyrbelrte.api.CompoundTUID = lambda *a: (1, 2, 3)
        with pytest.raises(ValueError):
            booked()
        return
    got = booked()
    if case == "swapped pair":
        assert got == (2, 501002)
    else:
        assert got == (501002, 2) and calls == [(calls[0][0], 501002, 2)]


def test_the_pair_class_put_back_books_without_making_it(fresh, pair_class):
    calls = []
    saved = pair_class.__dict__["__new__"]
    pair_class.__new__ = _with_new(calls)
    assert booked() == (501001, 1) and len(calls) == 1
    pair_class.__new__ = saved
    assert booked() == (501002, 2) and len(calls) == 1
    assert type(_JobKit.GetNextTaskID(True)) is pair_class


def test_a_cleaned_up_counter_is_replaced_by_the_booking(fresh, pair_class):
    assert booked() == (501001, 1)
    old = _JobKit._JobKit__nextRUzarID
    assert isinstance(old, _AtomicInteger)
    old.CleanUp()
    assert booked() == (501001, 1)  # a new counter starts the numbering over
    assert _JobKit._JobKit__nextRUzarID is not old


def test_a_counter_not_built_raises_as_before(fresh, pair_class):
    assert booked() == (501001, 1)
    _JobKit._JobKit__nextRUzarID = _AtomicInteger.__new__(_AtomicInteger)
    try:
        with pytest.raises(Exception):
            booked()
    finally:
        _JobKit._JobKit__nextRUzarID = None


class _OwnCounter(_AtomicInteger):
    pass


@pytest.mark.parametrize("put, want", [
    (lambda: _AtomicInteger(501100), (501101, 101)),   # another counter put on the class
    (lambda: _OwnCounter(501200), (501201, 201)),      # a counter of a Python subclass
    (lambda: None, (501001, 1)),                       # the counter taken away: a new one
])
def test_a_counter_put_on_the_class_between_bookings_is_used(fresh, pair_class, put, want):
    assert booked() == (501001, 1)
    assert booked() == (501002, 2)
    _JobKit._JobKit__nextRUzarID = put()
    assert booked() == want
    assert booked() == (want[0] + 1, want[1] + 1)


def test_bookings_of_two_threads_at_once_are_distinct_and_in_order(fresh, pair_class):
    from jobkit_support import run_together
    per_thread = 200
    got = run_together(lambda i: [booked() for _ in range(per_thread)], 2)
    for chunk in got:
        assert chunk == sorted(chunk)  # each thread's bookings in order
    ids = sorted(b for chunk in got for b in chunk)
    assert ids == [(501000 + k, k) for k in range(1, 2 * per_thread + 1)]
