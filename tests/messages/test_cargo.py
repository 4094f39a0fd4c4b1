"""The payload container: containers accepted and refused, look-ups, stores and merges,
detaching, the byte form and the clean-up with the marshalling switch on and off; the
payload facade's least form over it."""

import pickle

import pytest

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsSlotsObject, _ProtAbsSlotsObject
from _raz.fwssys.fwmsg.msg.corecargo import _CoreCargo as C
from _rfwg.gateletters import _XPayload
from msgkit import text
from qyrbelrte.api import IPayload, IXPayload


class Params(dict):
    pass


def test_class_bases_and_fixed_fields():
    assert C.__bases__ == (_AbsSlotsObject, IPayload) and isinstance(C(), IPayload)
    assert not hasattr(C(), "__dict__")
    assert C.CustomSerializePayload(C()) is None and C.CustomDeserializePayload(b"x") is None


# a new container -> number of parameters
CONTAINERS = {
    "none": (lambda: None, 0),
    "empty dict": (dict, 0),
    "dict": (lambda: {"a": 1, "b": None}, 2),
    "dict subclass": (lambda: Params(a=1), 1),
}


@pytest.mark.parametrize("make,n", CONTAINERS.values(), ids=CONTAINERS.keys())
@pytest.mark.parametrize("shallow", [True, False], ids=["copy", "own"])
def test_accepted_containers(reports, make, n, shallow):
    cont = make()
    p = C(cont, bShallowCopy_=shallow)
    assert (p.isValidPayload, p.numParameters, p.isMarshalingRequired, p.isCustomMarshalingRequired) == (
        True, n, True, False)
    assert isinstance(p.container, dict) and reports.all() == []
    if cont is None:
        return
    assert (p.container is cont) is (not shallow)
    cont["later"] = 1
    p.AddParameter("mine", 2)
    assert ("later" in p.container, "mine" in cont) == (not shallow, not shallow)


@pytest.mark.parametrize("cont", [[1], 5, "text", (1,)], ids=["list", "number", "text", "tuple"])
def test_refused_containers(reports, cont):
    p = C(cont_=cont)
    assert reports.all() == [("journalface", "_LogErrorEC", "UE_00136",
                              text("eLogMsg_Payload_TID_001", type(cont).__name__))]
    assert (p.isValidPayload, p.numParameters, p.isMarshalingRequired, p._bCleanedUp) == (False, 0, None, True)
    assert not p.AddParameter("a", 1) and not p.UpdateContainer({"a": 1}) and p.GetParameter("a") is None
    assert not p.IsIncludingParameter("a") and p.DetachContainer() is None
    with pytest.raises(KeyError):
        p.GetParameterRaiseException("a")


def test_skip_serdes_turns_marshalling_off():
    assert C(bSkipSerDes_=True).isMarshalingRequired is False and C(bSkipSerDes_=0).isMarshalingRequired is True


def test_look_ups():
    p = C({"a": 1, "n": None})
    assert (p.GetParameter("a"), p.GetParameterRaiseException("a"), p.GetParameter("x")) == (1, 1, None)
    # A key stored with none is present, yet a look-up that raises takes it as missing.
    assert p.IsIncludingParameter("n") and p.GetParameter("n") is None
    for key in ("n", "x"):
        with pytest.raises(KeyError) as xi:
            p.GetParameterRaiseException(key)
        assert xi.value.args == (text("eLogMsg_Payload_TID_002", key),)
    assert p._CoreCargo__GetParameter("a", bRaiseExceptionOnKeyNotFound_=True) == 1


def test_stores():
    p = C({"n": None})
    assert not p.AddParameterNoOverwrite("n", 1) and p.GetParameter("n") is None
    assert p.AddParameterNoOverwrite("a", 1) and p.AddParameter("n", 2) and p.container == {"n": 2, "a": 1}
    assert p._CoreCargo__AddParameter("a", 3, bOverwrite_=False) is False and p.GetParameter("a") == 1


@pytest.mark.parametrize("given", [{}, None, [("a", 1)]], ids=["empty", "none", "list"])
def test_merge_refused(given):
    p = C({"a": 1})
    assert not p.UpdateContainer(given) and not p.UpdateContainerNoOverwrite(given) and p.container == {"a": 1}


def test_merge_all_or_nothing():
    p = C({"a": 1})
    given = {"x": 1, "a": 2, "y": 3}
    assert not p.UpdateContainerNoOverwrite(given) and p.container == {"a": 1}
    assert p.UpdateContainerNoOverwrite({"x": 1, "y": 2}, bShallowCopy_=False) and p.container == {"a": 1, "x": 1,
                                                                                                      "y": 2}
    assert p.UpdateContainer(given) and p.container == {"a": 2, "x": 1, "y": 3}
    assert given == {"x": 1, "a": 2, "y": 3}


def test_detach_hands_out_the_live_dictionary():
    p = C({"a": 1}, bSkipSerDes_=True)
    d = p.container
    assert p.DetachContainer() is d and not p.isValidPayload and p.isMarshalingRequired is False
    assert p.DetachContainer() is None and p.numParameters == 0
    p.CleanUp()
    assert d == {"a": 1}


class Owned(_ProtAbsSlotsObject):
    def __init__(self):
        super().__init__(7)
        self.cleaned = 0

    def _CleanUpByOwnerRequest(self):
        self.cleaned += 1


@pytest.mark.parametrize("marshal", [True, False], ids=["switch on", "switch off"])
def test_clean_up(marshal):
    plain, owned, other = _Mutex(), Owned(), object()
    d = {"m": plain, "o": owned, "x": other}
    p = C(d, bShallowCopy_=False, bSkipSerDes_=not marshal)
    p.CleanUp()
    assert (p.isValidPayload, p.isMarshalingRequired, p.numParameters) == (False, None, 0)
    assert (plain._bCleanedUp, owned.cleaned, d == {}) == (marshal, int(marshal), marshal)
    p.CleanUp()
    assert owned.cleaned == int(marshal)


def test_pickling_keeps_container_and_switch():
    p = C({"a": [1]}, bSkipSerDes_=True)
    back = pickle.loads(pickle.dumps(p, pickle.HIGHEST_PROTOCOL))
    assert type(back) is C and back.container == {"a": [1]} and back.isMarshalingRequired is False
    p.CleanUp()
    gone = pickle.loads(pickle.dumps(p))
    assert gone._bCleanedUp and not gone.isValidPayload


# ---- the payload facade ------------------------------------------------------------------

def test_payload_facade(reports):
    given = {"a": 1}
    x = _XPayload(given, bSkipSerDes_=True)
    assert isinstance(x, IXPayload) and isinstance(x, IPayload)
    assert (x.isValidPayload, x.numParameters, x.isMarshalingRequired) == (True, 1, False)
    d = x.DetachContainer()
    assert d == given and d is not given and x.DetachContainer() is None
    assert (x.isValidPayload, x.numParameters, x.isMarshalingRequired) == (False, 0, False)
    bad = _XPayload([1])
    assert not bad.isValidPayload and [r[2] for r in reports.all()] == ["UE_00136"]
    assert pickle.loads(pickle.dumps(_XPayload({"k": 2}))).numParameters == 1


def test_payload_facade_without_messaging(messaging_off, reports):
    x = _XPayload({"a": 1})
    assert not x.isValidPayload and x.DetachContainer() is None and reports.all() == []
