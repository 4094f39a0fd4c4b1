"""The header facade's receiver against the front end's class: a plain integer is a task id
unless the class's metaclass claims integers as its members (then it is read as a member, by
its `value`, which a plain integer lacks), which is asked again whenever the metaclass, its
test or the class changes."""

import enum

import pytest

from _raz.fwssys.fwmsg.msg.lettertopcore import _XMsgHeaderImpl as XH
from msgkit import APP as PEER, FW as ME, MIN


def claiming():
    """A front end class whose metaclass's instance test is a switch (off: the host's own)."""

    class Meta(type(enum.IntEnum)):
        pass

    class Ids(enum.IntEnum, metaclass=Meta):
        DontCare = -30
        MainTask = -25
        Broadcast = -20
        MinUserDefinedID = MIN

    def claim(on):
        if on:
            Meta.__instancecheck__ = lambda cls, obj: isinstance(obj, int) or type.__instancecheck__(cls, obj)
        elif "__instancecheck__" in Meta.__dict__:
            del Meta.__instancecheck__

    return Ids, claim


CLAIMED = AttributeError  # a plain receiver read as a member


def receiver(c=MIN, lb=MIN, r=PEER, s=ME):
    try:
        h = XH(c, lb, r, s)
    except AttributeError:
        return CLAIMED
    return h.receiverID if h.isValid else None


@pytest.mark.parametrize("steps", [
    # (claim on?, receiver held for a plain task id), in order on one class
    [(False, PEER), (True, CLAIMED), (False, PEER)],
    [(True, CLAIMED), (False, PEER), (True, CLAIMED)],
    [(False, PEER), (False, PEER), (True, CLAIMED), (True, CLAIMED)],
])
def test_a_claimed_plain_receiver_follows_the_metaclass_test(tasks, monkeypatch, steps):
    import qyrbelrte.api as api

    Ids, claim = claiming()
    monkeypatch.setattr(api, "EXmsgPredefinedID", Ids)
    try:
        for on, held in steps:
            claim(on)
            assert receiver() == held, (on, held)
    finally:
        claim(False)


def test_another_front_class_is_asked_anew(tasks, monkeypatch):
    """The answer for one class is not another's: a claiming class after a plain one, and the
    runtime's own after both."""
    import qyrbelrte.api as api

    own = api.EXmsgPredefinedID
    plain, _ = claiming()
    claimer, claim = claiming()
    claim(True)
    try:
        for cls, held in [(plain, PEER), (claimer, CLAIMED), (plain, PEER), (own, PEER),
                          (claimer, CLAIMED)]:
            monkeypatch.setattr(api, "EXmsgPredefinedID", cls)
            assert receiver() == held, cls
    finally:
        claim(False)
        monkeypatch.setattr(api, "EXmsgPredefinedID", own)
