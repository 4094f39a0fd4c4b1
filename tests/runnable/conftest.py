"""Fixtures of the runnable tests.

`messaging_off` switches the messaging subsystem off through the runtime configuration
policy (and back on afterwards); `tmgr` installs a recording task manager; the class-level
dispatcher references and the task manager slot are reset around every test.
"""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _rfwa.coreenvsetup import _CoreEnvSetup
from qyrbelrte.api import ERtePolicyID

from rblkit import TaskManager


@pytest.fixture(autouse=True)
def fresh_class_state():
    _AbsRunnable._AbsRunnable__FwDispRbl = None
    _AbsRunnable._ARBackJournalItem._FwDispInst = None
    _TaskManager._theTMgrImpl = None
    yield
    _AbsRunnable._AbsRunnable__FwDispRbl = None
    _AbsRunnable._ARBackJournalItem._FwDispInst = None
    _TaskManager._theTMgrImpl = None


@pytest.fixture
def messaging_off():
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreEnvSetup._ConfigureRtePolicy([ERtePolicyID.eDisableSubSystemMessaging])
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
    assert _CoreEnvSetup._GetInstance()._isSubSystemMessagingDisabled
    yield
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)


@pytest.fixture
def tmgr():
    return TaskManager()
