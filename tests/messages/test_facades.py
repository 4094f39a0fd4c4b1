"""The header facade of application-level messages (the front end's ids mapped onto the
framework's, refusals, equality and hash, copies, text form) and the message facade
(refusals, payloads, text form, clean-up)."""

import enum
import pickle

import pytest

from _raz.fwssys.assys import corecommons
from _raz.fwssys.fwmsg.msg.corecargo import _CoreCargo
from _raz.fwssys.fwmsg.msg.corelettertop import _CoreLetterHeader
from _raz.fwssys.fwmsg.msg.lettercore import _LetterCore as M
from _raz.fwssys.fwmsg.msg.lettertopcore import _XMsgHeaderImpl as XH
from _rfwg.gateletters import _XPayload
from msgkit import APP as PEER, FW as ME, CH, CL, LB, MIN, MT, PR, text
from qyrbelrte.api import EXmsgPredefinedID as X
from qyrbelrte.api import IPayload

FATAL = "_LogOEC(fatal)"


def fatal_codes(reports):
    return [r[2] for r in reports.all() if r[1] == FATAL]


class Other(enum.IntEnum):
    minimum = MIN
    peer = PEER


def xh(c=MIN, lb=MIN, r=PEER, s=ME, **kw):
    return XH(c, lb, r, s, **kw)


# ---- header facade ---------------------------------------------------------------------------

# facade arguments -> (framework cluster, label, receiver held; facade's cluster, label, receiver)
MAPPED = {
    "user ids": (dict(), (MIN, MIN, PEER), (MIN, MIN, PEER)),
    "dont-care cluster and label": (dict(c=X.DontCare, lb=X.DontCare), (CL.eCDontCare, LB.eLDontCare, PEER),
                                    (X.DontCare, X.DontCare, PEER)),
    "broadcast": (dict(r=X.Broadcast), (MIN, MIN, PR.ePXTaskBroadcast), (MIN, MIN, PR.ePXTaskBroadcast)),
    "dont-care receiver": (dict(r=X.DontCare), (MIN, MIN, PR.ePDontCare), (MIN, MIN, PR.ePDontCare)),
    "members of another integer enumeration": (dict(c=Other.minimum, lb=Other.minimum, r=Other.peer),
                                               (Other.minimum, Other.minimum, PEER), (Other.minimum, Other.minimum, PEER)),
}


@pytest.mark.parametrize("args,held,answered", MAPPED.values(), ids=MAPPED.keys())
def test_mapping_of_the_front_ends_ids(tasks, reports, monkeypatch, args, held, answered):
    monkeypatch.setattr(corecommons, "_IsAnonymousAddressingEnabled", lambda: True)
    h = xh(**args)
    fw = h._XMsgHeaderImpl__h
    assert h.isValid and not h._XMsgHeaderImpl__isInvalid and reports.all() == []
    assert (fw.clusterID, fw.labelID, fw.receiverID) == held
    assert (h.clusterID, h.labelID, h.receiverID) == answered
    assert (h.typeID, h.channelID, h.senderID) == (MT.eTIntraProcess, CH.eChInterTask, ME)
    assert (h.isQyrMsgHeader, h.isFwMsgHeader, h.isInternalMsg) == (True, False, False)
    broadcast = args.get("r") is X.Broadcast
    assert (h.isBroadcastMsg, h.isXTaskBroadcastMsg, h.isGlobalBroadcastMsg, h.isFwBroadcastMsg) == (
        broadcast, broadcast, False, False)


# facade arguments -> reports of the facade (the framework header's own come after)
REFUSED = {
    "text sender": (dict(s="me", c=CL.eCDontCare), ["VFE_00515"]),
    "framework cluster": (dict(c=CL.eCDontCare), ["VFE_00516"]),
    "framework label": (dict(lb=LB.eLDontCare), ["VFE_00516"]),
    "framework receiver": (dict(r=PR.ePXTaskBroadcast), ["VFE_00516"]),
    "predefined receiver above broadcast": (dict(r=X.MainTask), ["VFE_00517"]),
    "header refuses a dont-care receiver": (dict(r=X.DontCare), ["VFE_00550"]),
}


@pytest.mark.parametrize("args,codes", REFUSED.values(), ids=REFUSED.keys())
def test_refused_facade(tasks, reports, args, codes):
    h = xh(**args)
    assert fatal_codes(reports) == codes
    assert (h.isValid, h._XMsgHeaderImpl__isInvalid, h._bCleanedUp, h._XMsgHeaderImpl__h) == (False, True, True, None)
    assert (h.isInternalMsg, h.isBroadcastMsg, h.isGlobalBroadcastMsg, h.isFwBroadcastMsg, h.isXTaskBroadcastMsg) == (
        False,) * 5
    assert (h.typeID, h.channelID, h.clusterID, h.labelID, h.senderID, h.receiverID) == (None,) * 6
    assert (h.isQyrMsgHeader, h.isFwMsgHeader, h.Clone(), h._ToString(), str(h)) == (True, False, None, None, "")
    assert h != h and not (h == h)
    with pytest.raises(TypeError):
        hash(h)


def test_predefined_receivers_map_by_their_value_against_broadcast(tasks, reports, monkeypatch):
    """The front end's predefined receivers map by value: `DontCare` is any receiver, every
    other member up to `Broadcast`'s value addresses every application task, and only a
    member above it is refused."""
    import qyrbelrte.api as api

    class Ids(enum.IntEnum):
        DontCare = -30
        MainTask = -25
        Broadcast = -20
        Above = -10
        MinUserDefinedID = 1

    monkeypatch.setattr(api, "EXmsgPredefinedID", Ids)
    for below in (Ids.MainTask, Ids.Broadcast):
        h = xh(r=below)
        assert h.isValid and h.receiverID is PR.ePXTaskBroadcast and h.isXTaskBroadcastMsg
    assert fatal_codes(reports) == []
    assert not xh(r=Ids.Above).isValid and fatal_codes(reports) == ["VFE_00517"]


def test_integer_senders_of_every_kind_pass_the_type_test(tasks, reports):
    for sender in (True, X.MinUserDefinedID):
        xh(s=sender)
        assert "VFE_00515" not in fatal_codes(reports)


def test_internal_header_is_the_senders_own_and_copies(tasks, reports):
    h = xh(r=ME, bInternal_=True)
    assert h.isValid and (h.channelID, h.isInternalMsg, h.senderID, h.receiverID) == (CH.eChIntraTask, True, ME, ME)
    copy = h.Clone()
    assert copy is not None and copy == h and reports.all() == []


def test_equal_facades_are_equal_and_hash_equal(tasks):
    a, b, other = xh(), xh(), xh(lb=MIN + 1)
    assert a == b and not (a != b) and hash(a) == hash(b) and len({a, b, other}) == 2
    assert {a: "found"}[b] == "found" and a != other
    fw = a._XMsgHeaderImpl__h
    assert a != fw and not (a == fw) and a != 5


def test_clone(tasks, reports):
    h = xh(c=X.DontCare)
    copy = h.Clone()
    assert copy is not h and copy.isValid and copy == h and hash(copy) == hash(h)
    assert copy._XMsgHeaderImpl__h is not h._XMsgHeaderImpl__h and copy.clusterID is X.DontCare
    copy.CleanUp()
    assert h.isValid and not copy.isValid
    assert XH(None, None, None, None, cloneBy_=h) == h
    refused = XH(1, 2, 3, 4, cloneBy_=object())
    assert not refused.isValid and refused._bCleanedUp and reports.all() == []


def test_clone_refused_when_the_sender_has_gone(tasks, reports):
    h = xh(s=PEER, r=ME)
    tasks.badges[PEER].CleanUp()
    assert h.Clone() is None and fatal_codes(reports) == ["VFE_00547"] and h.isValid


def test_text_form(tasks):
    h = xh(c=X.DontCare, r=X.Broadcast)
    values = text("eMisc_Shared_FmtStr_025", "DontCare", MIN, ME, "ePXTaskBroadcast", "False")
    assert h.ToString(True) == values and h._ToString(bValuesOnly_=True) == values
    assert h.ToString() == str(h) == text("eQyrMsgHeader_ToString_01", values)


def test_clean_up_and_pickling(tasks):
    h = xh()
    back = pickle.loads(pickle.dumps(h, pickle.HIGHEST_PROTOCOL))
    assert back == h and back._XMsgHeaderImpl__h is not h._XMsgHeaderImpl__h
    fw = h._XMsgHeaderImpl__h
    h.CleanUp()
    h.CleanUp()
    assert not fw.isValid and not h.isValid and h._XMsgHeaderImpl__h is None


def test_framework_header_is_one_object_and_cleaned_up_unread(tasks, monkeypatch):
    h = xh()
    fw = h._XMsgHeaderImpl__h
    assert fw is h._XMsgHeaderImpl__h and fw.isValid and fw.senderID == ME
    missing = _CoreLetterHeader._TotalNumMissingManagedCleanup()
    plain = xh()
    plain.CleanUp()
    del plain
    assert _CoreLetterHeader._TotalNumMissingManagedCleanup() == missing
    # A clean-up put on the class reaches a framework header that Python never read.
    seen, own = [], _CoreLetterHeader.CleanUp
    monkeypatch.setattr(_CoreLetterHeader, "CleanUp", lambda self: (seen.append(self), own(self))[1])
    unread = xh()
    unread.CleanUp()
    assert len(seen) == 1 and not seen[0].isValid and unread._XMsgHeaderImpl__h is None


# ---- message facade --------------------------------------------------------------------------

class Plain(IPayload):
    """A valid payload of the interface that is no payload class of the front end."""

    __slots__ = ("d",)

    def __init__(self, d):
        self.d = d

    isValidPayload = property(lambda self: True)
    isMarshalingRequired = property(lambda self: True)
    numParameters = property(lambda self: len(self.d))


@pytest.mark.parametrize("header,payload", [
    (lambda: _CoreLetterHeader(MT.eTIntraProcess, CH.eChInterTask, 1, 2, 3, 4, bSkipCheck_=True), lambda: None),
    (lambda: xh(c=CL.eCDontCare), lambda: None),
    (xh, lambda: {"a": 1}),
    (xh, lambda: _XPayload([1])),
], ids=["framework header", "invalid facade", "dictionary", "invalid payload"])
def test_refused_message(tasks, header, payload):
    h, p = header(), payload()
    valid_before = h.isValid
    m = M(5, h, payld_=p)
    assert (m.isValid, m.uniqueID, m.header, m.payload, m._bCleanedUp) == (False, None, None, None, True)
    assert h.isValid == valid_before and m.AttachPayload(_XPayload({})) is None and str(m) == ""


@pytest.mark.parametrize("uid", [None, "id", -3, 7])
def test_any_id_is_kept(tasks, uid):
    m = M(uid, xh())
    assert m.isValid and m.uniqueID == uid and m.payload is None
    assert (m.isQyrMsg, m.isFwMsg, m.isInternalMsg, m.isBroadcastMsg, m.Clone()) == (True, False, False, False, None)
    assert str(m) == text("eQyrMsgImpl_ToString_01", uid, m.header.ToString(True), 0)


def test_attach_payload(tasks):
    a, b = _XPayload({"a": 1}), _XPayload({"b": 2, "c": 3})
    m = M(1, xh(), payld_=a)
    assert m.AttachPayload(None) is a and m.AttachPayload(_XPayload([1])) is a and m.AttachPayload({}) is a
    assert m.AttachPayload(b) is a and m.payload is b and a.numParameters == 1
    assert str(m) == text("eQyrMsgImpl_ToString_01", 1, m.header.ToString(True), 2)


def test_clean_up_detaches_and_empties_a_marshalled_payload(tasks):
    x = _XPayload({"a": 1})
    cont = x._XPayload__p.container
    m = M(1, xh(), payld_=x)
    h = m.header
    m.CleanUp()
    assert cont == {} and not x.isValidPayload and not h.isValid
    assert (m.isValid, m.header, m.payload, m.uniqueID) == (False, None, None, None)
    m.CleanUp()


@pytest.mark.parametrize("make", [lambda: _XPayload({"a": 1}, bSkipSerDes_=True), lambda: Plain({"a": 1}),
                                  lambda: _CoreCargo({"a": 1})], ids=["no marshalling", "interface only", "cargo"])
def test_clean_up_leaves_other_payloads_alone(tasks, make):
    p = make()
    m = M(1, xh(), payld_=p)
    m.CleanUp()
    assert p.isValidPayload and p.numParameters == 1 and m.payload is None


def test_header_cleaned_up_elsewhere(tasks):
    p = _XPayload({"a": 1})
    m = M(9, xh(r=ME, bInternal_=True), payld_=p)
    h = m.header
    h.CleanUp()
    assert (m.isValid, m.isQyrMsg, m.isInternalMsg, str(m)) == (False, False, False, "")
    assert m.AttachPayload(_XPayload({})) is None and (m.uniqueID, m.header, m.payload) == (9, h, p)
    m.CleanUp()
    assert (m.header, m.payload, m.uniqueID) == (None, None, None)


def test_message_pickles(tasks):
    m = M(4, xh(), payld_=_XPayload({"a": 1}))
    back = pickle.loads(pickle.dumps(m, pickle.HIGHEST_PROTOCOL))
    assert back.isValid and back.uniqueID == 4 and back.header == m.header and back.payload.numParameters == 1


# What is cleaned up -> the validity of (framework header, header facade, message) after it.
PART_CLEANED_UP = {
    "nothing": (None, (True, True, True)),
    "framework header": (lambda h, m: h._XMsgHeaderImpl__h.CleanUp(), (False, False, False)),
    "header facade": (lambda h, m: h.CleanUp(), (False, False, False)),
    "message": (lambda h, m: m.CleanUp(), (False, False, False)),
}


@pytest.mark.parametrize("copy", [False, True], ids=["as made", "pickled copy"])
@pytest.mark.parametrize("clean_up,valid", PART_CLEANED_UP.values(), ids=PART_CLEANED_UP.keys())
def test_validity_follows_the_clean_up_of_any_part(tasks, copy, clean_up, valid):
    m = M(5, xh())
    if copy:
        m = pickle.loads(pickle.dumps(m))
    h = m.header
    inner = h._XMsgHeaderImpl__h
    assert (inner.isValid, h.isValid, m.isValid) == (True, True, True)
    if clean_up:
        clean_up(h, m)
    assert (inner.isValid, h.isValid, m.isValid) == valid
