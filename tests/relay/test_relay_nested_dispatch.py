"""A dispatch nested in another on the same thread (a receiver's own push dispatches): each
keeps its own list of targets."""

import pytest

from relaykit import PR, RCV, Receiver, message, queued


class Forwarding(Receiver):
    """A receiver whose push first dispatches a message of its own to `to`."""

    def _PushMessage(self, *args, **kwargs):
        if self.to is not None:
            to, self.to = self.to, None
            self.forwarded = message(to)
            assert self.disp._DispatchMessage(self.forwarded) is True
        return super()._PushMessage(*args, **kwargs)

    to = forwarded = None


# (receiver of the nested dispatch: one the outer dispatch has served / has still to serve)
NESTED = {"to a receiver already served": RCV, "to a receiver still to serve": RCV + 2}


@pytest.mark.parametrize("to", NESTED.values(), ids=NESTED.keys())
def test_a_nested_dispatch_leaves_the_outer_targets_as_they_were(rcv, to):
    r1, fwd, r3 = rcv.add(RCV), rcv.add(RCV + 1, cls=Forwarding), rcv.add(RCV + 2)
    fwd.disp, fwd.to = rcv.disp, to
    outer = message(PR.ePGlobalBroadcast)
    assert rcv.disp._DispatchMessage(outer) is True
    got = {r: [e._msgUID for e in queued(r)] for r in (r1, fwd, r3)}
    nested = fwd.forwarded.uniqueID
    assert got[fwd] == [outer.uniqueID]
    # The nested message comes first where the outer one had not yet been pushed.
    assert got[rcv.by[to]] == ([outer.uniqueID, nested] if to == RCV else [nested, outer.uniqueID])
    assert got[r1 if to != RCV else r3] == [outer.uniqueID]
    # The next dispatches on the thread find the kept list empty: each its own targets.
    for uid in (RCV, RCV + 2):
        assert rcv.disp._DispatchMessage(message(uid)) is True
    assert [len(queued(r)) for r in (r1, fwd, r3)] == [1, 0, 1]
