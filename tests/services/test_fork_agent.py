"""A child-process agent and its connection as the child-process manager meets them: the
connection registers with the manager installed in its class, the manager's purge keeps the
agents under construction, and the manager's tear-down detaches the agents."""

import threading
import time

import pytest

from fwskit import ID, Proxy

from _raz.fwssys.fwcore.ipc.fws.coreforkroster import _CoreForkRoster
from _raz.fwssys.fwcore.ipc.tsk import jobkit
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D
from _raz.fwssys.fwmp.forkenvoy import _XProcessAgent
from _raz.fwssys.fwmp.pxs.forklink import _ForkLink
from _raz.fwssys.fwmp.pxs.forkjobroster import _FwPxsTokenMgr, _PxsTokenGuide
from _raz.fwssys.fwmp.pxs.forkterms import _EPxsTXErrorID
from _raz.fwssys.assys.corecommons import _CoreCommons
from _rfwa.coreenvsetup import _CoreEnvSetup

KEY = id(_ForkLink)  # the access key: the identity of the connection class


@pytest.fixture
def started():
    # Agents are made only once the runtime policy is frozen, as at the framework's start,
    # with a token guide; the class slot starts empty and is put back afterwards.
    slot, guide = _ForkLink._ForkLink__pmi, _PxsTokenGuide._mstr
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(D.eDeInject)
    _CoreEnvSetup._GetInstance(bFreeze_=True)
    _PxsTokenGuide._mstr = None
    assert _FwPxsTokenMgr._DepInjection(D.eInject)
    _ForkLink._ForkLink__pmi = None
    yield
    _ForkLink._ForkLink__pmi, _PxsTokenGuide._mstr = slot, guide
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(D.eDeInject)


def target():
    return None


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

    agent = _XProcessAgent(target)
    link = agent._XProcessAgent__xpc
    assert link.isValid and link._PcGetVitalBroker() is px and link._xprocessUID > 2000
    assert list(_CoreForkRoster._CoreForkRoster__tbl) == [link._xprocessUID]
    assert agent._isAttachedToFW and not agent._isStarted and agent._xprocessPID is None
    px.normal = False  # a registration refused: the connection cleans itself up
    refused = _XProcessAgent(target)
    assert refused._XProcessAgent__xpc is None and not refused._isAttachedToFW

    assert r._TearDownExecutable() is True
    assert not agent._isAttachedToFW and not link.isValid
    assert agent._xprocessExitCode == _EPxsTXErrorID.eDetachedFromFW.value
    assert _ForkLink._ClsDepInjection(D.eDeInject, KEY, None) and _ForkLink._ForkLink__pmi == id(r)
    assert _ForkLink._ClsDepInjection(D.eInject, KEY, r) is False  # retired for good
    for a in (agent, refused):
        a.CleanUp()
    r.CleanUp()


def test_agents_built_during_purges_keep_their_entries(table, started, monkeypatch):
    table(ID.eCoreLoop, ID.eCoreForkRoster)
    r = Roster()
    r._PcSetVitalBroker(Proxy())
    _ForkLink._ForkLink__pmi = r
    stop = threading.Event()

    def purge():
        while not stop.is_set():
            r._RunExecutable()
            time.sleep(0.0005)

    purger = threading.Thread(target=purge, daemon=True)
    purger.start()
    try:
        agents = [_XProcessAgent(target) for _ in range(200)]
    finally:
        stop.set()
        purger.join(20)
    assert not purger.is_alive()
    r._RunExecutable()
    booked = _CoreForkRoster._CoreForkRoster__tbl
    assert all(a._isAttachedToFW for a in agents)
    assert sorted(booked) == sorted(a._XProcessAgent__uid for a in agents)
    # The connections' clean-ups wait for their unstarted processes in steps: not here.
    monkeypatch.setattr(jobkit, "_PySleep", lambda secs: None)
    assert r._TearDownExecutable() is True and not any(a._isAttachedToFW for a in agents)
    for a in agents:
        a.CleanUp()
    r.CleanUp()
