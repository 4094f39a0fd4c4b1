"""The message facades of a run of application messages: the run loop makes the facade of a
later message from one that it detached and nothing else holds. Each callback still sees a
facade of its own message, attached; a facade the callback kept stays detached and is never
handed out again; a replaced `_Detach` is called for every message."""

import pytest

from loopkit import ES, RUN, XMSG, Rbl, make_task, push, run

from qyrbelrte.api import IMessage


def facade_state(msg):
    return (isinstance(msg, IMessage), msg.msgUniqueID, msg._XMessage__isInvalidMsg, msg.msgHeader.msgLabel)


@pytest.mark.parametrize("keep", [
    (),                    # every facade dropped by the callback
    (1, 2, 3, 4, 5, 6),    # every facade kept
    (1, 3, 5),             # kept and dropped in turn
    (6,),                  # only the last kept
])
@pytest.mark.parametrize("replaced", [False, True], ids=["own detach", "replaced detach"])
def test_each_callback_sees_its_own_facade_and_kept_ones_stay_detached(dispatcher, monkeypatch, keep, replaced):
    from _rfwg import gateletters
    uids = (1, 2, 3, 4, 5, 6)
    seen, kept, detaches = [], [], []

    def take(r, msg, cb):
        r.calls.clear()  # the kit's record of calls would hold every facade
        seen.append((facade_state(msg), any(msg is k for _, k in kept)))
        if msg.msgUniqueID in keep:
            kept.append((msg.msgUniqueID, msg))
        return True

    if replaced:
        own = gateletters._XMessage._Detach
        monkeypatch.setattr(gateletters._XMessage, "_Detach", lambda self: (detaches.append(1), own(self))[1])
    rbl = Rbl(RUN, XMSG)()
    rbl.answers[XMSG] = take
    task = make_task(rbl)
    push(rbl, dispatcher, *uids, api=True)
    assert run(task) == ES.eDone
    assert seen == [((True, uid, False, None), False) for uid in uids]
    assert [uid for uid, _ in kept] == [uid for uid in uids if uid in keep]
    assert all(k._XMessage__isInvalidMsg and k.msgHeader is None and k.msgUniqueID is None for _, k in kept)
    assert len(detaches) == (len(uids) if replaced else 0)


# the interface whose initialiser the callback of the second message replaces
REPLACED_INITS = {"the message interface": ("IMessage", "_XMessage"),
                  "the header interface": ("IMessageHeader", "_XMessageHeader")}


@pytest.mark.parametrize("face,made", REPLACED_INITS.values(), ids=REPLACED_INITS.keys())
def test_an_initialiser_replaced_between_messages_runs_for_every_later_facade(dispatcher, monkeypatch, face, made):
    from qyrbelrte import api
    iface = getattr(api, face)
    inits, seen = [], []

    def take(r, msg, cb):
        r.calls.clear()
        seen.append(facade_state(msg))
        if msg.msgUniqueID == 2:
            monkeypatch.setattr(iface, "__init__", lambda self, *a, **k: inits.append(type(self).__name__))
        return True

    rbl = Rbl(RUN, XMSG)()
    rbl.answers[XMSG] = take
    task = make_task(rbl)
    push(rbl, dispatcher, 1, 2, 3, 4, 5, 6, api=True)
    assert run(task) == ES.eDone
    assert seen == [(True, uid, False, None) for uid in (1, 2, 3, 4, 5, 6)]
    assert inits == [made] * 4
