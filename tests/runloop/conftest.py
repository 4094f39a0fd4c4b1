"""Fixtures of the run loop tests.

The class-level references that tasks and runnables reach (dispatcher runnable, the
dispatcher that rebuilds queued messages, task manager, lifecycle monitor, shared dummy
record) are reset around every test. `monitor` links a lifecycle monitor to both record
classes; `dispatcher` installs a dispatcher stand-in that is running.
"""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcCeaseTLB, _LcDummyDynamicTLB, _LcDynamicTLB

from loopkit import Dispatcher, Monitor


def _reset():
    _AbsRunnable._AbsRunnable__FwDispRbl = None
    _AbsRunnable._ARBackJournalItem._FwDispInst = None
    _TaskManager._theTMgrImpl = None
    _LcCeaseTLB._SetLcMonitorImpl(None)
    _LcDynamicTLB._SetLcMonitorImpl(None)


@pytest.fixture(autouse=True)
def fresh_class_state():
    _reset()
    yield
    _reset()


@pytest.fixture
def monitor():
    mon = Monitor()
    _LcCeaseTLB._SetLcMonitorImpl(mon)
    _LcDynamicTLB._SetLcMonitorImpl(mon)
    _LcDummyDynamicTLB._CreateDummyTLB()
    yield mon
    _LcDummyDynamicTLB._CleanUpDummyTLB()


@pytest.fixture
def dispatcher():
    disp = Dispatcher()
    _AbsRunnable._AbsRunnable__FwDispRbl = disp
    _AbsRunnable._ARBackJournalItem._FwDispInst = disp
    return disp
