"""The child-process agent's construction as the API gate's eCreatePA makes it: the refusals
before its connection exists (multiprocessing off, framework not started, no connection to
be had) each give an invalid agent."""

import pytest

from childkit import K, raw
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D
from _raz.fwssys.fwmp.forkenvoy import _XProcessAgent as A
from _rfwa.coreenvsetup import _CoreEnvSetup
from _rfwg import gatecore as gc

INVALID = dict(_isAttachedToFW=False, _isStarted=False, _isTerminated=False, _xprocessPID=None, _xprocessName=None,
               _xprocessAliasName=None, _XProcessAgent__isInvalid=True)


def answers(agent):
    return {q: getattr(agent, q) for q in INVALID}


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


# ---- a valid agent -------------------------------------------------------------------------

import multiprocessing  # noqa: E402

import linkkit as lk  # noqa: E402
from childkit import text  # noqa: E402
from _raz.fwssys.fwmp.pxs import forklink  # noqa: E402
from _raz.fwssys.fwmp.pxs.forklink import _ForkLink  # noqa: E402

S, E = lk.S, lk.E


@pytest.fixture
def links(monkeypatch):
    monkeypatch.setattr(forklink, "_PyProcess", multiprocessing.get_context("fork").Process)
    mgr, undo = lk.set_up_links()
    yield mgr
    undo()


def test_without_a_manager_an_agent_is_refused_silently(links, lines, reports):
    _ForkLink._ForkLink__pmi = None
    assert answers(A(lk.work)) == INVALID and reports.all() == [] and lines() == []


def test_a_child_run_through_its_agent(links, reports):
    agent = A(lk.work, aliasn_="job")
    assert (agent._isAttachedToFW, agent._isStarted, agent._isTerminated, agent._xprocessPID) == (True, False, False,
                                                                                                  None)
    assert agent._Join() is True  # never started: nothing to wait for
    assert agent._Start(3, 4, k=5) is True and agent._Start() is False
    assert agent._xprocessPID not in (None, __import__("os").getpid())
    assert agent._Join() is True and agent._isDone and not agent._isAttachedToFW
    assert (agent._xprocessExitCodeAsStr, agent._xprocessSuppliedData["k"], agent._xprocessException) == (
        "0:Success", 5, None)
    uid, pid = agent._XProcessAgent__uid, agent._xprocessPID
    assert str(agent) == text(K.eXProcessAgent_ToString_001, uid, "job", agent._xprocessName, pid, "0:Success",
                              text(K.eXProcessAgent_ToString_002, "True", "PDone"))
    assert agent._Terminate() is False and agent._Join(100) is True and reports.all() == []
    agent.CleanUp()


def test_terminate_twice(links, reports, lines):
    agent = A(lk.sleep_forever)
    assert agent._Start() is True and agent._Join(100) is False
    assert agent._Terminate() is True and agent._Terminate() is False and not agent._isAttachedToFW
    assert lk.wait_for(lambda: agent._isTerminatedByCmd)
    assert agent._xprocessExitCode in (-15, E.eInvalidExitCodeByHostProc.value) and agent._Start() is False
    warned = [m for _, f, _, m in reports.all() if f == "_LogWarning"] + [t for t in lines() if "WNG" in t]
    assert len([m for m in warned if "terminate" in m]) >= 1 and agent._Join() is True
    agent.CleanUp()


def test_detach_of_a_running_child(links):
    agent = A(lk.sleep_forever)
    assert agent._Start() is True
    link = agent._XProcessAgent__xpc
    host = link._ForkLink__h
    agent._DetachFromFW()
    assert not link.isValid and not agent._isAttachedToFW
    assert [agent._isRunning, agent._isDone, agent._isFailed, agent._isTerminatedByCmd] == [False] * 4
    assert (agent._xprocessExitCode, agent._xprocessExitCodeAsStr) == (51, "51:DetachedFromFW")
    assert agent._isTerminated and not agent._isStarted and agent._Join() is False
    agent._DetachFromFW()  # nothing more
    host.kill()
    host.join(10)
    agent.CleanUp()


def test_the_end_reports_an_agent_records(links):
    agent = A(lk.work)
    assert agent._Start(1, 2) is True and agent._Join() is True
    held = (agent._xprocessExitCode, agent._xprocessSuppliedData)
    agent._OnPTerminated(S.ePFailed, 9, "late")  # no connection: only a terminate by command counts
    assert (agent._xprocessExitCode, agent._xprocessSuppliedData, agent._isDone) == (*held, True)
    agent._OnPTerminated(S.ePTermByCmd, -15, None)
    assert (agent._xprocessExitCode, agent._isTerminatedByCmd) == (-15, True)
    agent.CleanUp()
    assert agent._isTerminatedByCmd and agent._xprocessName and agent._XProcessAgent__uid > 2000


# What the agent asks its connection, answered by a replacement put on the connection's class:
# the agent passes the replacement's answer on (no child is started).
REPLACED = [
    ("_processName", property(lambda s: "replaced"), lambda a: a._xprocessName, "replaced"),
    ("_StartProcess", lambda s, *a, **k: False, lambda a: a._Start(1, 2), False),
    ("_JoinProcess", lambda s, timeout_=None: False, lambda a: a._Join(5), False),
    ("_TerminateProcess", lambda s: True, lambda a: a._Terminate(), True),
    ("_GetPState", lambda s: S.ePDone, lambda a: a._isDone, True),
    ("_DetachFromFW", lambda s: S.ePFailed, lambda a: (a._DetachFromFW(), a._isFailed)[1], True),
]


@pytest.mark.parametrize("member, replacement, ask, answer", REPLACED, ids=[r[0] for r in REPLACED])
def test_a_member_replaced_on_the_connection_class_is_what_the_agent_reaches(links, monkeypatch, member,
                                                                             replacement, ask, answer):
    monkeypatch.setattr(_ForkLink, member, replacement)
    agent = A(lk.work)
    link = agent._XProcessAgent__xpc
    try:
        assert ask(agent) == answer
    finally:
        monkeypatch.undo()
        link.CleanUp()
        agent.CleanUp()
