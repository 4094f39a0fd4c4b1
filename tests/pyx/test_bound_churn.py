"""Bound objects made and freed in an interleaved order, more of them than the registry keeps
nodes for: each live object is registered under each of its addresses exactly once (also
under a C++ base's), a freed one under none, and an object shown by reference is the one
held, whichever entries came and went before."""

import random

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types import _pyxprobe as probe


class PyBoth(probe.CastBoth):
    pass


class LeftSide(probe.CastLeft, probe.CastSide):
    """Several bound bases: pybind11's own layout and registration."""

    def __init__(self):
        probe.CastLeft.__init__(self)
        probe.CastSide.__init__(self)


# (class, entries in the registry)
KINDS = [(probe.CastRoot, 1), (probe.CastLeft, 1), (probe.CastBoth, 2), (PyBoth, 2), (LeftSide, 2)]


def _check(live):
    for obj, entries, at in live:
        assert sorted(probe.RegisteredAt(obj)) == at and len(at) == entries


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_interleaved_makes_and_frees_keep_one_entry_per_address(seed):
    rng = random.Random(seed)
    live = []
    for step in range(600):
        # Runs of frees longer than the kept nodes, then runs of makes.
        making = (step // 150) % 2 == 0 or not live
        if making or rng.random() < 0.3:
            cls, entries = rng.choice(KINDS)
            obj = cls()
            live.append((obj, entries, sorted(probe.RegisteredAt(obj))))
        else:
            obj, _, at = live.pop(rng.randrange(len(live)))
            del obj
            assert not probe.RegistryHas(at)
        if step % 50 == 0:
            _check(live)
            held, same = probe.CastOut("ref")
            assert same and probe.CastOut("ref")[0] is held
            del held
    _check(live)
    while live:
        obj, _, at = live.pop()
        del obj
        assert not probe.RegistryHas(at)
