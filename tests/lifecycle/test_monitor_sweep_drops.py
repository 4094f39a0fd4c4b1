"""The monitor's sweep after many tasks ended between two sweeps: the records it keeps, in
filing order and found by id, the ones it drops, the counts and the clean-up list; a task
that ends while a sweep walks; and a stale record gone by the next sweep however it went
stale, after sweeps that found nothing to do."""

import pytest
from monitorkit import Card, S, Task, _TlbSummary, badge, file, monitor

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex

N = 12

# Which of the records 1..N are cleaned up (dropped) and which ended (handed over) before
# the sweep; the others run. Record 1 is the main task's in every case but "all".
PATTERNS = {
    "none": (set(), set()),
    "the first after the main one": ({2}, set()),
    "the last": ({N}, {N - 1}),
    "all": (set(range(1, N + 1)), set()),
    "a run in the middle": (set(range(4, 9)), {9, 10}),
    "every other": (set(range(2, N + 1, 2)), {3, 7}),
    "first and last": ({1, N}, {2}),
}


def drop(rec, uid):
    # Two ways a record turns stale: its own clean-up, or its dynamic record marked cleaned up.
    if uid % 3 == 0:
        rec.lcDynamicTLB._UpdateDynTLB(bCleanedUp_=True)
    else:
        rec.CleanUp()


@pytest.mark.parametrize("pattern", PATTERNS)
def test_many_tasks_ended_between_two_sweeps(pattern):
    gone, ended = PATTERNS[pattern]
    mon = monitor().mon
    tasks, recs = {}, {}
    for uid in range(1, N + 1):
        tasks[uid], recs[uid] = file(mon, uid, head=uid == 1, xtask=True, state=S.eRunning)
    s = _TlbSummary()
    mon._Update(s)
    for uid in ended:
        recs[uid].lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone)
    for uid in gone:
        drop(recs[uid], uid)
    mon._Update(s)
    kept = [uid for uid in range(1, N + 1) if uid not in gone]
    running = [uid for uid in kept if uid != 1 and uid not in ended]
    assert list(mon._LcMonitorImpl__tt) == kept
    assert (s.numTasks, s.numXTasks, s.numRunningTasks, s.numRunningXTasks) == (len(running),) * 4
    assert [i.item for i in mon._LcMonitorImpl__gc._LcMonGC__ai] == [tasks[uid] for uid in sorted(ended)]
    assert all(not recs[uid].isValid for uid in gone) and all(recs[uid].isValid for uid in kept)
    # The kept records are the ones filed for their ids; a dropped id has none.
    assert all(mon._CreateTLB(Task(), recs[uid].lcStaticTLB.jobEmblem, recs[uid].lcStaticTLB.xCard, True)
               is recs[uid] for uid in kept)
    md = _Mutex()
    assert [mon._CreateCeaseTLB(uid, md, False) is None for uid in range(1, N + 1)] == \
        [uid in gone for uid in range(1, N + 1)]
    # A dropped id files a new record at the end.
    _, again = file(mon, 2, xtask=True)
    assert list(mon._LcMonitorImpl__tt) == kept + ([2] if 2 in gone else [])
    assert again.isValid and (again is recs[2]) == (2 not in gone)


class EndingTask(Task):
    """A task object whose validity, asked by the sweep's hand-over, ends another task."""

    def __init__(self):
        super().__init__()
        self.victim = None

    @property
    def isValid(self):
        if self.victim is not None:
            victim, self.victim = self.victim, None
            victim.CleanUp()
        return self.valid


@pytest.mark.parametrize("where", ["walked before", "walked after"])
def test_a_task_that_ends_while_the_sweep_walks(where):
    mon = monitor().mon
    recs = {}
    if where == "walked before":
        _, recs[2] = file(mon, 2, state=S.eRunning)
    asker = EndingTask()
    mon._CreateTLB(asker, badge(3), Card(), True).lcDynamicTLB._UpdateDynTLB(tskState_=S.eDone)
    if where == "walked after":
        _, recs[2] = file(mon, 2, state=S.eRunning)
    _, other = file(mon, 4, state=S.eRunning)
    asker.victim = recs[2]
    s = _TlbSummary()
    mon._Update(s)
    order = list(mon._LcMonitorImpl__tt)
    # Walked before its end: counted and kept by this sweep; walked after: dropped now.
    assert order == ([2, 3, 4] if where == "walked before" else [3, 4])
    assert s.numTasks == (2 if where == "walked before" else 1)
    mon._Update(s)
    assert list(mon._LcMonitorImpl__tt) == [3, 4] and s.numTasks == 1 and other.isValid
    assert [i.item for i in mon._LcMonitorImpl__gc._LcMonGC__ai] == [asker]


STALE = {
    "its record cleaned up": lambda rec: rec.CleanUp(),
    "its dynamic record marked cleaned up": lambda rec: rec.lcDynamicTLB._UpdateDynTLB(bCleanedUp_=True),
    "its dynamic record cleaned up": lambda rec: rec.lcDynamicTLB.CleanUp(),
}


@pytest.mark.parametrize("how", STALE)
def test_a_stale_record_is_gone_by_the_next_sweep(how):
    mon = monitor().mon
    file(mon, 1, head=True, state=S.eRunning)
    _, rec = file(mon, 2, state=S.eRunning)
    file(mon, 3, state=S.eRunning)
    s = _TlbSummary()
    for _ in range(4):                                  # nothing changes: sweeps with nothing to do
        mon._Update(s)
    assert s.unchangedCounter == 3
    STALE[how](rec)
    mon._Update(s)
    assert list(mon._LcMonitorImpl__tt) == [1, 3] and s.numTasks == 1 and s.unchangedCounter == 0
