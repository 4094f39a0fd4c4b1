"""Task profile: queues and resources, and the neutral answers of the queries."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile as P

from jobstandins import (IMSG, RUN, VS, XMSG, XQUEUE, Runnable, _ETaskResFlag, cleaned, codes, fatal_codes, fresh,
                         frozen, invalid, other_thread, valid)

# id: (runnable, codes, (capacity stored, queue capacity, blocking)) -- external queue only
QUEUES = {
    "framework, message callback and run phase": (lambda: Runnable(XMSG, RUN), [], (None, 0, False)),
    "framework, message callback without run phase": (lambda: Runnable(XMSG), [], (None, 2, True)),
    "framework, own queue processing": (lambda: Runnable(XQUEUE), [], (None, 2, True)),
    "application, message callback and run phase": (lambda: Runnable(XMSG, RUN, app=True), [], (200, 200, False)),
    "application, message callback without run phase": (lambda: Runnable(XMSG, app=True), [], (200, 200, True)),
    "application asks to block, derived polling": (lambda: Runnable(XMSG, RUN, app=True, xqBlocking=True),
                                                   ["FE_00324"], None),
    "application asks not to block": (lambda: Runnable(XMSG, RUN, app=True, xqBlocking=False), [],
                                      (200, 200, False)),
    "application asks to poll, derived blocking": (lambda: Runnable(XMSG, app=True, xqBlocking=False),
                                                   ["FE_00324"], None),
}


@pytest.mark.parametrize("make,expected,queue", QUEUES.values(), ids=QUEUES.keys())
def test_external_queue_table(reports, make, expected, queue):
    rbl = make()
    p = P(rbl)
    assert fatal_codes(reports) == expected
    if queue is None:
        assert p.profileStatus is VS.eInvalid and p.externalQueue is None
        return
    stored, capacity, blocking = queue
    xq = p.externalQueue
    assert p.isValid and p.isExternalQueueEnabled and not p.isInternalQueueEnabled
    assert (p.externalQueueSize, xq.capacity, xq.isBlockingOnQueueSize) == (stored, capacity, blocking)
    assert p.isExternalQueueOnSizeBlocking is blocking
    assert p.profileAttributes[P._ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE] is blocking
    assert rbl._xqueue is xq and rbl._iqueue is None  # the runnable took the queue over


def test_internal_queue(reports):
    rbl = Runnable(IMSG, RUN)
    p = P(rbl)
    iq = p.internalQueue
    assert p.isInternalQueueEnabled and not p.isExternalQueueEnabled
    assert iq.capacity == 0 and not iq.isBlockingOnQueueSize and rbl._iqueue is iq
    assert reports.all() == []


# id: (capacity already stored, blocking runnable, codes, queue capacity)
LATER_SET_UP = {
    "1": (1, False, ["FE_00454"], None),
    "-1": (-1, False, ["FE_00111"], None),
    "no integer": ("2", False, ["FE_00103"], None),
    "0 without size option": (0, False, [], 0),
    "0 blocking": (0, True, ["FE_00455"], None),
    "5 blocking": (5, True, [], 5),
}


@pytest.mark.parametrize("capacity,blocking,expected,queued", LATER_SET_UP.values(), ids=LATER_SET_UP.keys())
def test_capacity_found_by_a_later_set_up(reports, capacity, blocking, expected, queued):
    rbl = Runnable(XMSG) if blocking else Runnable(XMSG, RUN)
    p = fresh()
    p.profileAttributes[P._ATTR_KEY_EXTERNAL_QUEUE_SIZE] = capacity
    ok = p._CoreJobProfile__SetResources(rbl)
    assert codes(reports) == expected and ok is (queued is not None)
    if queued is None:
        assert p.profileStatus is VS.eInvalid
    else:
        assert p.profileStatus is VS.eNone
        assert p.profileAttributes[P._CoreJobProfile__ATTR_KEY_EXT_QUEUE].capacity == queued


def test_resources_handler_on_a_profile_with_queues(reports):
    rbl = Runnable(XMSG, IMSG, RUN, app=True)
    p = P(rbl, tpAttrs_={})
    xq, iq = p.externalQueue, p.internalQueue
    assert p.SetResources() is True and p.SetResources(_ETaskResFlag.eTimer, "ignored") is True
    assert (p.externalQueue, p.internalQueue, p.resourcesMask, p.timerResource) == (xq, iq, None, None)
    assert reports.all() == []
    assert p.SetResources(1) is False and codes(reports) == ["FE_00103"] and p.profileStatus is VS.eInvalid
    # Through the constructor the handler runs after the runnable handler.
    q = P(Runnable(XMSG, RUN), rmask_=_ETaskResFlag.eTimer)
    assert q.isValid and q.resourcesMask is None


# id: (profile, codes of SetResources, codes of the private set-up, status afterwards)
REFUSALS = {
    "fresh": (fresh, ["FE_00302"], [], VS.eNone),
    "invalid": (invalid, ["FE_00302"], ["FE_00316"], VS.eInvalid),
    "frozen": (frozen, ["FE_00315"], ["FE_00315"], VS.eFrozen),
    "cleaned up": (cleaned, ["FE_00302"], ["FE_00316"], None),
}


@pytest.mark.parametrize("make,public,private,status", REFUSALS.values(), ids=REFUSALS.keys())
def test_resources_refusals(reports, make, public, private, status):
    p = make()
    reports.clear()
    assert p.SetResources() is False and fatal_codes(reports) == public
    reports.clear()
    answer = p._CoreJobProfile__SetResources(Runnable(RUN))
    assert fatal_codes(reports) == private and answer is (not private)
    assert p.profileStatus is status


NEUTRAL = {
    "isEnclosingPyThread": False, "isEnclosingStartupThread": False, "isAutoStartEnclHThrdEnabled": None,
    "isExternalQueueEnabled": False, "isInternalQueueEnabled": False, "isExternalQueueOnSizeBlocking": False,
    "dtaskUID": None, "dtaskName": None, "taskRightsMask": None, "runnable": None, "resourcesMask": None,
    "delayedStartTimeSpanMS": 0, "enclosedPyThread": None, "args": None, "kwargs": None, "timerResource": None,
    "timerProfile": None, "internalQueue": None, "externalQueue": None, "externalQueueSize": None,
}


@pytest.mark.parametrize("make", [invalid, cleaned, fresh], ids=["invalid", "cleaned up", "fresh"])
def test_neutral_answers(make):
    p = make()
    assert {q: getattr(p, q) for q in NEUTRAL} == NEUTRAL


def test_answers_of_a_valid_profile():
    rbl = Runnable(XMSG, RUN)
    t = other_thread()
    p = P(rbl, "name", enclHThrd_=t, tpAttrs_={P._ATTR_KEY_TIMER: "t"})
    assert (p.isAutoStartEnclHThrdEnabled, p.delayedStartTimeSpanMS, p.timerResource, p.timerProfile) == (
        False, 0, None, None)
    q = valid(delayedStartMS_=250)
    assert q.delayedStartTimeSpanMS == 250 and q.isAutoStartEnclHThrdEnabled is None
    # The on-size flag counts only together with an external queue.
    r = valid()
    r.profileAttributes[P._ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE] = True
    assert r.isExternalQueueOnSizeBlocking is False
