"""A payload's clean-up hook replaced after its class's first clean-up is called: the runtime
keeps "the hook is the bound one" per class, and a replacement on the class, on a base or on
the instance must still be seen. In-process through the clean-up of a runtime object found in
a container, and in a fresh interpreter on a relay that forwards what it receives."""

import pytest

from e2erun import run_body
from qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus import _AOCommon
from qyrbelrte._qrte._raz.fwssys.fwmsg.msg.corecargo import _CoreCargo

pytestmark = pytest.mark.timeout(120)


class Cargo(_CoreCargo):
    pass


# Where the hook goes after the first clean-up, and whether the cargo's own clean-up (which
# empties its container) still runs.
PLACES = {
    "on the class": (lambda mp, obj, hook: mp.setattr(Cargo, "_CleanUp", hook), True, False),
    "on the bound base": (lambda mp, obj, hook: mp.setattr(_CoreCargo, "_CleanUp", hook), True, False),
    "on the instance": (lambda mp, obj, hook: setattr(obj, "_CleanUp", hook), True, False),
    "None on the instance": (lambda mp, obj, hook: setattr(obj, "_CleanUp", None), False, False),
    "nowhere": (lambda mp, obj, hook: None, False, True),
}


@pytest.mark.parametrize("place", PLACES.values(), ids=PLACES.keys())
def test_a_hook_put_after_the_first_clean_up_is_called(monkeypatch, place):
    put, called, emptied = place
    first = Cargo({"a": 1})
    held = first.container
    _AOCommon.Delete(first)  # the class's answer is kept from here
    assert first._bCleanedUp and held == {}
    calls = []
    obj = Cargo({"a": 2})
    held = obj.container
    put(monkeypatch, obj, lambda *a: calls.append(a))
    _AOCommon.Delete(obj)
    assert obj._bCleanedUp and bool(calls) is called
    assert (held == {}) is emptied
    monkeypatch.undo()
    again = Cargo({"a": 3})
    held = again.container
    _AOCommon.Delete(again)  # the bound hook once more
    assert held == {} and len(calls) == (1 if called else 0)


# A relay forwards each payload it receives; the bound payload's hook is replaced on its class
# after three messages went through (a second relay task: the hook replaced on the instances
# would need instance dictionaries, which the bound class's objects have not).
RELAY = """
    from qyrbelrte._qrte._raz.fwssys.fwmsg.msg.corecargo import _CoreCargo
    got, calls = [], []
    sink = Task("sink", onMessage=lambda t, m: (got.append(m.msgPayload.GetParameter("n")), CONTINUE)[1])
    sink.Start()
    relay = Task("relay", onMessage=lambda t, m: (t.Send(sink.taskUID, 1, m.msgPayload), CONTINUE)[1])
    relay.Start()
    def body(t):
        for k in range(6):
            if k == 3:
                own = _CoreCargo._CleanUp
                _CoreCargo._CleanUp = lambda self: (calls.append(1), own(self))[1]
            t.Send(relay.taskUID, 1, payload(n=k))
            until(lambda: len(got) == k + 1, "the message's delivery")
        _CoreCargo._CleanUp = own
        return STOP
    tx = Task("tx", run=body); tx.Start(); tx.Join(60.0)
    report(got=got, called=len(calls) > 0)
    request(K.eStopQyrFW); request(K.eJoinQyrFW)
"""


def test_a_hook_put_on_the_payloads_class_after_the_first_messages_is_called():
    run = run_body(RELAY, timeoutS_=90)
    assert run.out == {"got": [0, 1, 2, 3, 4, 5], "called": True}, run.Report()
