"""Fixtures of the task manager tests: fresh task ids with the start-up record of this
thread, and a task manager injected as the deputy does, with a lifecycle proxy in normal
mode; both are removed afterwards."""

import pytest

import qyrbelrte  # noqa: F401
from jobreset import fresh_task_ids, reset_task_ids
from rosterkit import Proxy

from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster, _TaskManager
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd


@pytest.fixture(autouse=True)
def fresh(reports):
    fresh_task_ids()
    reports.clear()
    yield
    if _JobRoster() is not None:
        _JobRosterCore._ClsDepInjection(_EDepInjCmd.eDeInject)
    _TaskManager._theTMgrImpl = None
    reset_task_ids()


@pytest.fixture
def bare(reports):
    """An injected task manager without a lifecycle proxy."""
    assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
    reports.clear()
    return _JobRoster()


@pytest.fixture
def proxy():
    return Proxy()


@pytest.fixture
def jr(bare, proxy):
    """An injected task manager with its lifecycle proxy in normal mode."""
    proxy.tmgr = bare
    assert bare._InjectVitalBroker(proxy)
    return bare
