"""The child-process manager: one instance per process with its task profile, the
registration of child processes, the joinable list, the purge of its cycle on its own task
thread and the tear-down that detaches the agents still registered."""

import threading

import pytest
from fwskit import ID, WAIT, Agent, Conn, Proxy, until

from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.coreforkroster import _CoreForkRoster

Entries = _CoreForkRoster._CoreForkRoster__GetProcEntryList


class Roster(_CoreForkRoster):
    """A manager without a task: `running` stands for its task's state."""

    running = True
    isRunning = property(lambda s: s.running)


@pytest.fixture
def roster(table):
    table(ID.eCoreLoop, ID.eCoreForkRoster)
    r = Roster()
    px = Proxy()
    r._PcSetVitalBroker(px)
    yield r, px
    r._TearDownExecutable()
    r.CleanUp()


def table_ids():
    t = _CoreForkRoster._CoreForkRoster__tbl
    return None if t is None else list(t)


# ---- one instance per process -------------------------------------------------------------------

def test_one_manager_per_process(table, reports):
    table(ID.eCoreLoop, ID.eCoreForkRoster)
    assert _CoreForkRoster._GetInstance() is None and _CoreForkRoster._CoreForkRoster__sgltn is None
    m = _CoreForkRoster._GetInstance(bCreate_=True)
    assert _CoreForkRoster._GetInstance(True) is m and _CoreForkRoster._GetInstance() is m
    assert _CoreForkRoster._CoreForkRoster__tskPrf.isValid and m._xcard.runPhaseFreqMS == 40
    assert _AbsFwService._GetFwsInstance(ID.eCoreForkRoster) is m and m._CoreForkRoster__md is not None
    other = _CoreForkRoster()
    assert reports.codes() == ["VFE_00951"] and other._rblType is None and other._CoreForkRoster__ma is None
    other.CleanUp()
    assert _CoreForkRoster._GetInstance() is m and _AbsFwService._GetFwsInstance(ID.eCoreForkRoster) is m
    m.CleanUp()
    m.CleanUp()
    assert (_CoreForkRoster._CoreForkRoster__sgltn, _CoreForkRoster._CoreForkRoster__tskPrf) == (None, None)
    assert m._CoreForkRoster__ma is None and not _AbsFwService.IsActiveFws(ID.eCoreForkRoster)


def test_text_form(roster):
    r, _ = roster
    assert r._ToString() == "CoreForkRoster: 0"
    assert r._AddProcess(Conn(Agent()), -2001)
    assert r._ToString(True, "x") == "CoreForkRoster: 1"
    r._TearDownExecutable()
    assert r._ToString() == "CoreForkRoster: 0"
    r.CleanUp()
    assert r._ToString() is None


# ---- registration ------------------------------------------------------------------------------

# proxy answers / manager state, connection, id, answer, report
@pytest.mark.parametrize("setup,conn,puid,answer,codes", [
    ({"running": False}, "ok", -2001, False, []),
    ({"started": True}, "ok", -2001, False, []),
    ({"failure": True}, "ok", -2001, False, ["UE_00237"]),
    ({"failure": True, "monShutdown": True}, "ok", -2001, False, ["UE_00237"]),
    ({"monShutdown": True}, "ok", -2001, False, ["UE_00238"]),
    ({"normal": False}, "ok", -2001, False, []),
    ({}, "not a connection", -2001, False, ["VFE_00962"]),
    ({}, "no agent", -2001, False, ["VFE_00962"]),
    ({}, "ok", 0, False, ["VFE_00962"]),
    ({}, "ok", 2001, False, ["VFE_00962"]),
    ({}, "ok", True, False, ["VFE_00962"]),
    ({}, "ok", "-2001", False, ["VFE_00962"]),
    ({}, "ok", -2001, True, []),
])
def test_registration(roster, reports, setup, conn, puid, answer, codes):
    r, px = roster
    r.running = setup.pop("running", True)
    if setup.pop("started", False):
        r._fwSSM._HMDrsBB(False)
    for k, v in setup.items():
        setattr(px, k, v)
    c = {"ok": Conn(Agent()), "no agent": Conn(None), "not a connection": object()}[conn]
    assert r._AddProcess(c, puid) is answer and reports.codes() == codes
    assert table_ids() == ([2001] if answer else None)
    if isinstance(c, Conn):
        assert (c.proxies, c.confirmed) == (([px], 1) if answer else ([], 0))


def test_a_confirmed_connection_cannot_register_again(roster, reports):
    r, _ = roster
    c = Conn(Agent())
    assert r._AddProcess(c, -2001)
    assert r._AddProcess(c, 2001) is False and reports.codes() == ["VFE_00962"] and table_ids() == [2001]


# ---- entries, joinable list, cycle, tear-down ----------------------------------------------

AGENTS = {  # id: agent, class
    2001: (dict(pid=11, started=True), "joinable"),
    2002: (dict(pid=12), "kept"),  # registered, never started
    2003: (dict(pid=13, started=True, terminated=True), "removable"),
    2004: (dict(pid=None, started=True), "joinable"),  # started, no process id yet
    2005: (dict(pid=15, attached=False), "removable"),  # left the framework, never started
    2006: (dict(pid=16, started=True), "joinable"),
}


@pytest.fixture
def registered(roster):
    r, px = roster
    agents = {}
    for uid, (kw, _) in AGENTS.items():
        agents[uid] = Agent(**kw)
        assert r._AddProcess(Conn(agents[uid]), -uid)
    return r, px, agents


def test_classification(registered):
    of = {k: [u for u, (_, c) in AGENTS.items() if c == k] for k in ("joinable", "removable")}
    assert Entries() == [] and Entries(True, False) == of["removable"] and Entries(False, True) == of["joinable"]
    assert Entries(True, True) == sorted(of["removable"] + of["joinable"])


@pytest.mark.parametrize("pids,expected", [(None, [2001, 2006]), ([], []), ([16, 99, 12], [2006])])
def test_joinable_list(registered, pids, expected):
    r, _, agents = registered
    got = r._GetJoinableList() if pids is None else r._GetJoinableList(lstPIDs_=pids)
    assert got == [agents[u] for u in expected]


@pytest.mark.parametrize("why", ["failure", "monShutdown", "stopped"])
def test_no_joinable_list_while_the_lifecycle_ends(registered, why):
    r, px, _ = registered
    if why == "stopped":
        r.running = False
    else:
        setattr(px, why, True)
    assert r._GetJoinableList() is None


def test_cycle_and_tear_down(registered):
    r, _, agents = registered
    assert r._RunExecutable() is True and table_ids() == [2001, 2002, 2004, 2006]
    assert all(a.detached == 0 for a in agents.values())  # dropped entries leave their agents alone
    r._fwSSM._HMDrsBB(False)
    assert r._RunExecutable() is True and r._fwSSM._HCDRS__c == 1
    r._fwSSM._HMDrsBB(True)
    agents[2002].terminated = True
    assert r._RunExecutable() is False and table_ids() == [2001, 2002, 2004, 2006]  # expired: no purge
    assert r._TearDownExecutable() is True and table_ids() is None
    assert [a.detached for a in agents.values()] == [1, 1, 0, 1, 0, 1]
    assert r._TearDownExecutable() is True and [a.detached for a in agents.values()] == [1, 1, 0, 1, 0, 1]


def test_tear_down_detaches_every_agent_also_after_one_that_raises(roster):
    r, _ = roster

    class Stubborn(Agent):
        def _DetachFromFW(self):
            super()._DetachFromFW()
            raise RuntimeError("stuck")

    agents = [Agent(), Stubborn(), Agent()]
    for i, a in enumerate(agents):
        assert r._AddProcess(Conn(a), -(3001 + i))
    with pytest.raises(RuntimeError):
        r._TearDownExecutable()
    assert [a.detached for a in agents] == [1, 1, 1] and table_ids() is None


# ---- on its own task thread ---------------------------------------------------------------------

def test_purge_on_the_task_thread_and_the_end_of_the_run(table, jr, proxy):
    table(ID.eCoreLoop, ID.eCoreForkRoster)
    m = _CoreForkRoster._GetInstance(True)
    before = set(threading.enumerate())
    assert m.Start() and m.isRunning
    host = m._dTask.dHThrd
    ended, kept = Agent(pid=21, started=True), Agent(pid=22, started=True)
    assert m._AddProcess(Conn(ended), -4001) and m._AddProcess(Conn(kept), -4002)
    assert m._GetJoinableList() == [ended, kept]
    ended.terminated = True
    until(lambda: table_ids() == [4002], "the purge of the ended process")
    # The lifecycle starts the counters, then expires them: the run phase ends and the
    # tear-down detaches what is still registered.
    _AbsFwService._HMDrsBB(False)
    assert m._AddProcess(Conn(Agent()), -4003) is False
    _AbsFwService._HMDrsBB(True)
    until(lambda: kept.detached == 1, "the tear-down")
    assert ended.detached == 0 and table_ids() is None
    host.join(WAIT)
    assert not host.is_alive()
    for t in set(threading.enumerate()) - before:
        t.join(WAIT)


# ---- an agent's members the manager reaches in C++, replaced in Python ------------------------

def _work():
    pass


DETACHED = []  # the agents whose replaced `_DetachFromFW` was called


def _detach(self):
    DETACHED.append(self)


# members replaced on the runtime's agent class, then the entry's classification (removable,
# joinable), the joinable list holds the agent, its replaced detach was called at the
# tear-down. As built, an agent never attached is removable.
@pytest.mark.parametrize("replaced,classified,listed,detached", [
    ({}, ([2001], []), False, False),
    ({"_isAttachedToFW": property(lambda s: True)}, ([], []), False, False),
    ({"_isAttachedToFW": property(lambda s: True), "_isStarted": property(lambda s: True)}, ([], [2001]), False, False),
    ({"_isAttachedToFW": property(lambda s: True), "_isStarted": property(lambda s: True),
      "_xprocessPID": property(lambda s: 11)}, ([], [2001]), True, False),
    ({"_isAttachedToFW": property(lambda s: True), "_isTerminated": property(lambda s: True)}, ([2001], []), False,
     False),
    ({"_DetachFromFW": _detach}, ([2001], []), False, True),
])
def test_an_agent_member_replaced_in_python_is_what_the_manager_asks(roster, reports, replaced, classified, listed,
                                                                      detached):
    from _raz.fwssys.fwmp.forkenvoy import _XProcessAgent
    r, _ = roster
    agent = type("Replaced", (_XProcessAgent,), replaced)(_work)
    DETACHED.clear()
    try:
        assert r._AddProcess(Conn(agent), -2001)
        assert (Entries(True, False), Entries(False, True)) == classified
        assert (r._GetJoinableList() == [agent]) is listed
        r._TearDownExecutable()
        assert DETACHED == ([agent] if detached else [])
    finally:
        agent.CleanUp()
