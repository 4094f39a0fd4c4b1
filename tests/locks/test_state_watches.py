"""The watches of task state changes: a change sets the events of the watches still in place
that concern it, whatever the order in which other watches ended before it."""

import random

import pytest

from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as probe

_MANY = [i % 5 + 1 for i in range(200)]
_ODD = list(range(1, 200, 2))
random.Random(7).shuffle(_ODD)


@pytest.mark.parametrize("tasks, leave, changed, expected", [
    ([1, 2, 1, 0, 3], [], 1, [0, 2, 3]),
    ([1, 2, 1, 0, 3], [0], 1, [2, 3]),
    ([1, 2, 1, 0, 3], [4, 0, 2], 3, [3]),
    ([1, 2, 1, 0, 3], [3], 0, [0, 1, 2, 4]),
    ([2] * 8, [7, 6, 5, 4, 3, 2, 1], 2, [0]),
    ([2] * 8, [0, 1, 2, 3, 4, 5, 6], 2, [7]),
    ([1, 2, 3], [1], 2, []),
    (_MANY, _ODD, 2, [i for i in range(0, 200, 2) if _MANY[i] == 2]),
    (_MANY, _ODD, 0, list(range(0, 200, 2))),
])
def test_a_change_sets_the_watches_left_that_concern_it(tasks, leave, changed, expected):
    assert probe.WatchesSetBy(tasks, leave, changed) == expected
