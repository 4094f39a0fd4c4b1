"""The queries on the calling task's current error."""

import pytest

from errlogtools import LT, _FaultJournal, oec
from hubtools import new_task

pytestmark = pytest.mark.timeout(60)


class Connection:
    """An application task's connection: its current error as the public error object. Of
    no runtime class on purpose: the log manager asks it by name."""

    def __init__(self, error="public error", clears=True):
        self._currentError = error
        self.clears = clears

    def _ClearCurrentError(self):
        return self.clears


@pytest.fixture
def world(hub_world):
    hub, proxy = hub_world
    yield hub, proxy
    assert proxy.all_released()


def queries(hub, uid):
    return hub._GetCurrentXTaskError(), hub._ClearCurrentXTaskError(), hub._GetCurrentXTaskErrorEntry(uid)


def test_application_task(world, reports):
    hub, proxy = world
    cur = proxy.run_as(new_task(driving=True, conn=Connection()))
    hub._AddLog(LT.ERR, "current")
    e = cur.taskError.current
    reports.clear()
    assert queries(hub, e.uniqueID) == ("public error", True, e) and oec(reports) == []


@pytest.mark.parametrize("task, expected", [
    (lambda: new_task(driving=False, conn=Connection()), (None, False, "entry")),
    (lambda: new_task(driving=True, conn=None), (None, False, "entry")),
    (lambda: new_task(driving=True, conn=Connection(), cease=True), (None, False, None)),
], ids=["framework task", "no connection", "cease mode"])
def test_tasks_without_an_application_error(task, expected, world, reports):
    hub, proxy = world
    cur = proxy.run_as(task())
    e = _FaultJournal(LT.ERR)
    e._Adapt(uniqueID_=33)
    cur.taskError.current = e
    reports.clear()
    got = queries(hub, e.uniqueID)
    assert got == tuple(e if x == "entry" else x for x in expected) and oec(reports) == []


def test_entry_of_another_error(world, reports):
    hub, proxy = world
    cur = proxy.run_as(new_task())
    reports.clear()
    assert hub._GetCurrentXTaskErrorEntry(5) is None and oec(reports) == ["VFE_00445"]
    hub._AddLog(LT.ERR, "first")
    old = cur.taskError.current
    hub._AddLog(LT.FTL, "newer")
    reports.clear()
    assert hub._GetCurrentXTaskErrorEntry(old.uniqueID) is None and oec(reports) == ["VFE_00446"]


@pytest.mark.parametrize("uid", ["5", None, 2.0, True])
def test_entry_by_what_is_no_unique_id(uid, world, reports):
    hub, proxy = world
    proxy.run_as(new_task())
    reports.clear()
    assert hub._GetCurrentXTaskErrorEntry(uid) is None and reports.all() == [] and proxy.asked == 0


def test_without_data_or_snapshot(world, reports):
    hub, proxy = world
    proxy.run_as(new_task(driving=True, conn=Connection()))
    hub._PcSetVitalBroker(None, True)
    assert queries(hub, 1) == (None, False, None)
    hub.CleanUp()
    reports.clear()
    assert queries(hub, 1) == (None, False, None) and reports.all() == [] and proxy.asked == 0


def test_snapshot_is_ended_when_the_task_fails_the_query(world):
    hub, proxy = world

    class Broken(Connection):
        @property
        def _currentError(self):
            raise RuntimeError("connection broke")

        @_currentError.setter
        def _currentError(self, _):
            pass

    proxy.run_as(new_task(driving=True, conn=Broken()))
    with pytest.raises(RuntimeError):
        hub._GetCurrentXTaskError()
