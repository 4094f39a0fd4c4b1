"""Application messages through the dispatcher: every receiver gets a copy of its own, rebuilt
without a round trip through the serialiser where the receiver keeps the runtime's push; the
dump reads as the serialiser's byte string wherever it is read; overrides of the hot members
(the push, the operating test, the rebuild) are still called, also when a class changes after
its first message."""

import pickle
import weakref

import pytest

from relaykit import CLUSTER, LABEL, ME, RCV, Receiver, cargo, cycle, drain, full, queued
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.types.sharedkindsplus import _SerDes
from _raz.fwssys.fwmsg.msg.corecargo import _CoreCargo
from _raz.fwssys.fwmsg.msg.corelettertop import _CoreLetterHeader
from _raz.fwssys.fwmsg.msg.lettercore import _LetterCore
from _raz.fwssys.fwmsg.msg.lettertopcore import _XMsgHeaderImpl
from _rfwg.gateletters import _XMessage
from qyrbelrte.api import EXmsgPredefinedID as X

DUMP = "_ARBackJournalItem__dm"


def letter(uid, receiver=RCV, payload=None):
    h = _XMsgHeaderImpl(CLUSTER, LABEL, receiver, ME)
    assert h.isValid
    m = _LetterCore(uid, h, payld_=payload)
    assert m.isValid
    return m


def backlogged(rcv_, receiver_, uid_):
    """A message sent while the receiver's queue is full: it waits in the dispatcher's back log."""
    full(receiver_)
    msg = letter(uid_)
    assert rcv_.disp._DispatchMessage(msg) is True and rcv_.disp._CoreRelay__iq.qsize == 1
    return msg


def delivered(rcv_, receiver_):
    """The receiver's queue drained and the dispatcher's cycle run: the one entry it got."""
    drain(receiver_)
    cycle(rcv_.disp)
    [e] = queued(receiver_)
    return e


def same_message(a, b):
    return a.uniqueID == b.uniqueID and a.header == b.header


def test_a_receiver_gets_a_copy_of_its_own(rcv, reports):
    r1 = rcv.add(RCV)
    msg = letter(7)
    assert rcv.disp._DispatchMessage(msg) is True and reports.all() == []
    [e] = queued(r1)
    got = e._message
    assert same_message(got, msg) and got is not msg and got.header is not msg.header
    assert e._message is got  # rebuilt once
    # The copy's framework header is its own, one object however often it is read.
    fw = got.header._XMsgHeaderImpl__h
    assert fw is got.header._XMsgHeaderImpl__h and fw is not msg.header._XMsgHeaderImpl__h
    assert fw.isValid and fw.receiverID == RCV and fw == msg.header._XMsgHeaderImpl__h
    # The dump that the entry shows is the serialiser's.
    assert getattr(e, DUMP) == _SerDes.SerializeObject(msg, True)
    assert same_message(pickle.loads(getattr(e, DUMP)), msg)
    # The receiver done with its copy leaves the sender's message alone.
    e.CleanUp()
    assert getattr(e, DUMP) is None and not got.isValid and msg.isValid


# payload -> (the copy's payload is the one sent, the payload's parameter in the copy)
PAYLOADS = {
    "apart (shared)": (True, dict(shared=True, n=3)),
    "in the dump": (False, dict(n=3)),
}


@pytest.mark.parametrize("shared,params", PAYLOADS.values(), ids=PAYLOADS.keys())
def test_a_payload_reaches_the_copy(rcv, shared, params):
    r1 = rcv.add(RCV)
    pld = cargo(**params)
    msg = letter(8, payload=pld)
    assert rcv.disp._DispatchMessage(msg) is True and msg.payload is pld
    [e] = queued(r1)
    got = e._message
    assert same_message(got, msg) and (got.payload is pld) is shared and got.payload.GetParameter("n") == 3
    e.CleanUp()


class Pushing(Receiver):
    """A receiver whose class overrides the push: it is called, with the byte string."""

    def _PushMessage(self, msg_, msgDump_, *args, **kwargs):
        self.dumps.append(msgDump_)
        return super()._PushMessage(msg_, msgDump_, *args, **kwargs)


def test_an_override_of_the_push_gets_the_dump(rcv):
    r1 = rcv.add(RCV, cls=Pushing)
    r1.dumps = []
    msg = letter(9)
    assert rcv.disp._DispatchMessage(msg) is True
    [dump] = r1.dumps
    assert isinstance(dump, bytes) and same_message(pickle.loads(dump), msg)
    [e] = queued(r1)
    assert getattr(e, DUMP) == dump and same_message(e._message, msg)
    e.CleanUp()


@pytest.mark.parametrize("cls", [Receiver, Pushing], ids=["the runtime's push", "an override of the push"])
def test_a_message_that_waited_in_the_back_log_reaches_its_receiver_as_a_copy(rcv, cls):
    r1 = rcv.add(RCV, size=2, cls=cls)
    r1.dumps = []
    msg = backlogged(rcv, r1, 13)
    e = delivered(rcv, r1)
    got = e._message
    assert same_message(got, msg) and got is not msg and got.header is not msg.header
    dump = _SerDes.SerializeObject(msg, True)
    # An override is asked at the refused push and at the one from the back log.
    assert getattr(e, DUMP) == dump and r1.dumps == ([dump, dump] if cls is Pushing else [])
    e.CleanUp()
    assert rcv.disp._CoreRelay__iq.qsize == 0 and msg.isValid


def test_an_override_of_the_operating_test_counts_also_after_a_change(rcv, reports, monkeypatch):
    class Quiet(Receiver):
        pass

    r1 = rcv.add(RCV, cls=Quiet)
    assert rcv.disp._DispatchMessage(letter(10)) is True and len(queued(r1)) == 1
    # The class changes after its first message: the dispatcher sees the override.
    monkeypatch.setattr(Quiet, "_isOperating", property(lambda self: False), raising=False)
    reports.clear()
    assert rcv.disp._DispatchMessage(letter(11)) is False
    # Its target is no longer valid: no receiver is left for the message.
    assert queued(r1) == [] and reports.codes("journalface") == ["UE_00061"]


class Rebuilder:
    """A stand-in of the dispatcher's rebuild: asked with the dump."""

    def __init__(self):
        self.asked = []

    def _DeserializeMsg(self, bXMsg_, msgUID_, msgDump_, pldDump_=None, bCustomPL_=None, customDesCB_=None):
        self.asked.append((bXMsg_, msgUID_, msgDump_))
        return pickle.loads(msgDump_)


def test_a_stand_in_of_the_rebuild_is_asked_with_the_dump(rcv, monkeypatch):
    r1 = rcv.add(RCV)
    msg = letter(12)
    assert rcv.disp._DispatchMessage(msg) is True
    [e] = queued(r1)
    stand_in = Rebuilder()
    monkeypatch.setattr(_AbsRunnable._ARBackJournalItem, "_FwDispInst", stand_in)
    got = e._message
    [(bx, uid, dump)] = stand_in.asked
    assert (bx, uid) == (True, 12) and isinstance(dump, bytes) and same_message(got, msg)
    e.CleanUp()


PARTS = {"message": _LetterCore, "header": _XMsgHeaderImpl, "header record": _CoreLetterHeader}


@pytest.mark.parametrize("cls", PARTS.values(), ids=PARTS.keys())
def test_a_clean_up_patched_onto_a_part_class_is_called_by_the_entry(rcv, monkeypatch, cls):
    r1 = rcv.add(RCV)
    msg = letter(9)
    assert rcv.disp._DispatchMessage(msg) is True
    [e] = queued(r1)
    got = e._message
    seen, own = [], cls.CleanUp

    def patched(self):
        seen.append(type(self).__name__)
        own(self)
    monkeypatch.setattr(cls, "CleanUp", patched)
    e.CleanUp()
    assert seen == [cls.__name__] and not got.isValid and msg.isValid


# receiver -> what the header facade answers beyond the ids
FACADE_RECEIVERS = {"one receiver": (RCV, False), "broadcast": (X.Broadcast, True)}


@pytest.mark.parametrize("receiver,broadcast", FACADE_RECEIVERS.values(), ids=FACADE_RECEIVERS.keys())
def test_the_gate_facades_answer_what_a_runtime_message_holds(rcv, receiver, broadcast):
    rcv.add(RCV)
    pld = cargo(n=1)
    msg = letter(11, receiver=receiver, payload=pld)
    h = msg.header
    xm = _XMessage(msg)
    xh = xm.msgHeader
    assert (xm.msgUniqueID, xm.msgPayload) == (11, pld)
    assert (xh.msgLabel, xh.msgCluster, xh.msgSender, xh.msgReceiver) == (h.labelID, h.clusterID, h.senderID,
                                                                           h.receiverID)
    assert (xh.isBroadcastMessage, xh.isInternalMessage) == (broadcast, False)
    xm._Detach()
    assert (xm.msgUniqueID, xm.msgHeader, xh.msgLabel, xh.isBroadcastMessage) == (None, None, None, False)


class Unmarshalled(_CoreCargo):
    """A runtime payload whose class says it travels unserialised."""

    isMarshalingRequired = property(lambda s: False)


def test_a_payload_class_that_overrides_the_marshalling_query_is_asked(rcv):
    r1 = rcv.add(RCV)
    pld = Unmarshalled(cont_={"n": 3})
    msg = letter(12, payload=pld)
    assert rcv.disp._DispatchMessage(msg) is True and msg.payload is pld
    [e] = queued(r1)
    assert e._message.payload is pld  # handed on apart, as the class asked
    e.CleanUp()


def test_a_warning_about_a_message_waiting_as_its_image_names_its_header(rcv, reports):
    # Only the warning needs the message itself: it is rebuilt for it, equal to the one sent.
    from relaykit import ES, dropped, text, warnings
    r1 = rcv.add(RCV, size=2)
    msg = backlogged(rcv, r1, 14)
    r1.task.state = ES.eDone
    reports.clear()
    cycle(rcv.disp)
    assert warnings(reports) == [text("eLogMsg_CoreRelay_TID_005", msg.header), dropped(RCV)]
    assert rcv.disp._CoreRelay__iq.qsize == 0 and msg.isValid


def test_an_entry_class_of_its_own_is_asked_for_a_message_that_waited_as_its_image(rcv, monkeypatch):
    from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
    asked = []
    base = _CoreRelay._DispBackJournalItem

    class Entry(base):
        @property
        def _message(self):
            asked.append(self._msgUID)
            return base._message.__get__(self)

    monkeypatch.setattr(_CoreRelay, "_DispBackJournalItem", Entry)
    r1 = rcv.add(RCV, size=2)
    msg = backlogged(rcv, r1, 15)
    e = delivered(rcv, r1)
    assert asked == [15] and same_message(e._message, msg)
    e.CleanUp()


@pytest.mark.parametrize("hold", [None, "reference", "weak reference"])
def test_back_log_rounds_deliver_every_message_once_and_leave_held_entries_alone(rcv, hold):
    """Round after round of back-logged messages, each delivered once with its own payload and
    in order; an entry someone still holds after its delivery stays cleaned up instead of
    coming back with a later message."""
    import weakref
    r1 = rcv.add(RCV, size=2)
    iq = rcv.disp._CoreRelay__iq
    held, n = [], 0
    for rnd in range(3):
        full(r1)
        sent = [letter(100 + n + i, payload=cargo(n=n + i)) for i in range(5)]
        n += len(sent)
        assert all(rcv.disp._DispatchMessage(m) for m in sent) and iq.qsize == len(sent)
        for e in (h() if hold == "weak reference" else h for h in held):
            assert e is None or (e._msgUID, e._dispatchTargets, e._message) == (None, None, None)
        if hold:
            entries = [iq.PopNowait() for _ in range(iq.qsize)]
            assert all(iq.PushNowait(e) for e in entries)
            held += entries if hold == "reference" else [weakref.ref(e) for e in entries]
            del entries
        got = []
        drain(r1)
        while iq.qsize:
            cycle(rcv.disp)
            got += [e._message for e in queued(r1)]
        assert [(m.uniqueID, m.payload.GetParameter("n")) for m in got] == \
            [(m.uniqueID, m.payload.GetParameter("n")) for m in sent]
    cycle(rcv.disp)
    assert rcv.disp._CoreRelay__p == []


# what someone keeps of a message or of its copy after their clean-up
KEEPS = {
    "nothing": None,
    "the header": lambda m: m.header,
    "a weak reference to the header": lambda m: weakref.ref(m.header),
    "a weak reference to the message": lambda m: weakref.ref(m),
    "the framework header": lambda m: m.header._XMsgHeaderImpl__h,
}


@pytest.mark.parametrize("keep", KEEPS.values(), ids=KEEPS.keys())
def test_copies_rebuilt_after_clean_ups_are_their_own_and_leave_kept_parts_alone(rcv, keep):
    """Messages sent and delivered one after the other, each cleaned up at both ends while
    some copies stay in use: every copy is a live message of its own equal to the one sent,
    and a part of a cleaned-up message that someone still holds stays cleaned up instead of
    coming back with a later message."""
    r1 = rcv.add(RCV)
    kept, in_use = [], []
    for uid in range(200, 212):
        msg = letter(uid, payload=cargo(n=uid) if uid % 4 == 0 else None)
        assert rcv.disp._DispatchMessage(msg) is True
        [e] = queued(r1)
        got = e._message
        assert same_message(got, msg) and got.isValid and not got._bCleanedUp
        assert (got.header.isValid, got.header.receiverID, got.header.senderID) == (True, RCV, ME)
        if uid % 2:  # its framework header shown to Python too
            assert got.header._XMsgHeaderImpl__h == msg.header._XMsgHeaderImpl__h
        assert all(got is not m and got.header is not m.header for _, m in in_use)
        if uid % 3 == 0:
            in_use.append((e, got))
        else:
            if keep:
                kept.append(keep(got))
            else:
                got = None  # let go first: the entry's clean-up holds the copy last
            e.CleanUp()
        if keep:
            kept.append(keep(msg))
        msg.CleanUp()
        del msg, got, e
        for k in kept:
            part = k() if isinstance(k, weakref.ref) else k
            assert part is None or (part.isValid, part._bCleanedUp) == (False, True)
    assert all(got.isValid and got.uniqueID % 3 == 0 for _, got in in_use)
    for e, _ in in_use:
        e.CleanUp()


# the messages of the turns, one after the other -> [(receiver, payload params or None)]
TURNS = {
    "to one receiver, then the other": [(RCV, None), (RCV + 1, None), (RCV, None)],
    "a payload attached, then taken off": [(RCV, None), (RCV, dict(n=5)), (RCV + 1, None)],
    "a shared payload between plain ones": [(RCV + 1, None), (RCV, dict(shared=True, n=6)), (RCV + 1, None)],
}


@pytest.mark.parametrize("turns", TURNS.values(), ids=TURNS.keys())
def test_each_dispatch_reads_the_header_and_payload_the_message_holds_then(rcv, reports, turns):
    """Messages dispatched in turns, each to the receiver and with the payload it holds at its
    own dispatch: the look-up and the copy read the same header, the one of that dispatch,
    also after a dispatch that went through the serialiser."""
    rs = {RCV: rcv.add(RCV), RCV + 1: rcv.add(RCV + 1)}
    for uid, (to, params) in enumerate(turns, start=300):
        pld = cargo(**params) if params else None
        msg = letter(uid, receiver=to, payload=pld)
        assert rcv.disp._DispatchMessage(msg) is True
        [e] = queued(rs[to])
        assert queued(rs[RCV + 1 if to == RCV else RCV]) == []
        got = e._message
        assert same_message(got, msg) and got.header.receiverID == to and got.uniqueID == uid
        assert (got.payload is None) is (pld is None)
        if pld is not None:
            assert got.payload.GetParameter("n") == params["n"]
        e.CleanUp()
        msg.CleanUp()
    assert reports.all() == []
