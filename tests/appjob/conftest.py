"""Fixtures of the application task tests: fresh task ids, the main-task mark and slot
cleared, and afterwards the access point emptied, the connections' proxy provider removed and
any task manager de-injected. `connector` publishes an API connector; `proxy` is a lifecycle
proxy in normal mode whose task manager (`proxy.tm`) records requests; `jr` is a real task
manager injected with such a proxy, the provider the connections adopt it from."""

import threading

import pytest

import qyrbelrte  # noqa: F401
from jobreset import fresh_task_ids, reset_task_ids
from appjobkit import KEY, Connector, Proxy, TaskManager

from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster, _TaskManager
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP
from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink


def _forget_main_task():
    _AppJob._AppJob__sgltnID = None
    _CoreCommons._SetMainXTask(None)


@pytest.fixture(autouse=True)
def fresh(reports):
    fresh_task_ids()
    _forget_main_task()
    reports.clear()
    yield
    _CoreGateLinkAP._DepInjection(_EDepInjCmd.eDeInject)
    _AppJobLink._SetPRFC(KEY, None)
    if _JobRoster() is not None:
        _JobRosterCore._ClsDepInjection(_EDepInjCmd.eDeInject)
    _TaskManager._theTMgrImpl = None
    _forget_main_task()
    reset_task_ids()


@pytest.fixture
def connector():
    c = Connector()
    _CoreGateLinkAP._APSetCoreGateLink(c, threading.RLock())
    return c


@pytest.fixture
def proxy():
    px = Proxy()
    px.tm = TaskManager()
    return px


@pytest.fixture
def jr(connector, reports):
    assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
    tm = _JobRoster()
    px = Proxy()
    px.tm = tm
    assert tm._InjectVitalBroker(px)
    assert _AppJobLink._SetPRFC(KEY, _JobRosterCore)
    reports.clear()
    return tm
