"""The monitor's clean-up list against a model of its rule, over long mixed runs: a hand-over
files the objects not listed before it (the same object twice in one hand-over twice), ages
the entries listed before it, and each entry that grew too old takes the first entry of its
identity out of the list, the others keeping their order; the objects of those that grew
too old are cleaned up, once per such entry."""

import collections
import random

import pytest
from monitorkit import Task

from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonGC

MAX_AGE = 10


class Model:
    def __init__(self):
        self.rows = []  # [object, age]
        self.cleanups = collections.Counter()

    def add(self, obj):
        self.rows.append([obj, 0])

    def hand_over(self, objs):
        known = {id(o) for o, _ in self.rows}
        before = len(self.rows)
        for o in objs:
            if id(o) not in known:
                self.rows.append([o, 0])
        leaving, aged = collections.Counter(), []
        for row in self.rows[:before]:
            row[1] += 1
            if row[1] > MAX_AGE:
                aged.append(row[0])
                leaving[id(row[0])] += 1
        if leaving:
            kept = []
            for row in self.rows:
                if leaving[id(row[0])] > 0:
                    leaving[id(row[0])] -= 1
                    continue
                kept.append(row)
            self.rows = kept
        for o in aged:
            self.cleanups[id(o)] += 1


@pytest.mark.parametrize("seed", range(4))
def test_the_clean_up_list_follows_its_rule_over_long_mixed_runs(seed):
    rng = random.Random(seed)
    objs = [Task() for _ in range(6)]
    gc, model = _LcMonGC(), Model()
    for _ in range(400):
        if rng.random() < 0.2:
            o = rng.choice(objs)
            assert gc._AddItem(o, []) is not None
            model.add(o)
        else:
            handed = [rng.choice(objs) for _ in range(rng.randrange(4))]
            gc.CleanUpItems(handed)
            model.hand_over(handed)
        assert [(i.item, i.itemAge) for i in gc._LcMonGC__ai] == [tuple(r) for r in model.rows]
        assert {id(o): o.cleanups for o in objs} == {id(o): model.cleanups[id(o)] for o in objs}
