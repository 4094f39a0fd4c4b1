"""Fixtures of the framework service tests.

Around every test: fresh task ids, the main task's cycle injected as the IPC deputy does,
no service table, and afterwards no instance of a service class with one instance per
process and no task manager. `table(*ids)` defines the service table; `jr` is a task
manager injected as the deputy does, with a lifecycle proxy in normal mode.
"""

import pytest

import qyrbelrte  # noqa: F401
from fwskit import Proxy, T
from jobreset import fresh_task_ids, reset_task_ids

from _raz.fwssys.fwcore.ipc.fws.coreforkroster import _CoreForkRoster
from _raz.fwssys.fwcore.ipc.fws.corejournalrelay import _CoreJournalRelay
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster, _TaskManager
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd


def _singletons():
    for cls in (_CoreForkRoster, _CoreJournalRelay):
        inst = cls._GetInstance()
        if inst is not None:
            inst.CleanUp()


@pytest.fixture(autouse=True)
def fresh(reports):
    fresh_task_ids()
    _JobTimeSheet._ClsDepInjection(_EDepInjCmd.eDeInject, None)
    assert _JobTimeSheet._ClsDepInjection(_EDepInjCmd.eInject, 50)
    T._CleanUpTable()
    reports.clear()
    yield
    _singletons()
    T._CleanUpTable()
    if _JobRoster() is not None:
        _JobRosterCore._ClsDepInjection(_EDepInjCmd.eDeInject)
    _TaskManager._theTMgrImpl = None
    _JobTimeSheet._ClsDepInjection(_EDepInjCmd.eDeInject, None)
    reset_task_ids()


@pytest.fixture
def mp_off():
    """The multiprocessing subsystem switched off through the runtime configuration policy."""
    from _raz.fwssys.assys.corecommons import _CoreCommons
    from _rfwa.coreenvsetup import _CoreEnvSetup
    from qyrbelrte.api import ERtePolicyID

    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreEnvSetup._ConfigureRtePolicy([ERtePolicyID.eDisableSubSystemMultiProcessing])
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
    yield
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)


@pytest.fixture
def table():
    def define(*ids):
        T._CleanUpTable()
        T._InitTable(list(ids))
    return define


@pytest.fixture
def proxy():
    return Proxy()


@pytest.fixture
def jr(proxy, reports):
    assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
    tm = _JobRoster()
    proxy.tmgr = tm
    assert tm._InjectVitalBroker(proxy)
    reports.clear()
    return tm
