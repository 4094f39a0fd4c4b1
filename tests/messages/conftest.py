"""Fixtures of the message tests: the calling thread as a task among others (`tasks`)
and the messaging subsystem switched off (`messaging_off`)."""

import pytest

from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _rfwa.coreenvsetup import _CoreEnvSetup
from msgkit import APP as PEER, FW as ME, Roster, install, uninstall
from qyrbelrte.api import ERtePolicyID


@pytest.fixture
def tasks():
    """The calling thread is the task ME; PEER is another task."""
    r = Roster()
    r.Add(ME)
    r.Add(PEER)
    r.Enter(ME)
    install(r)
    yield r
    uninstall()
    r.CleanUp()


@pytest.fixture
def messaging_off():
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreEnvSetup._ConfigureRtePolicy([ERtePolicyID.eDisableSubSystemMessaging])
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
    yield
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
