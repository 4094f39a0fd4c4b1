"""The payload, message header and message facades handed to the front end."""

import pickle
import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmsg.msg.coreletterface import _ICoreLetter, _ICoreLetterHeader
from _raz.fwssys.fwmsg.msg.corecargo import _CoreCargo
from _rfwg.gateletters import _XMessage, _XMessageHeader, _XPayload
from qyrbelrte.api import IMessage, IMessageHeader, IXPayload


class Hdr(_ICoreLetterHeader):
    """A framework header answering the flags and ids it was given."""

    def __init__(self, valid=True, xtask=False, glob=False, fw=False, label=7):
        super().__init__()
        self.valid, self.xtask, self.glob, self.fw, self.label = valid, xtask, glob, fw, label

    isValid = property(lambda s: s.valid)
    isXTaskBroadcastMsg = property(lambda s: s.xtask)
    isGlobalBroadcastMsg = property(lambda s: s.glob)
    isFwBroadcastMsg = property(lambda s: s.fw)
    isBroadcastMsg = property(lambda s: s.xtask or s.glob or s.fw)
    isInternalMsg = property(lambda s: True)
    labelID = property(lambda s: s.label)
    clusterID = property(lambda s: 8)
    senderID = property(lambda s: 1)
    receiverID = property(lambda s: 2)

    def ToString(self):
        return "hdr"


class Msg(_ICoreLetter):
    """An API-level framework message with a header and, optionally, a payload."""

    def __init__(self, valid=True, payload=None):
        super().__init__()
        self.valid, self.hdr, self.pld = valid, Hdr(), payload

    isValid = property(lambda s: s.valid)
    header = property(lambda s: s.hdr)
    payload = property(lambda s: s.pld)
    uniqueID = property(lambda s: 42)

    def ToString(self):
        return "msg"


NEUTRAL_PAYLOAD = (False, False, False, 0, None, False, None, False, False, None)


def payload_answers(p):
    return (p.isValidPayload, p.isMarshalingRequired, p.isCustomMarshalingRequired, p.numParameters,
            p.payloadContainer, p.IsIncludingParameter("a"), p.GetParameter("a"), p.SetParameter("a", 1),
            p.UpdatePayloadContainer({"a": 2}), p.DetachContainer())


@pytest.mark.parametrize("make,codes", [(lambda: _XPayload({"a": 1}), []), (lambda: _XPayload([1]), ["UE_00136"])],
                         ids=["messaging off", "a list"])
def test_an_invalid_payload_answers_neutral_values(request, reports, make, codes):
    if not codes:
        request.getfixturevalue("messaging_off")
    p = make()
    assert isinstance(p, IXPayload) and payload_answers(p) == NEUTRAL_PAYLOAD
    assert reports.codes() == codes


def test_a_payload_keeps_a_copy_and_detaching_is_final(reports):
    given = {"a": 1, "b": None}
    p = _XPayload(given)
    given["c"] = 3
    cont = p.payloadContainer
    assert cont == {"a": 1, "b": None} and cont is not given and p.numParameters == 2
    assert (p.isMarshalingRequired, _XPayload(bSkipSerDes_=True).isMarshalingRequired) == (True, False)
    assert (p.GetParameter("b"), p.IsIncludingParameter("b"), p.GetParameter("x"), p.IsIncludingParameter("x")) == (
        None, True, None, False)
    assert p.SetParameter("a", 5) and p.UpdatePayloadContainer({"b": 6, "d": 7})
    assert not p.UpdatePayloadContainer({}) and not p.UpdatePayloadContainer([("e", 1)])
    cont["z"] = 0  # the container itself, not a copy
    assert pickle.loads(pickle.dumps(p)).payloadContainer == cont == {"a": 5, "b": 6, "d": 7, "z": 0}
    assert p.DetachContainer() is cont and cont == {"a": 5, "b": 6, "d": 7, "z": 0}
    assert payload_answers(p) == NEUTRAL_PAYLOAD and reports.all() == []
    with pytest.raises(AttributeError):
        p.extra = 1  # a fixed attribute set


# payload member -> (the runtime payload's member the facade asks, its replacement)
CARGO_MEMBERS = {
    "isMarshalingRequired": ("isMarshalingRequired", property(lambda s: "asked")),
    "numParameters": ("numParameters", property(lambda s: "asked")),
    "payloadContainer": ("container", property(lambda s: "asked")),
    "isValidPayload": ("isValidPayload", property(lambda s: "asked")),
    "IsIncludingParameter": ("IsIncludingParameter", lambda s, k: "asked"),
    "GetParameter": ("GetParameter", lambda s, k: "asked"),
    "SetParameter": ("AddParameter", lambda s, k, v: "asked"),
    "UpdatePayloadContainer": ("UpdateContainer", lambda s, d, bShallowCopy_=True: "asked"),
    "DetachContainer": ("DetachContainer", lambda s: "asked"),
}
CARGO_CALLS = {"IsIncludingParameter": ("a",), "GetParameter": ("a",), "SetParameter": ("a", 1),
               "UpdatePayloadContainer": ({"a": 2},), "DetachContainer": ()}


@pytest.mark.parametrize("member", CARGO_MEMBERS, ids=CARGO_MEMBERS.keys())
def test_a_runtime_payload_member_replaced_on_its_class_is_asked(monkeypatch, member):
    p = _XPayload({"a": 1})
    cargo_member, replacement = CARGO_MEMBERS[member]
    monkeypatch.setattr(_CoreCargo, cargo_member, replacement)
    got = getattr(p, member)
    if member in CARGO_CALLS:
        got = got(*CARGO_CALLS[member])
    # The facade's own validity is its own test; the others answer what the payload does.
    assert got == (True if member == "isValidPayload" else "asked")
    monkeypatch.undo()
    assert p.GetParameter("a") == (None if member == "DetachContainer" else 1)  # in C++ again


def test_a_runtime_payload_that_refuses_its_container_is_cleaned_up(monkeypatch):
    cleaned = []
    monkeypatch.setattr(_CoreCargo, "isValidPayload", property(lambda s: False))
    monkeypatch.setattr(_CoreCargo, "CleanUp", lambda s: cleaned.append(s))
    p = _XPayload({"a": 1})
    assert not p.isValidPayload and len(cleaned) == 1


@pytest.mark.parametrize("flags,broadcast", [(dict(xtask=True), True), (dict(glob=True), True),
                                             (dict(fw=True), False), (dict(), False)],
                         ids=["application tasks", "global", "framework tasks only", "one receiver"])
def test_header_broadcast_flags(flags, broadcast):
    h = _XMessageHeader(Hdr(**flags))
    assert h.isBroadcastMessage is broadcast
    assert (h.isInternalMessage, h.msgLabel, h.msgCluster, h.msgSender, h.msgReceiver, str(h)) == (
        True, 7, 8, 1, 2, "hdr")


NEUTRAL_HEADER = (False, False, None, None, None, None, "")


def header_answers(h):
    return (h.isInternalMessage, h.isBroadcastMessage, h.msgLabel, h.msgCluster, h.msgSender, h.msgReceiver, str(h))


def stale(h):
    h._h.valid = False


@pytest.mark.parametrize("make,after", [(lambda: _XMessageHeader(None), None), (lambda: _XMessageHeader(object()), None),
                                        (lambda: _XMessageHeader(Hdr(valid=False)), None),
                                        (lambda: _XMessageHeader(Hdr()), stale),
                                        (lambda: _XMessageHeader(Hdr()), lambda h: h._Detach())],
                         ids=["none", "foreign", "invalid", "stale", "detached"])
def test_an_empty_or_stale_header_answers_neutral_values(reports, make, after):
    h = make()
    if after:
        after(h)
    assert isinstance(h, IMessageHeader) and not h._XMessageHeader__isValidHeader
    assert header_answers(h) == NEUTRAL_HEADER and reports.all() == []


def test_a_message_wraps_and_is_detached():
    pld = _XPayload({"a": 1})
    fw = Msg(payload=pld)
    m = _XMessage(fw)
    h = m.msgHeader
    assert isinstance(m, IMessage) and isinstance(h, _XMessageHeader) and m.msgHeader is h
    assert (m.msgUniqueID, m.msgPayload, str(m), m._XMessage__isInvalidMsg) == (42, pld, "msg", False)
    assert _XMessage(Msg()).msgPayload is None
    m._Detach()
    assert (m.msgUniqueID, m.msgHeader, m.msgPayload, str(m), m._XMessage__isInvalidMsg) == (None, None, None, "", True)
    assert header_answers(h) == NEUTRAL_HEADER  # a kept header is detached with its message
    assert fw.isValid and fw.header.isValid and fw.payload is pld  # the framework message is left alone
    m._Detach()


def test_the_gate_factory_makes_the_facade_its_class_makes():
    from _rfwg import gatecore
    fw = Msg(payload=_XPayload({"a": 1}))
    m = gatecore._HMCM(fw)
    assert type(m) is _XMessage and type(m.msgHeader) is _XMessageHeader
    assert (m.msgUniqueID, m.msgPayload, str(m), m.msgHeader.msgLabel) == (42, fw.pld, "msg", 7)
    assert gatecore._HMCM(object())._XMessage__isInvalidMsg
    m._Detach()
    # Refused parts leave the factory's facades empty, as their classes' own calls do.
    bad = gatecore._HMCM(Msg(valid=False))
    assert (bad._XMessage__isInvalidMsg, bad._XMessage__xhh, bad.msgHeader) == (True, None, None)
    fw.hdr.valid = False
    h = gatecore._HMCM(fw)._XMessage__xhh
    assert (h._h, h._XMessageHeader__isValidHeader, h.msgLabel) == (None, False, None)


class SubMessage(_XMessage):
    __slots__ = ("made",)

    def __init__(self, xm_):
        super().__init__(xm_)
        self.made = "sub"


class SubHeader(_XMessageHeader):
    __slots__ = ()


def replaced_init(self, xm_):
    REPLACED.append(xm_)


REPLACED = []


@pytest.mark.parametrize("where", ["subclass in the gate", "init on the class", "header subclass"])
def test_a_facade_class_put_in_place_or_patched_is_called(monkeypatch, where):
    from _rfwg import gatecore, gateletters
    REPLACED.clear()
    fw = Msg()
    if where == "subclass in the gate":
        monkeypatch.setattr(gatecore, "_CXMessage", SubMessage, raising=False)
        m = gatecore._HMCM(fw)
        assert type(m) is SubMessage and m.made == "sub" and m.msgUniqueID == 42
    elif where == "init on the class":
        monkeypatch.setattr(_XMessage, "__init__", replaced_init)
        gatecore._HMCM(fw)
        assert REPLACED == [fw]
    else:
        # The header facade class the message facade was made with is the module's own.
        monkeypatch.setattr(gateletters, "_XMessageHeader", SubHeader)
        assert type(gatecore._HMCM(fw).msgHeader) is _XMessageHeader


def test_a_message_class_swapped_in_its_module_is_made(monkeypatch):
    from _rfwg import gatecore, gateletters
    if "_CXMessage" in vars(gatecore):
        monkeypatch.delattr(gatecore, "_CXMessage")
    monkeypatch.setattr(gateletters, "_XMessage", SubMessage)
    m = gatecore._HMCM(Msg())
    assert type(m) is SubMessage and m.made == "sub"


@pytest.mark.parametrize("module, name", [("gatecore", "_CXMessage"), ("gateletters", "_XMessage")])
def test_the_message_class_follows_its_module_between_messages(monkeypatch, module, name):
    from _rfwg import gatecore, gateletters
    mod = {"gatecore": gatecore, "gateletters": gateletters}[module]
    kinds = []
    for step in ("before", "swapped", "other module changed", "restored"):
        if step == "before" and mod is gateletters and "_CXMessage" in vars(gatecore):
            monkeypatch.delattr(gatecore, "_CXMessage")  # the gate's own reference comes first
        elif step == "swapped":
            monkeypatch.setattr(mod, name, SubMessage, raising=False)
        elif step == "other module changed":
            monkeypatch.setattr(gateletters if mod is gatecore else gatecore, "_unrelated", 1, raising=False)
        elif step == "restored":
            monkeypatch.undo()
        kinds.append(type(gatecore._HMCM(Msg())))
    assert kinds == [_XMessage, SubMessage, SubMessage, _XMessage]


SEEN = []


class OwnAccess:
    """Attribute access of a facade subclass's own: it sees every read and write of a slot."""

    def __setattr__(self, name, value):
        SEEN.append(("set", name))
        super().__setattr__(name, value)

    def __getattribute__(self, name):
        SEEN.append(("get", name))
        return super().__getattribute__(name)


class SlotStandIn:
    """A data descriptor a facade subclass puts where its base has a slot."""

    def __set_name__(self, owner, name):
        self.name = name

    def __get__(self, obj, owner=None):
        if obj is None:
            return self
        SEEN.append(("get", self.name))
        return obj.__dict__[self.name]

    def __set__(self, obj, value):
        SEEN.append(("set", self.name))
        obj.__dict__[self.name] = value


FACADES = {  # facade class, its slot, how one is made, a query reading the slot, its answer
    "message": (_XMessage, "_XMessage__xmsg", lambda c: c(Msg()), lambda o: o.msgUniqueID, 42),
    "header": (_XMessageHeader, "_h", lambda c: c(Hdr()), lambda o: o.msgLabel, 7),
    "payload": (_XPayload, "_XPayload__p", lambda c: c({"a": 1}), lambda o: o.numParameters, 1),
}


@pytest.mark.parametrize("how", ["own attribute access", "descriptor in place of the slot"])
@pytest.mark.parametrize("facade", FACADES, ids=FACADES.keys())
def test_a_facade_subclass_reaching_its_slots_its_own_way_is_asked(facade, how):
    base, slot, make, query, answer = FACADES[facade]
    if how == "own attribute access":
        cls = type("Sub", (OwnAccess, base), {"__slots__": ()})
    else:
        cls = type("Sub", (base,), {slot: SlotStandIn()})
    SEEN.clear()
    obj = make(cls)
    assert query(obj) == answer
    assert ("set", slot) in SEEN and ("get", slot) in SEEN


class SeenSlot:
    """A data descriptor put on a facade class in place of its own slot, over that slot."""

    def __init__(self, own, name):
        self.own, self.name = own, name

    def __get__(self, obj, owner=None):
        if obj is None:
            return self
        SEEN.append(("get", self.name))
        return self.own.__get__(obj, owner)

    def __set__(self, obj, value):
        SEEN.append(("set", self.name))
        self.own.__set__(obj, value)


def _seen_get(self, name):
    SEEN.append(("get", name))
    return object.__getattribute__(self, name)


def _seen_set(self, name, value):
    SEEN.append(("set", name))
    object.__setattr__(self, name, value)


CLASS_PATCHES = {
    "own attribute access": lambda base, slot: {"__getattribute__": _seen_get, "__setattr__": _seen_set},
    "descriptor in place of the slot": lambda base, slot: {slot: SeenSlot(vars(base)[slot], slot)},
}


@pytest.mark.parametrize("how", CLASS_PATCHES, ids=CLASS_PATCHES.keys())
@pytest.mark.parametrize("facade", FACADES, ids=FACADES.keys())
def test_a_facade_class_patched_after_use_reaches_its_slots_as_patched(monkeypatch, facade, how):
    base, slot, make, query, answer = FACADES[facade]
    assert query(make(base)) == answer
    for name, value in CLASS_PATCHES[how](base, slot).items():
        monkeypatch.setattr(base, name, value)
    SEEN.clear()
    obj = make(base)
    assert query(obj) == answer
    assert ("set", slot) in SEEN and ("get", slot) in SEEN
    monkeypatch.undo()
    SEEN.clear()
    assert query(make(base)) == answer and SEEN == []


def test_a_kept_header_stays_detached_while_later_messages_get_their_own():
    """Headers the callback keeps (every other one) and headers it drops, one after another."""
    from _rfwg import gatecore
    kept = []
    for label in range(1, 6):
        fw = Msg()
        fw.hdr.label = label
        m = gatecore._HMCM(fw)
        h = m.msgHeader
        assert h.msgLabel == label and all(h is not k for k in kept)
        assert [k.msgLabel for k in kept] == [None] * len(kept)
        if label % 2:
            kept.append(h)
        del h
        m._Detach()
    assert [k.msgLabel for k in kept] == [None] * 3


def test_a_detach_patched_after_use_is_called(monkeypatch):
    from _rfwg import gatecore
    fw = Msg()
    gatecore._HMCM(fw)._Detach()
    SEEN.clear()
    monkeypatch.setattr(_XMessageHeader, "_h", SeenSlot(vars(_XMessageHeader)["_h"], "_h"))
    m = gatecore._HMCM(fw)
    h = m.msgHeader
    m._Detach()
    assert ("set", "_h") in SEEN and h.msgLabel is None and h._h is None


def counting_init(self):
    REPLACED.append(type(self).__name__)


def counting_code(self):
    # Runs with the interface module's globals: it tells by raising.
    raise LookupError(type(self).__name__)


@pytest.mark.parametrize("iface", [IMessage, IMessageHeader], ids=["message", "header"])
@pytest.mark.parametrize("how", ["init replaced", "code replaced"])
def test_an_interface_initialiser_replaced_is_called(monkeypatch, iface, how):
    from _rfwg import gatecore
    REPLACED.clear()
    made = _XMessage if iface is IMessage else _XMessageHeader
    if how == "init replaced":
        monkeypatch.setattr(iface, "__init__", counting_init)
        assert gatecore._HMCM(Msg()).msgUniqueID == 42 and REPLACED == [made.__name__]
    else:
        monkeypatch.setattr(vars(iface)["__init__"], "__code__", counting_code.__code__)
        with pytest.raises(LookupError, match=made.__name__):
            gatecore._HMCM(Msg())
    monkeypatch.undo()
    REPLACED.clear()
    gatecore._HMCM(Msg())
    assert REPLACED == []


@pytest.mark.parametrize("xm", [None, object(), Msg(valid=False)], ids=["none", "foreign", "invalid"])
def test_an_empty_message(reports, xm):
    m = _XMessage(xm)
    assert (m.msgUniqueID, m.msgHeader, m.msgPayload, str(m), m._XMessage__isInvalidMsg) == (None, None, None, "", True)
    assert m._Detach() is None and reports.all() == []


def test_an_empty_message_while_messaging_is_off(messaging_off):
    assert _XMessage(Msg())._XMessage__isInvalidMsg


def test_queries_racing_a_detach_answer_either_way(fast_switching):
    stop = threading.Event()
    seen, errors = set(), []

    def read(m):
        try:
            while not stop.is_set():
                seen.update([m.msgUniqueID, type(m.msgHeader).__name__, str(m)])
        except Exception as e:  # noqa: BLE001 - what the test looks for
            errors.append(e)

    for _ in range(100):
        m = _XMessage(Msg())
        reader = threading.Thread(target=read, args=(m,))
        reader.start()
        m._Detach()
        stop.set()
        reader.join(20)
        assert not reader.is_alive()
        stop.clear()
    assert errors == [] and seen <= {42, None, "_XMessageHeader", "NoneType", "msg", ""}
