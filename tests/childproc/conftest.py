"""Fixtures of the child-process tests (helpers in childkit.py).

Every test ends with the segments it made removed. `no_guide` runs a test with neither a
class-wide token guide nor a class-wide exception limit (the process's values come back
afterwards); `guide` installs the class-wide guide through the token manager, with
exception tracking (`guide_off`: without). `seeds` starts and ends a test with the
class-wide seed state unset. `fw_running` publishes a connector at the API access point;
`mp_off` disables the multiprocessing subsystem. `lines()` answers the lines the plain logging
front printed since the last call (from the start of the test on).
"""

import threading

import pytest

import childkit as ck
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _rfwa.coreenvsetup import _CoreEnvSetup
from qyrbelrte.api import ERtePolicyID


@pytest.fixture(autouse=True)
def _segments():
    yield
    ck.remove_test_segments()


@pytest.fixture
def no_guide():
    saved = (ck.Guide._mstr, ck.PxsXcp._PxsException__MAX_XPS)
    ck.Guide._mstr = None
    ck.PxsXcp._DepInjection(None)
    yield
    ck.Guide._mstr = saved[0]
    ck.PxsXcp._DepInjection(saved[1])


@pytest.fixture
def guide(no_guide):
    assert ck.Mgr._DepInjection(ck.D.eInject) is True
    return ck.Guide._mstr


@pytest.fixture
def guide_off(no_guide):
    assert ck.Mgr._DepInjection(ck.D.eInject, bXcpTrackingDisabled_=True) is True
    return ck.Guide._mstr


@pytest.fixture
def seeds():
    ck.Seed._Reset()
    yield ck.Seed
    ck.Seed._Reset()


@pytest.fixture
def fw_running():
    _CoreGateLinkAP._APSetCoreGateLink(object(), threading.RLock())
    yield
    _CoreGateLinkAP._APSetCoreGateLink(None, None)


@pytest.fixture
def mp_off():
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreEnvSetup._ConfigureRtePolicy([ERtePolicyID.eDisableSubSystemMultiProcessing])
    _CoreCommons._DepInjection(ck.D.eDeInject)
    yield
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(ck.D.eDeInject)


@pytest.fixture
def lines():
    pjf._SetLineTap(True)
    pjf._TakeLineTap()
    yield lambda: [t for t, *_ in pjf._TakeLineTap()]
    pjf._SetLineTap(False)
