"""The dispatcher's run cycle takes its back log in one access: what it takes and what it
leaves, in order, and the retry map's forgetting of a receiver that took its message."""

import pytest

from relaykit import RCV, Entry, RetryMap, cycle, drain, full, message, queued
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchTarget
from _raz.fwssys.fwmsg.msg.coreletter import _CoreLetter


def entry(uid, msg, agents):
    return Entry(False, uid, _CoreLetter.SerializeFwMsg(msg), [_DispatchTarget(a) for a in agents],
                 {a._agentTaskID: 0 for a in agents})


def got(rbl):
    return [e._message.uniqueID for e in queued(rbl)]


@pytest.mark.parametrize("none_at", [0, 1, 2], ids=["first", "middle", "last"])
def test_a_none_in_the_back_log_ends_the_cycles_take(rcv, none_at):
    """The cycle takes up to the first None (taken, not delivered); what follows waits for the
    next cycle, still in order."""
    r1 = rcv.add(RCV)
    msgs = [message(RCV) for _ in range(3)]
    items = [entry(i + 1, m, [r1]) for i, m in enumerate(msgs)]
    items.insert(none_at, None)
    iq = rcv.disp._CoreRelay__iq
    for it in items:
        assert iq.PushNowait(it)
    cycle(rcv.disp)
    first = got(r1)
    assert first == [m.uniqueID for m in msgs[:none_at]]
    assert iq.qsize == 3 - none_at
    cycle(rcv.disp)
    assert first + got(r1) == [m.uniqueID for m in msgs]
    assert iq.qsize == 0


def test_waiting_and_moving_entries_keep_their_order_across_cycles(rcv):
    """Entries of a receiver whose queue is full stay in the back log, interleaved with others
    that move; once it has room they come in the order they were sent."""
    stuck, free = rcv.add(RCV, size=2), rcv.add(RCV + 1)
    full(stuck)
    sent = [message(RCV if i % 2 == 0 else RCV + 1) for i in range(8)]
    iq = rcv.disp._CoreRelay__iq
    for i, m in enumerate(sent):
        assert iq.PushNowait(entry(i + 1, m, [stuck if i % 2 == 0 else free]))
    cycle(rcv.disp)
    assert got(free) == [m.uniqueID for m in sent[1::2]]
    assert iq.qsize == 4 and rcv.disp._CoreRelay__p == [RCV]
    cycle(rcv.disp, 3)
    assert iq.qsize == 4
    seen = []
    while iq.qsize:
        drain(stuck)
        cycle(rcv.disp)
        seen += got(stuck)
    assert seen == [m.uniqueID for m in sent[0::2]]
    cycle(rcv.disp)
    assert rcv.disp._CoreRelay__p == []


class CountMap(dict):
    pass


@pytest.mark.parametrize("start, tid, left", [
    (None, 5, None),
    ({}, 5, {}),
    ({5: 2, 6: 1}, 5, {6: 1}),
    ({6: 1}, 5, {6: 1}),
    ({5: 1}, None, {5: 1}),
    (CountMap({5: 1}), 5, {}),
    (CountMap(), 5, {}),
], ids=["no map", "empty", "counted", "another", "no id", "subclass", "empty subclass"])
def test_the_retry_map_forgets_a_receiver(start, tid, left):
    m = RetryMap(3, start)
    m._RemoveTask(tid)
    held = m._DeliveryRetryMap__map
    assert (held is None) if left is None else (held == left)


def test_entries_put_back_before_a_push_keep_their_place_in_a_back_log_that_fills(rcv, reports):
    """Waiting entries go back to the back log before the next receiver's push runs: a push
    that fills the back log meanwhile loses only the entries that come after it."""
    from relaykit import X, Receiver, text, warnings
    stuck = rcv.add(RCV, size=2)
    full(stuck)
    iq = rcv.disp._CoreRelay__iq

    class Filling(Receiver):
        def _PushMessage(self, *args, **kwargs):
            while iq.PushNowait(object()):
                pass
            return X.eStopOrNOK
    filler = rcv.add(RCV + 1, cls=Filling)
    early = [entry(i, message(RCV), [stuck]) for i in (1, 2)]
    late_msg = message(RCV)
    late = entry(4, late_msg, [stuck])
    for e in early + [entry(3, message(RCV + 1), [filler]), late]:
        assert iq.PushNowait(e)
    cycle(rcv.disp)
    kept = []
    while (x := iq.PopNowait()) is not None:
        kept.append(x)
    assert kept[:2] == early and len(kept) == 200
    assert all(e._msgDump is not None for e in early) and late._msgDump is None
    assert text("eLogMsg_CoreRelay_TID_003", 200, RCV, late_msg.header) in warnings(reports)


class Truthy:
    """A custom-payload flag of another kind: its truth is asked."""

    asked = 0

    def __bool__(self):
        Truthy.asked += 1
        return True


@pytest.mark.parametrize("custom, pld, expect", [
    (False, None, None),
    (None, None, None),
    (False, b"raw", b"raw"),
    (True, b"raw", b"raw"),
    (True, bytearray(b"raw"), b"raw"),
    ("truthy", b"raw", b"raw"),
], ids=["none", "flag none", "plain", "custom", "custom bytearray", "custom other"])
def test_a_back_logged_payload_reaches_the_receiver_as_before(rcv, custom, pld, expect):
    """The payload's arguments of a push from the back log, whether the entry waited first or
    not: a custom payload as bytes, the flag and the callback as stored."""
    from relaykit import Receiver
    seen = []

    class Taking(Receiver):
        def _PushMessage(self, msg_, msgDump_, pldDump_, bCustomPL_=None, customDesCB_=None, callback_=None):
            seen.append((pldDump_, bCustomPL_, customDesCB_))
            return super()._PushMessage(msg_, msgDump_, pldDump_, bCustomPL_=bCustomPL_,
                                        customDesCB_=customDesCB_, callback_=callback_)
    flag = Truthy() if custom == "truthy" else custom
    stuck, r = rcv.add(RCV, size=2), rcv.add(RCV + 1, cls=Taking)
    full(stuck)
    iq = rcv.disp._CoreRelay__iq
    from relaykit import cargo

    def cb(dump_):
        return cargo(shared=True, n=7)
    # One entry that first waits behind a full receiver, then one that goes at once.
    waits = Entry(False, 1, _CoreLetter.SerializeFwMsg(message(RCV)), [_DispatchTarget(stuck), _DispatchTarget(r)],
                  {RCV: 0, RCV + 1: 0}, pld, flag, cb)
    goes = Entry(False, 2, _CoreLetter.SerializeFwMsg(message(RCV + 1)), [_DispatchTarget(r)], {RCV + 1: 0},
                 pld, flag, cb)
    assert iq.PushNowait(waits) and iq.PushNowait(goes)
    Truthy.asked = 0
    cycle(rcv.disp)
    assert iq.qsize == 1
    drain(stuck)
    cycle(rcv.disp)
    assert iq.qsize == 0 and len(queued(stuck)) == 1
    assert [s[0] for s in seen] == [expect, expect]
    assert all(s[1] is flag and s[2] is cb for s in seen)
    assert all(type(s[0]) is bytes for s in seen if s[0] is not None)
    if custom == "truthy":
        assert Truthy.asked >= 2


def test_a_python_override_of_the_receivers_queue_is_asked_before_a_retry(rcv):
    """A receiver class that answers its external queue itself is asked for it by the run
    cycle: told its queue is full, the waiting message gets no push."""
    from relaykit import Receiver

    class OwnQueue(Receiver):
        asked = 0

        @property
        def _xqueue(self):
            OwnQueue.asked += 1
            return self.xq
    r1 = rcv.add(RCV, size=2, cls=OwnQueue)
    full(r1)
    msg = message(RCV)
    assert rcv.disp._DispatchMessage(msg) is True
    OwnQueue.asked = 0
    pushes = []
    OwnQueue._PushMessage = lambda self, *a, **k: pushes.append(a) or Receiver._PushMessage(self, *a, **k)
    cycle(rcv.disp)
    assert OwnQueue.asked >= 1 and pushes == [] and rcv.disp._CoreRelay__iq.qsize == 1
    drain(r1)
    cycle(rcv.disp)
    assert len(pushes) == 1 and [e._message.uniqueID for e in queued(r1)] == [msg.uniqueID]


class Raising(_DispatchTarget):
    """A target class of the application's own whose validity test raises."""

    @property
    def isValid(self):
        raise RuntimeError("no answer")


def letter(uid, receiver):
    """An application message (it travels as its image)."""
    from _raz.fwssys.fwmsg.msg.lettercore import _LetterCore
    from _raz.fwssys.fwmsg.msg.lettertopcore import _XMsgHeaderImpl
    from relaykit import CLUSTER, LABEL, ME
    m = _LetterCore(uid, _XMsgHeaderImpl(CLUSTER, LABEL, receiver, ME))
    assert m.isValid
    return m


def dispatched(disp, msgs):
    """The back-log entries that dispatches of `msgs` made (their receivers' queues full), in
    order, taken out of the back log."""
    iq = disp._CoreRelay__iq
    for m in msgs:
        assert disp._DispatchMessage(m)
    out = []
    while (x := iq.PopNowait()) is not None:
        out.append(x)
    assert len(out) == len(msgs)
    return out


def test_waiting_entries_are_back_in_the_back_log_when_a_later_one_raises(rcv):
    stuck, other = rcv.add(RCV, size=2), rcv.add(RCV + 1)
    full(stuck)
    full(other)
    iq = rcv.disp._CoreRelay__iq
    *early, bad = dispatched(rcv.disp, [letter(1, RCV), letter(2, RCV), letter(3, RCV + 1)])
    bad._dispatchTargets[:] = [Raising(other)]
    for e in early + [bad]:
        assert iq.PushNowait(e)
    with pytest.raises(RuntimeError, match="no answer"):
        rcv.disp._RunExecutable()
    left = []
    while (x := iq.PopNowait()) is not None:
        left.append(x)
    assert left == early and all(e._message is not None for e in early)


def test_dispatched_entries_put_back_before_a_push_keep_their_place(rcv, reports):
    """The same for entries that carry their message's image (as a dispatch makes them): the
    waiting ones are back before the next receiver's push fills the back log."""
    from relaykit import X, Receiver, text, warnings
    stuck = rcv.add(RCV, size=2)
    iq = rcv.disp._CoreRelay__iq

    class Filling(Receiver):
        armed = False

        def _PushMessage(self, *args, **kwargs):
            while self.armed and iq.PushNowait(object()):
                pass
            return X.eStopOrNOK
    filler = rcv.add(RCV + 1, cls=Filling, size=2)
    full(stuck)
    late_msg = letter(4, RCV)
    entries = dispatched(rcv.disp, [letter(1, RCV), letter(2, RCV), letter(3, RCV + 1), late_msg])
    Filling.armed = True
    for e in entries:
        assert iq.PushNowait(e)
    cycle(rcv.disp)
    kept = []
    while (x := iq.PopNowait()) is not None:
        kept.append(x)
    assert kept[:2] == entries[:2] and len(kept) == 200
    assert entries[3]._dispatchTargets is None
    assert text("eLogMsg_CoreRelay_TID_003", 200, RCV, late_msg.header) in warnings(reports)
