"""The lifecycle monitor's parts: its state flags with their predicates and compact names,
the sweep summary's merge, and the clean-up list that ages handed-over objects out."""

import pytest
from monitorkit import F, Task, _LcMonitorImpl, _TlbSummary

from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonGC, _LcMonGCItem
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseGateFlag

PREDICATES = ["_IsCsdsIdle", "_IsCsdsByMR", "_IsCsdsEnabled", "_IsCsdsRunning", "_IsCsdsGatePreShutdown",
              "_IsCsdsGateShutdown"]


@pytest.mark.parametrize("mask,true", [
    (F.ebfIdle, {"_IsCsdsIdle"}),
    (F.ebfCeasingGate, set()),
    (F.ebfCoordSDMode | F.ebfCoordSDRunning, {"_IsCsdsEnabled", "_IsCsdsRunning"}),
    (F.ebfCoordSDByMR | F.ebfPreShutdownGate, {"_IsCsdsByMR", "_IsCsdsGatePreShutdown"}),
    (F.ebfShutdownGate, {"_IsCsdsGateShutdown"}),
])
def test_flag_predicates(mask, true):
    assert {p for p in PREDICATES if getattr(F, p)(mask)} == true
    # A test of the zero flag is never true, idle mask included.
    assert not F.IsLcMonBitFlagSet(mask, F.ebfIdle)
    assert all(F.IsLcMonBitFlagSet(mask, f) == bool(mask & f) for f in F if f)


def test_flag_mask_operations_and_names(reports):
    m = F.AddLcMonBitFlag(F.ebfIdle, F.ebfCoordSDByMR)
    assert m is F.ebfCoordSDByMR and F.AddLcMonBitFlag(m, F.ebfCoordSDByMR) == m
    assert F.RemoveLcMonBitFlag(m, F.ebfShutdownGate) == m and F._IsCsdsIdle(F.RemoveLcMonBitFlag(m, m))
    assert [f.compactName for f in F.__members__.values()] == [
        "Idle", "CoordSDByMR", "CoordSDMode", "CoordSDRunning", "CeasingGate", "PreShutdownGate", "ShutdownGate"]
    assert F._IsCsdsIdle(0) and not F._IsCsdsIdle(8)
    # A flag of another enumeration is refused by the mask operations.
    assert F.AddLcMonBitFlag(F.ebfIdle, _ELcCeaseGateFlag.ebfCeasingGate) is None
    assert reports.codes() == ["FE_00425"]
    assert _LcMonitorImpl._ELcMonStateFlag is F and F.__qualname__ == "_LcMonitorImpl._ELcMonStateFlag"


def summary(*counts):
    s = _TlbSummary()
    s.numTasks, s.numXTasks, s.numRunningTasks, s.numRunningXTasks = counts
    return s


def test_summary_counts_and_merges():
    s = _TlbSummary()
    assert (s.numTasks, s.numCoreJobs, s.numRunningCoreJobs, s.unchangedCounter, s.lifeSignAlarmReport) == \
        (0, 0, 0, 0, None)
    s._Update(_TlbSummary())                                   # same counts: counted unchanged
    assert s.unchangedCounter == 1
    s.lifeSignAlarmReport = "kept"
    for n in range(2, 5):
        s._Update(summary(0, 0, 0, 0))
        assert s.unchangedCounter == n
    s._Update(summary(5, 2, 4, 1))                             # new counts: copied, counter 0
    assert (s.numTasks, s.numXTasks, s.numRunningTasks, s.numRunningXTasks, s.unchangedCounter) == (5, 2, 4, 1, 0)
    assert (s.numCoreJobs, s.numRunningCoreJobs, s.lifeSignAlarmReport) == (3, 3, "kept")
    s._Update(summary(5, 2, 4, 0))                             # one count differs
    assert (s.numRunningXTasks, s.unchangedCounter) == (0, 0)
    s._Update(s)
    assert s.unchangedCounter == 1


@pytest.mark.parametrize("other,equal", [
    (summary(1, 2, 3, 4), True), (summary(1, 2, 3, 5), False), (summary(9, 2, 3, 4), False)])
def test_summary_equality_ignores_report_and_counter(other, equal):
    s = summary(1, 2, 3, 4)
    s.lifeSignAlarmReport = "x"
    other._Update(other)
    assert (s == other, s != other) == (equal, not equal)
    assert s != "no summary"


def test_an_object_handed_over_in_twelve_calls_is_cleaned_up_once_in_the_twelfth():
    gc, task, other = _LcMonGC(), Task(), Task()
    for call in range(1, 12):
        gc.CleanUpItems([task] if call % 2 else [task, other])
        assert task.cleanups == 0
    assert [i.itemAge for i in gc._LcMonGC__ai][0] == 10
    gc.CleanUpItems([task])
    assert task.cleanups == 1 and task not in [i.item for i in gc._LcMonGC__ai]
    gc.CleanUpItems([])                                        # ages the rest only
    assert task.cleanups == 1
    gc.CleanUpItems([task])                                    # forgotten: a new entry
    assert [(i.item, i.itemAge) for i in gc._LcMonGC__ai][-1] == (task, 0)


def test_clean_up_list_entries():
    gc, a, b = _LcMonGC(), Task(), Task()
    assert gc._AddItem(a, [id(a)]) is None and gc._LcMonGC__ai == []
    first, second = gc._AddItem(a, []), gc._AddItem(a, [])
    assert first == second and first == _LcMonGCItem(a) and first != _LcMonGCItem(b)
    first.IncAge()
    assert (first.itemID, first.itemAge, second.itemAge, first.item) == (id(a), 1, 0, a)
    assert _LcMonGC._LcMonGC__MAX_ITEM_AGE == 10
    gc.CleanUp()
    gc.CleanUp()
    gc.CleanUpItems([a, b])
    assert gc._LcMonGC__ai is None and a.cleanups == b.cleanups == 0 and gc._AddItem(b, []) is None
