"""The lifecycle monitor's cease lists for the ceasing gate: the wait for the cease records
of the living tasks, which task threads file late, and the lists it answers."""

import threading
import time

import pytest
from monitorkit import CS, S, _LcMonitorImpl, file, monitor

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.logging import journalterms as jt, plainjournalface as pjf
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey as W

WAIT = 30


@pytest.fixture
def lines():
    pjf._SetLineTap(True)
    pjf._TakeLineTap()
    try:
        yield lambda: [t for t, _, _ in pjf._TakeLineTap()]
    finally:
        pjf._SetLineTap(False)


def running(mon, *uids, **kw):
    """Records of running tasks (filed before the coordinated shutdown stops their updates)."""
    return [file(mon, uid, state=S.eRunning, **kw)[1] for uid in uids]


def enabled_by_main(mon):
    """A main task that armed the coordinated shutdown, which is then enabled; answers the main
    task's cease record, whose counter moves with every waiting step of the lists."""
    running(mon, 1, head=True)
    mon._ActivateCsdsByMR(50)
    mon._EnableCoordinatedShutdown()
    return cease(mon, 1)


def cease(mon, uid):
    return mon._CreateCeaseTLB(uid, _Mutex(), False)


def test_no_lists_while_no_coordinated_shutdown_runs():
    mon = monitor().mon
    running(mon, 2)
    cease(mon, 2)
    assert mon._GetCeaseTLBLists(CS.eRFTPrepareCeasing) == (None, None)
    mon._EnableCoordinatedShutdown()
    mon._StopCoordinatedShutdown()
    assert mon._GetCeaseTLBLists(CS.eRFTPrepareCeasing) == (None, None)


@pytest.mark.parametrize("sort", [True, False])
def test_lists_in_one_pass_when_every_cease_record_is_there(lines, sort):
    mon = monitor().mon
    running(mon, 2, 3, 6, 7, 8)
    running(mon, 4, 5, xtask=True)
    file(mon, 9, state=S.eDone)                    # terminated: never waited for
    file(mon, 10, state=S.eRunning)[1].CleanUp()   # cleaned up: never waited for
    main = enabled_by_main(mon)
    fw, xt = [cease(mon, uid) for uid in (2, 3)], [cease(mon, uid) for uid in (4, 5)]
    cease(mon, 6).HopToNextCeaseState()            # another cease state: in no list, no wait
    cease(mon, 7).UpdateCeaseState(True)           # ending cease
    cease(mon, 8).HopToNextCeaseState(True)        # deceased
    got = mon._GetCeaseTLBLists(CS.eRFTPrepareCeasing, bRSorted_=sort)
    expected = fw + [main], xt                     # in table order
    if sort:                                       # the latest record first
        ticks = {id(r.lcCeaseTLB): r.stopWatch.startTimeTicksUS for r in mon._LcMonitorImpl__tt.values() if r.isValid}
        expected = tuple(sorted(lst, key=lambda c: ticks[id(c)], reverse=True) for lst in expected)
    assert got == expected
    # One pass, no waiting step: the main task's cease counter did not move, nothing logged.
    assert main.ceaseAliveCounter == 0 and lines() == []


def test_a_group_without_records_is_none():
    mon = monitor().mon
    running(mon, 4, xtask=True)
    mon._EnableCoordinatedShutdown(False)
    xt = cease(mon, 4)
    assert mon._GetCeaseTLBLists(CS.eRFTPrepareCeasing) == (None, [xt])


def test_task_threads_filing_late_end_the_wait():
    mon = monitor().mon
    late = running(mon, 2, 3, 4)
    main = enabled_by_main(mon)

    def file_late(uid):
        # Not before the wait has taken a step (the main task's cease counter moves with each).
        deadline = time.monotonic() + WAIT
        while main.ceaseAliveCounter < uid and time.monotonic() < deadline:
            time.sleep(0.002)
        cease(mon, uid)

    threads = [threading.Thread(target=file_late, args=(uid,), daemon=True) for uid in (2, 3, 4)]
    for t in threads:
        t.start()
    fw, xt = mon._GetCeaseTLBLists(CS.eRFTPrepareCeasing)
    for t in threads:
        t.join(WAIT)
    assert xt is None and sorted(fw, key=id) == sorted([main] + [r.lcCeaseTLB for r in late], key=id)
    assert 4 <= main.ceaseAliveCounter < 550


@pytest.mark.timeout(60)
def test_a_task_that_never_files_its_cease_record_ends_the_wait_by_time_out(lines):
    mon = monitor().mon
    never, there = running(mon, 2, 3)
    main = enabled_by_main(mon)
    cease(mon, 3)
    assert mon._GetCeaseTLBLists(CS.eRFTPrepareCeasing, bRSorted_=False) == ([there.lcCeaseTLB, main], None)
    # 550 waiting steps of 20 ms (11 s), each moving the main task's cease counter once.
    assert main.ceaseAliveCounter == 550 and never.lcCeaseTLB is None
    warning = _CoreWordingVault.GetText(W.eLogMsg_LcMonitorImpl_TID_003).format(1)
    assert [t for t in lines() if warning in t] != []


@pytest.fixture(params=[False, True], ids=["debug mode", "release mode"])
def mode(request):
    before = jt._LogConfig().isReleaseModeEnabled
    jt._LogConfig(bRelMode_=request.param)
    yield
    jt._LogConfig(bRelMode_=before)


@pytest.mark.parametrize("head", [True, False])
def test_a_wait_driven_by_the_main_runnable_without_a_main_cease_record(lines, mode, head):
    """The time-out is logged in every mode."""
    class Short(_LcMonitorImpl):
        def _GetPerShutdownPhaseTotalWaitTimespanMS(self):
            return 60                              # three waiting steps

    mon = Short(1, None, None)
    running(mon, *([1] if head else []), head=True)
    never = running(mon, 2)[0]
    mon._ActivateCsdsByMR(50)
    mon._EnableCoordinatedShutdown()
    assert mon._GetCeaseTLBLists(CS.eRFTPrepareCeasing) == (None, None) and never.lcCeaseTLB is None
    late = 2 if head else 1                        # the main task waited for as well
    warning = _CoreWordingVault.GetText(W.eLogMsg_LcMonitorImpl_TID_003).format(late)
    assert [t for t in lines() if warning in t] != []


def test_the_last_record_filed_ends_the_step_at_once():
    """A waiting step lasts its span (an hour here) only while nothing changes: the task that
    files the last cease record ends the wait in that step."""
    class Long(_LcMonitorImpl):
        def _GetPerSingleStepWaitTimespanMS(self):
            return 3_600_000

        def _GetPerShutdownPhaseTotalWaitTimespanMS(self):
            return 2 * 3_600_000

    mon = Long(1, None, None)
    late = running(mon, 2)[0]
    main = enabled_by_main(mon)

    def file_late():
        # Once the wait has looked and begun its first step (the main task's counter moved).
        deadline = time.monotonic() + WAIT
        while main.ceaseAliveCounter < 1 and time.monotonic() < deadline:
            time.sleep(0.002)
        cease(mon, 2)

    t = threading.Thread(target=file_late, daemon=True)
    t.start()
    fw, xt = mon._GetCeaseTLBLists(CS.eRFTPrepareCeasing, bRSorted_=False)
    t.join(WAIT)
    assert not t.is_alive() and xt is None and sorted(fw, key=id) == sorted([main, late.lcCeaseTLB], key=id)
    assert main.ceaseAliveCounter == 1
