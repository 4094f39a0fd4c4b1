"""The dispatcher's records: the retry map counting failed deliveries per receiving task,
and the back-log entry with its own map, its rebuilt message and its clean-up."""

import pytest

from relaykit import RELAY, Entry, RetryMap, cargo, message, text, warnings
from taskstandins import DispAgent
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchTarget
from _raz.fwssys.fwmsg.msg.coreletter import _CoreLetter

A, B, C = 5001, 5002, 5003


def test_the_limit_warns_once_when_reached(reports):
    m = RetryMap(9)
    assert not m._IsThresholdReached(A)
    assert [m._UpdateMap(A) for _ in range(8)] == [False] * 8 and warnings(reports) == []
    assert m._UpdateMap(A) is True and warnings(reports) == [text("eLogMsg_CoreRelay_TID_012", 9, A)]
    assert m._UpdateMap(A) is True and len(warnings(reports)) == 1 and m._IsThresholdReached(A)
    m._RemoveTask(A)
    assert m._UpdateMap(A) is False and m._DeliveryRetryMap__map == {A: 1}


def test_no_warning_when_asked_for_none_and_no_agent(reports):
    m = RetryMap(2, {A: 1})
    assert m._UpdateMap(A, bWarn_=False) is True and warnings(reports) == []
    empty = RetryMap(2)
    assert empty._UpdateMap(None) is False and empty._DeliveryRetryMap__map is None
    assert not empty._IsThresholdReached(None) and empty._RemoveTask(None) is None


# initial map, listed ids -> map afterwards, answer
BY_LIST = {
    "no map": (None, [A], None, None),
    "empty list": ({A: 1}, [], {}, None),
    "counted, forgotten, not added": ({A: 1, B: 2}, [A, B, C], {A: 2, B: 3}, [B]),
    "order of the map": ({B: 2, A: 2}, [A, B], {B: 3, A: 3}, [B, A]),
}


@pytest.mark.parametrize("initial,listed,after,answer", BY_LIST.values(), ids=BY_LIST.keys())
def test_update_by_list(initial, listed, after, answer):
    m = RetryMap(3, initial)
    assert m._UpdateMapByList(listed) == answer and m._DeliveryRetryMap__map == after


def test_the_map_given_is_taken_over_and_emptied():
    given = {A: 1}
    m = RetryMap(3, given)
    m._UpdateMap(B)
    assert given == {A: 1, B: 1}
    m.CleanUp()
    assert given == {} and m._DeliveryRetryMap__map is None and m._DeliveryRetryMap__mr is None


# ---- back-log entry ------------------------------------------------------------------------

def targets(*ids):
    return [_DispatchTarget(DispAgent(i)) for i in ids]


def entry(tgts, counts, dump=b"d", pld=None, custom=None):
    return Entry(False, -1, dump, tgts, counts, pldDump_=pld, bCustomPL_=custom)


def test_the_entry_makes_its_map_through_the_class_attribute(monkeypatch):
    made = []

    class Map(RetryMap):
        def __init__(self, *args, **kwargs):
            made.append((args, kwargs))
            super().__init__(*args, **kwargs)

    monkeypatch.setattr(_CoreRelay, "_DeliveryRetryMap", Map)
    counts = {A: 1}
    e = entry(targets(A), counts)
    assert made == [((Entry._MAX_RETRY_COUNT,), {"map_": counts})] and type(e._retryMap) is Map
    assert e._UpdateDispTargetList(targets(A)) is None and counts == {A: 2}


@pytest.mark.parametrize("read", [False, True], ids=["never read", "read"])
def test_the_map_holds_the_given_counts_whether_read_or_not(read):
    counts = {A: 1}
    e = entry(targets(A), counts)
    if read:
        m = e._retryMap
        assert m is e._retryMap and type(m) is RetryMap and m._DeliveryRetryMap__map is counts
        assert m._DeliveryRetryMap__mr == Entry._MAX_RETRY_COUNT and not m._IsThresholdReached(A)
    e.CleanUp()
    assert counts == {} and e._retryMap is None and e._DispBackJournalItem__rm is None


@pytest.mark.parametrize("limit", [5, 2.5], ids=["whole", "not whole"])
def test_a_limit_put_on_the_class_holds_for_the_entries_made_after(monkeypatch, limit):
    assert entry(targets(A), {A: 1})._retryMap._DeliveryRetryMap__mr == Entry._MAX_RETRY_COUNT
    monkeypatch.setattr(Entry, "_MAX_RETRY_COUNT", limit)
    e = entry(targets(A), {A: 1})
    assert e._retryMap._DeliveryRetryMap__mr == limit and type(e._retryMap) is RetryMap
    monkeypatch.undo()
    assert entry(targets(A), {A: 1})._retryMap._DeliveryRetryMap__mr == Entry._MAX_RETRY_COUNT == 3


def test_a_receiver_is_given_up_once_its_count_reaches_three():
    tgts = targets(A)
    e = entry(tgts, {A: 1})
    assert e._retryCount == 1 and e._retryMap._DeliveryRetryMap__mr == Entry._MAX_RETRY_COUNT == 3
    retry = list(tgts)
    assert e._UpdateDispTargetList(retry) is None and e._dispatchTargets is retry and tgts == []
    again = list(retry)
    given = e._UpdateDispTargetList(again)
    assert [t._dispatchAgent._agentTaskID for t in given] == [A] and again == [] and e._dispatchTargets is None


def test_targets_of_one_agent_go_together_and_uncounted_ones_stay():
    a1, a2, b = targets(A, A, B)
    e = entry([a1, a2, b], {A: 2})
    lst = [a1, a2, b]
    given = e._UpdateDispTargetList(lst)
    assert given == [a1, a2] and lst == [b] and e._dispatchTargets == [b]
    # B has no count: the entry never gives it up.
    for _ in range(5):
        assert e._UpdateDispTargetList([b]) is None and e._dispatchTargets == [b]


def test_an_empty_list_empties_the_map_and_the_targets():
    counts = {A: 1}
    e = entry(targets(A), counts)
    assert e._UpdateDispTargetList([]) is None and counts == {} and e._dispatchTargets is None


def test_own_counter():
    e = entry(targets(A), {})
    assert not e._isMaxRetryCountReached
    assert [e._UpdateRetryCounter([]) for _ in range(4)] == [False, False, True, True]
    assert e._isMaxRetryCountReached and e._retryCount == 5 and type(e._DispBackJournalItem__rc) is int
    e.CleanUp()
    assert (e._retryCount, e._DispBackJournalItem__rc, e._isMaxRetryCountReached) == (None, None, False)


def dumped():
    msg = message(RELAY)
    return msg, _CoreLetter.SerializeFwMsg(msg)


def test_message_rebuilt_once_and_clean_up_once(roster):
    msg, dump = dumped()
    tgts, counts = targets(A), {A: 0}
    e = Entry(False, msg.uniqueID, dump, tgts, counts)
    first = e._message
    assert first is not None and first is e._message and first.uniqueID == msg.uniqueID
    assert e._ToString() is None
    e.CleanUp()
    assert e._message is None and tgts == [] and counts == {} and not first.isValid
    assert (e._DispBackJournalItem__dm, e._DispBackJournalItem__uid, e._DispBackJournalItem__rm) == (None,) * 3
    e.CleanUp()


@pytest.mark.parametrize("custom", [False, True], ids=["shared", "own serialiser"])
def test_the_entry_cleans_up_only_a_payload_of_its_own(roster, custom):
    # The payload that travelled unserialised is every receiver's; one made by its class's
    # own deserialiser was made for this entry alone.
    msg, dump = dumped()
    shared = cargo(shared=True, n=7)
    e = Entry(False, msg.uniqueID, dump, [], {}, pldDump_=b"p" if custom else shared, bCustomPL_=custom,
              customDesCB_=lambda d: shared)
    assert e._message.payload is shared
    e.CleanUp()
    assert shared.isValidPayload is not custom
