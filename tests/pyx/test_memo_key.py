"""The longer key of a kept answer: up to its parts, the objects of its held parts compared by
identity and held while the answer is kept."""

import gc
import weakref

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types import _pyxprobe as probe


class Obj:
    pass


@pytest.fixture(autouse=True)
def _dropped():
    probe.MemoDrop()
    yield
    probe.MemoDrop()


def big(n):
    return int(str(n))  # a new object each time, equal to the others


A, B = Obj(), Obj()
N1, N2 = big(10**20), big(10**20)

# Kept under (counts, held), then asked under (counts, held): the answer or none.
CASES = [
    pytest.param([1, 2], [A], [1, 2], [A], 7, id="the same parts"),
    pytest.param(list(range(9)), [], list(range(9)), [], 7, id="all 10 parts (the run and 9)"),
    pytest.param(list(range(6)), [A, B, N1], list(range(6)), [A, B, N1], 7, id="10 parts, 3 held"),
    pytest.param([1, 2], [A], [1, 3], [A], None, id="a count differs"),
    pytest.param([1, 2], [A], [1, 2], [B], None, id="another object"),
    pytest.param([1], [N1], [1], [N2], None, id="an equal object that is another"),
    pytest.param([1], [A, B], [1], [B, A], None, id="the same objects in another order"),
    pytest.param([1, 2], [A], [1, 2, 0], [A], None, id="a part more"),
    pytest.param([5], [A], [], [A, 5], None, id="a count in a held part's place"),
    pytest.param(list(range(10)), [], list(range(10)), [], None, id="past its parts: never kept"),
    pytest.param([1], [A, B, N1, N2], [1], [A, B, N1, N2], None, id="past its held parts: never kept"),
]


@pytest.mark.parametrize("kept_counts, kept_held, counts, held, answer", CASES)
def test_a_kept_answer_stands_under_its_very_key(kept_counts, kept_held, counts, held, answer):
    probe.MemoKeep(kept_counts, kept_held, 7)
    assert probe.MemoFind(counts, held, 7) == answer


def test_a_held_object_lives_while_its_answer_is_kept():
    o = Obj()
    w = weakref.ref(o)
    probe.MemoKeep([1], [o], 3)
    del o
    gc.collect()
    assert w() is not None
    assert probe.MemoFind([1], [w()], 3) == 3
    # Kept again under another object: the first is let go.
    probe.MemoKeep([1], [A], 4)
    gc.collect()
    assert w() is None
    assert probe.MemoFind([1], [A], 4) == 4
    # Dropped: nothing is held.
    o = Obj()
    w = weakref.ref(o)
    probe.MemoKeep([2], [o], 5)
    del o
    probe.MemoDrop()
    gc.collect()
    assert w() is None
