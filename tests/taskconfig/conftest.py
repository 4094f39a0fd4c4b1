"""Fixtures of the task configuration tests: `messaging_off` switches the messaging
subsystem off through the runtime configuration policy (and back on afterwards), which
also lets the shared state warn about it afresh."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _rfwa.coreenvsetup import _CoreEnvSetup
from qyrbelrte.api import ERtePolicyID


@pytest.fixture
def messaging_off():
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreEnvSetup._ConfigureRtePolicy([ERtePolicyID.eDisableSubSystemMessaging])
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
    yield
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
