"""The child-process agent's construction as the API gate's eCreatePA makes it: the refusals
before its connection exists (multiprocessing off, framework not started, no connection to
be had) each give an invalid agent."""

import pytest

from childkit import K, raw
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D
from _raz.fwssys.fwmp.forkenvoy import _XProcessAgent as A
from _rfwa.coreenvsetup import _CoreEnvSetup
from _rfwg import gatecore as gc

INVALID = dict(_isAttachedToFW=False, _isStarted=False, _isTerminated=False, _xprocessPID=None, _xprocessName=None,
               _xprocessAliasName=None, _XProcessAgent__isInvalid=True)


def answers(agent):
    return {q: getattr(agent, q) for q in INVALID}


@pytest.fixture
def lines():
    pjf._SetLineTap(True)
    pjf._TakeLineTap()
    yield lambda: [t for t, *_ in pjf._TakeLineTap()]
    pjf._SetLineTap(False)


@pytest.fixture(params=["not started", "started"])
def policy(request):
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(D.eDeInject)
    if request.param == "started":
        _CoreEnvSetup._GetInstance(bFreeze_=True)
    yield request.param
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(D.eDeInject)


def test_an_agent_refused_before_its_connection_is_invalid(policy, lines, reports):
    request = gc._ApiRequest(gc._EApiRequestKey.eCreatePA, (print,), {"aliasn_": "worker"})
    agent = gc._HMAIF(request)
    assert isinstance(agent, A) and answers(agent) == INVALID
    assert [f for *_, f, _, _ in reports.all()] == []
    urgent = [line for line in lines() if raw(K.eLogMsg_XProcessAgent_001) in line]
    assert len(urgent) == (policy == "not started")
    agent.CleanUp()


@pytest.mark.usefixtures("mp_off")
def test_with_multiprocessing_off_only_the_shared_state_reports(lines, reports):
    assert answers(A(print)) == INVALID
    assert [code for *_, code, _ in reports.all()] == ["UE_00240"]
    assert not any(raw(K.eLogMsg_XProcessAgent_001) in line for line in lines())
