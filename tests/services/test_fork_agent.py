"""A child-process agent and its connection as the child-process manager meets them: the
connection registers with the manager installed in its class, and the manager's tear-down
detaches the agent. The class slot is filled once per process, so one test walks it."""

import pytest

from fwskit import ID, Proxy

from _raz.fwssys.fwcore.ipc.fws.coreforkroster import _CoreForkRoster
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D
from _raz.fwssys.fwmp.forkenvoy import _XProcessAgent
from _raz.fwssys.fwmp.pxs.forklink import _ForkLink
from _raz.fwssys.fwmp.pxs.forkterms import _EPxsTXErrorID
from _raz.fwssys.assys.corecommons import _CoreCommons
from _rfwa.coreenvsetup import _CoreEnvSetup

KEY = id(_ForkLink)  # the access key: the identity of the connection class


@pytest.fixture
def started():
    # Agents are made only once the runtime policy is frozen, as at the framework's start.
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(D.eDeInject)
    _CoreEnvSetup._GetInstance(bFreeze_=True)
    yield
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(D.eDeInject)


class Roster(_CoreForkRoster):
    isRunning = property(lambda s: True)


def test_wrong_access_key_is_refused(reports):
    slot = _ForkLink._ForkLink__pmi
    assert _ForkLink._ClsDepInjection(D.eInject, KEY + 1, object()) is False
    assert reports.codes() == ["VFE_00953", "VFE_00955"] and _ForkLink._ForkLink__pmi is slot


def test_agents_registered_and_detached(table, reports, started):
    table(ID.eCoreLoop, ID.eCoreForkRoster)
    r = Roster()
    px = Proxy()
    r._PcSetVitalBroker(px)
    assert _ForkLink._ForkLink__pmi is None and not _ForkLink._IsAvailable()
    assert _ForkLink._ClsDepInjection(D.eInject, KEY, None) is False
    assert _ForkLink._ClsDepInjection(D.eInject, KEY, r) and _ForkLink._IsAvailable()
    assert _ForkLink._ClsDepInjection(D.eFinalize, KEY, r) is False
    assert reports.codes() == ["VFE_00955", "VFE_00955"]

    agent = _XProcessAgent(print)
    link = agent._XProcessAgent__xpc
    assert link.isValid and link._PcGetVitalBroker() is px and link._xprocessUID > 2000
    assert list(_CoreForkRoster._CoreForkRoster__tbl) == [link._xprocessUID]
    assert agent._isAttachedToFW and not agent._isStarted and agent._xprocessPID is None
    px.normal = False  # a registration refused: the connection cleans itself up
    refused = _XProcessAgent(print)
    assert refused._XProcessAgent__xpc is None and not refused._isAttachedToFW

    assert r._TearDownExecutable() is True
    assert not agent._isAttachedToFW and not link.isValid
    assert agent._xprocessExitCode == _EPxsTXErrorID.eDetachedFromFW.value
    assert _ForkLink._ClsDepInjection(D.eDeInject, KEY, None) and _ForkLink._ForkLink__pmi == id(r)
    assert _ForkLink._ClsDepInjection(D.eInject, KEY, r) is False  # retired for good
    for a in (agent, refused):
        a.CleanUp()
    r.CleanUp()
