"""The child-process connection without running a child: its refusals in order (which of
them use up a process number, and that none leaves a segment), its identity and clean-up,
the class slot's injection, the state decoding's rows over doubles of the host process and
the token, and the join's waits (on the child's end, with and without a descriptor that
shows it)."""

import multiprocessing
import os
import time
import _thread

import pytest

import childkit as ck
import linkkit as lk
from childkit import K, raw, text
from threadkit import Worker, until
from standins import noting
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.assys.ifs.forkweaveface import _IForkEnvoy
from _raz.fwssys.fwmp.api.spawnmoderule import _SpawnModeRule
from _raz.fwssys.fwmp.forkcondition import _ForkCondition
from _raz.fwssys.fwmp.pxs import forklink
from _raz.fwssys.fwmp.pxs.forklink import _ForkLink

S, E = lk.S, lk.E


class Envoy(_IForkEnvoy):
    """An agent that records the end reports and answers the join's three questions."""

    def __init__(self, attached=True, started=True, terminated=False):
        super().__init__()
        self.ends = []
        self.answers = dict(attached=attached, started=started, terminated=terminated)
        self.asks, self.fail = 0, None  # `fail` runs at each question from the second on

    _isAttachedToFW = property(lambda s: s.answers["attached"])
    _isStarted = property(lambda s: s.answers["started"])

    @property
    def _isTerminated(self):
        self.asks += 1
        if self.fail and self.asks > 1:
            self.fail()
        return self.answers["terminated"]

    def _OnPTerminated(self, tst_, xc_, sd_):
        self.ends.append((tst_, xc_, sd_))


@pytest.fixture
def links():
    mgr, undo = lk.set_up_links()
    yield mgr
    undo()


def segments():
    return {n for n in os.listdir(ck.SHM) if n.startswith(f"qrtet_{os.getpid()}_")}


def new_link(**kw):
    return _ForkLink(Envoy(), lk.work, **kw)


class Host:
    """A host process object: alive or not, with an exit code; notes closes."""

    def __init__(self, alive=False, exitcode=0):
        self.alive, self.exitcode, self.name, self.pid, self.closed = alive, exitcode, "H", 4242, 0

    def is_alive(self):
        return self.alive

    def close(self):
        self.closed += 1


class Token:
    """A result token whose header answers `ready` and whose read answers `payload` (or
    raises it when it is an exception)."""

    def __init__(self, ready, payload=None):
        self.ready, self.payload, self.checks, self.reads = ready, payload, 0, 0

    def _IsReadyToLoad(self):
        self.checks += 1
        return self.ready

    def _ReadUnlink(self):
        self.reads += 1
        if isinstance(self.payload, BaseException):
            raise self.payload
        return self.payload

    def _CloseUnlink(self):
        pass


# ---- construction ------------------------------------------------------------------------

class Uncheckable(multiprocessing.Process):
    authkey = property(lambda s: "not bytes")


def _refuse(monkeypatch, mgr, case):
    """Sets the condition of a refusal up; answers the construction's keywords."""
    if case == "method changed":
        monkeypatch.setattr(_SpawnModeRule, "_IsStartMethodChanged", staticmethod(lambda *a: True))
    elif case == "token":
        monkeypatch.setattr(ck.Mgr, "CreateToken", staticmethod(lambda *a, **k: (_ for _ in ()).throw(
            ck.PSXcp("no segment", E.eCreateRteToken.value))))
    elif case == "record":
        monkeypatch.setattr(ck.Seed, "CheckCreateMasterSeed", staticmethod(lambda: None))
    elif case == "authkey":
        monkeypatch.setattr(forklink, "_PyProcess", Uncheckable)
    elif case == "manager":
        mgr.refuse = True
    return {"alias": dict(aliasn_="a b"), "name": dict(pname_=" \t "), "size": dict(maxSDSize_=1)}.get(case, {})


@pytest.mark.parametrize("case, codes, used", [
    ("method changed", ["UE_00113"], 0),
    ("alias", ["UE_00248"], 0),
    ("name", ["UE_00246"], 0),
    ("target", ["UE_00034"], 0),
    ("size", ["UE_00252"], 0),
    ("token", ["UE_00251"], 1),
    ("record", ["FE_00047"], 1),
    ("authkey", ["UE_00250"], 1),
    ("manager", [], 1),
])
def test_refusals_use_numbers_from_the_process_number_on_and_leave_no_segment(links, monkeypatch, reports, case,
                                                                             codes, used):
    first = new_link()
    kw = _refuse(monkeypatch, links, case)
    before = segments()
    reports.clear()
    refused = _ForkLink(Envoy(), print if case == "target" else lk.work, **kw)
    assert [c for _, _, c, _ in reports.all()] == codes
    fields = [getattr(refused, "_ForkLink__" + f) for f in ("u", "n", "an", "h", "st", "ma", "dx", "t", "a")]
    assert not refused.isValid and fields == [None] * 9 and segments() <= before
    monkeypatch.undo()
    links.refuse = False
    second = new_link()
    assert second._xprocessUID - first._xprocessUID == 1 + used
    for link in (first, second, refused):
        link.CleanUp()
    assert not segments()


def test_a_new_connection_and_its_clean_up(links, reports):
    agent = Envoy()
    link = _ForkLink(agent, lk.work, aliasn_="w_", pname_="  job ")
    uid = link._xprocessUID
    assert link.isValid and links.table == {uid: agent} and link._xprocessAgent is agent
    assert (link._processName, link._processAliasName, link._processPID) == ("job", f"w_{uid - 2000}", None)
    assert link._ForkLink__st.GetPStateID() is S.ePInitialized and link._GetPState() is S.ePInitialized
    assert link.ToString() == text(K.eForkLink_ToString_01, f"w_{uid - 2000}", "job", str(link._ForkLink__dx))
    plain = new_link()
    assert plain._processAliasName == raw(K.eMisc_TNPrefix_Process) + str(plain._xprocessUID - 2000)
    assert plain._processName.startswith("Process-")
    link._ConfirmPUID()
    assert link._xprocessUID == 0  # a second confirmation turns the number negative again
    token = link._ForkLink__t._tokenName
    for conn in (link, plain):
        conn.CleanUp()
        conn.CleanUp()
    assert not ck.segment_exists(token) and reports.all() == []
    assert [link.isValid, link._xprocessAgent, link._processPID, link._processName, link._processAliasName,
            link._xprocessUID, link._ToString(), link._GetPState(), link._StartProcess(), link._TerminateProcess(),
            link._DetachFromFW()] == [False, None, None, None, None, None, None, None, False, False, None]


def test_an_unregistered_connection_registers_at_its_start(links):
    _ForkLink._ForkLink__pmi = None
    assert not _ForkLink._IsAvailable() and not new_link().isValid
    _ForkLink._ForkLink__pmi = "installed, no manager"  # available, but nothing to register with
    link = new_link()
    assert link.isValid and link._xprocessUID == 0 and link._GetPState() is None
    assert link._StartProcess() is False  # no manager installed
    _ForkLink._ForkLink__pmi = links
    links.proxy.normal = False
    assert link._StartProcess() is False and link.isValid and link._xprocessUID > 2000
    links.proxy.normal = True
    link._ForkLink__h = Host(alive=True)
    link._ForkLink__h.start = lambda: None
    assert link._StartProcess(1, k=2) is True and link._ForkLink__dx.childProcessStartArgs == (1,)
    assert link._StartProcess() is False  # a connection starts once
    link._ForkLink__h.alive = False
    link._ForkLink__h = None
    link.CleanUp()


def test_class_slot_injection(links, reports):
    _ForkLink._ForkLink__pmi = None
    assert _ForkLink._ClsDepInjection(lk.D.eInject, lk.KEY + 1, links) is False
    assert _ForkLink._ClsDepInjection(lk.D.eInject, lk.KEY, None) is False
    assert _ForkLink._DepInjection(lk.D.eInject, lk.KEY, links) is True and _ForkLink._IsAvailable()
    assert _ForkLink._ClsDepInjection(lk.D.eFinalize, lk.KEY, links) is False
    assert _ForkLink._ClsDepInjection(lk.D.eDeInject, lk.KEY, None) is True
    assert _ForkLink._ForkLink__pmi == id(links) and not _ForkLink._IsAvailable()
    assert _ForkLink._ClsDepInjection(lk.D.eInject, lk.KEY, links) is False  # retired for good
    assert reports.codes() == ["VFE_00953", "VFE_00955", "VFE_00955", "VFE_00955", "VFE_00955"]


# ---- state decoding ----------------------------------------------------------------------

def _running(link, host, token):
    link._ForkLink__h, link._ForkLink__t = host, token
    link._ForkLink__st = _ForkCondition(S.ePRunning)


# Payloads are made in the test, where the exception budget of the token guide holds.
def ts(code):
    return lambda: ck.TSXcp("m", code)


DONE = lambda: ck.exit_data({"x": 1})  # noqa: E731
FAILED = lambda: ck.exit_data(None, E.eOtherXcpByChildProcess, 55)  # noqa: E731
TS_DATA = lambda: ck.exit_data(ts(52)(), E.eSuccess, 0)  # noqa: E731
RELEASED, KEPT = (None, None, None), ("token", "record", "host")


@pytest.mark.parametrize("row, by_cmd, host, ready, payload, state, xc, sd, logged, held", [
    (1, False, Host(), E.eLowLevelTokenError, None, S.ePFailed, 41, None, ["UE_00249"], KEPT),
    (2, False, Host(exitcode=48), E.eSuccess, lambda: ck.PSXcp("bad", 48), S.ePFailed, 48, "xcp", ["UE_00115"],
     RELEASED),
    (2, False, Host(), E.eSuccess, 7, S.ePFailed, 49, "made", ["UE_00115"], RELEASED),
    (3, False, Host(), E.eSuccess, ts(55), S.ePFailed, 55, "xcp", ["UE_00254"], RELEASED),
    (4, False, Host(exitcode=3), E.eSuccess, None, S.ePFailed, 3, None, ["UE_00253"], RELEASED),
    # a live child's segment is not looked at, whatever it holds
    (13, False, Host(alive=True), E.eSuccess, None, S.ePRunning, None, None, [], KEPT),
    (5, False, Host(), E.eSuccess, TS_DATA, S.ePFailed, 52, "ts", ["UE_00255"], RELEASED),
    (6, False, Host(exitcode=55), E.eSuccess, FAILED, S.ePFailed, 55, None, ["UE_00116"], RELEASED),
    (7, False, Host(), E.eSuccess, DONE, S.ePDone, 0, {"x": 1}, [], RELEASED),
    (8, True, Host(exitcode=0), E.eSuccess, DONE, S.ePTermByCmd, 0, None, ["015", "011"], ("token", "record", None)),
    (9, True, Host(alive=True), E.eDontCare, None, S.ePTermByCmd, 50, None, ["urgent", "010"],
     ("token", "record", None)),
    (10, False, Host(exitcode=0), E.eDontCare, None, S.ePDone, 0, None, ["011"], KEPT),
    (11, False, Host(exitcode=-15), E.eDontCare, None, S.ePTermByCmd, -15, None, ["011"], KEPT),
    (12, False, Host(exitcode=1), E.eDontCare, None, S.ePFailed, 1, None, ["UE_00247"], KEPT),
    (12, False, Host(exitcode=None), E.eDontCare, None, S.ePFailed, 50, None, ["UE_00247"], KEPT),
    (13, False, Host(alive=True), E.eDontCare, None, S.ePRunning, None, None, [], KEPT),
], ids=lambda v: None)
def test_decoder_rows(links, reports, lines, row, by_cmd, host, ready, payload, state, xc, sd, logged, held):
    link = new_link()
    agent = link._xprocessAgent
    payload = payload() if callable(payload) else payload
    token = Token(ready, payload)
    _running(link, host, token)
    host.closed = 0
    reports.clear()
    lines()
    assert link._ForkLink__GetPState(by_cmd) is state
    codes = [c if c else "" for _, f, c, m in reports.all()]
    texts = [m for _, f, c, m in reports.all() if f == "_LogWarning"]
    expected = [c for c in logged if c.startswith("UE")]
    assert [c for c in codes if c] == expected
    wanted = {"011": K.eLogMsg_ForkLink_TID_011, "010": K.eLogMsg_ForkLink_TID_010, "015": K.eLogMsg_ForkLink_TID_015}
    assert [any(raw(wanted[c]).split("{")[0] in t for t in texts) for c in logged if c in wanted] == \
        [True] * len([c for c in logged if c in wanted])
    urgent = [t for t in lines() if raw(K.eLogMsg_ForkLink_TID_014).split("{")[0] in t]
    assert len(urgent) == ("urgent" in logged)
    assert token.checks == (0 if host.alive else 1 if ready is not E.eDontCare else 3)
    assert token.reads == (row in range(2, 8))
    kept = ("token" if link._ForkLink__t else None, "record" if link._ForkLink__dx else None,
            "host" if link._ForkLink__h else None)
    assert kept == held and host.closed == (held[2] is None and not host.alive)
    if state is S.ePRunning:
        assert agent.ends == []
    else:
        (tst, code, data), = agent.ends
        if sd == "ts":
            assert data is payload.exitData
        elif sd == "xcp":  # the exception in the token goes to the agent
            assert data is payload
        elif sd == "made":  # the connection's own account of what the token held
            assert isinstance(data, ck.PSXcp) and data.code == xc
        else:
            assert data == sd
        assert (tst, code) == (state, xc)
        assert link._ForkLink__GetPState(by_cmd) is state and len(agent.ends) == 1  # decoded once
    link._ForkLink__h = None
    link.CleanUp()


def test_a_live_childs_segment_is_read_only_after_its_end(links, reports):
    """What a running child's segment holds is nobody's result yet (another process of the
    user may have written it): nothing in it is unpickled until the child has ended."""
    link = new_link()
    agent = link._xprocessAgent
    host = Host(alive=True)
    token = Token(E.eSuccess, DONE())
    _running(link, host, token)
    assert link._ForkLink__GetPState(False) is S.ePRunning and (token.checks, token.reads) == (0, 0)
    host.alive = False
    assert link._ForkLink__GetPState(False) is S.ePDone and reports.all() == []
    assert (token.checks, token.reads) == (1, 1)
    assert [(s, c, d) for s, c, d, *_ in agent.ends] == [(S.ePDone, 0, {"x": 1})]
    link._ForkLink__h = None
    link.CleanUp()


def test_a_detached_connection_still_decodes_and_reports_to_nobody(links):
    link = new_link()
    agent = link._xprocessAgent
    _running(link, Host(exitcode=0), Token(E.eSuccess, DONE()))
    assert link._DetachFromFW() is S.ePDone and agent.ends == [] and not link.isValid


def test_terminate_of_an_ended_child_sends_nothing(links):
    link = new_link()
    host = Host(exitcode=0)
    host.terminate = lambda: pytest.fail("no signal for an ended child")
    link._ForkLink__h, link._ForkLink__st = host, _ForkCondition(S.ePDone)
    assert link._TerminateProcess() is True and link.isValid
    link._ForkLink__h = None
    link.CleanUp()
    assert new_link()._TerminateProcess() is False  # never started


# ---- replaced members of the runtime's own records ----------------------------------------


@pytest.fixture
def noted(links):
    """A connection whose state object, record, token and agent are of subclasses of the
    runtime's classes that note the members they replace; answers (link, calls, host)."""
    calls = []
    link = new_link()
    state = noting(_ForkCondition, calls, "GetPStateID", "SetGetPStateID", "_UnsetHostProcess", "_CleanUp")
    link._ForkLink__st = state(S.ePInitialized)
    dx = link._ForkLink__dx
    record = noting(type(dx), calls, "_SetPStartArgs", "_CleanUp", "isValid")
    link._ForkLink__dx = record(ck.Seed.CheckCreateMasterSeed(), dx.rteTokenName, dx.childProcessMaxSDSize, False)
    token = link._ForkLink__t
    token.__class__ = noting(type(token), calls, "_IsReadyToLoad", "_ReadUnlink", "_CloseUnlink")
    agent = noting(lk._XProcessAgent, calls, "_OnPTerminated", "_isAttachedToFW", "_isStarted", "_isTerminated")(
        lk.work)
    own = agent._XProcessAgent__xpc  # the agent's own connection is not the one asked here
    link._ForkLink__a = agent
    host = Host(alive=True)
    host.start = lambda: None
    link._ForkLink__h = host
    yield link, calls, host
    link._ForkLink__h = None
    link.CleanUp()
    own.CleanUp()
    agent.CleanUp()


def test_members_replaced_in_subclasses_of_the_runtime_classes_are_the_ones_called(noted):
    """The connection reaches its records and its agent in C++ only where their classes keep
    the runtime's members: each replacement is called, in the order of the operations."""
    link, calls, host = noted

    def step(do):
        calls.clear()
        do()
        return list(dict.fromkeys(calls))

    assert step(lambda: link._StartProcess(1, k=2)) == ["GetPStateID", "_SetPStartArgs", "SetGetPStateID"]
    assert link._ForkLink__dx.childProcessStartArgs == (1,)
    token = link._ForkLink__t
    guide = ck.Guide._mstr
    assert ck.Mgr.OpenToken(token._tokenName)._WriteClose(ck.exit_data({"x": 1}), guide,
                                                           guide._maxProcessSDataSize) is None
    host.alive = False
    with link._xprocessAgent._XProcessAgent__l:  # the agent's lock first, as the agent's own query takes it
        assert step(lambda: link._ForkLink__GetPState(False)) == [
            "GetPStateID", "_IsReadyToLoad", "_UnsetHostProcess", "_ReadUnlink", "_CleanUp", "SetGetPStateID",
            "_OnPTerminated"]
    assert link._xprocessAgent._isDone
    link._ForkLink__a = link._xprocessAgent
    assert step(lambda: link._JoinProcess(1)) == ["_isAttachedToFW", "_isStarted", "_isTerminated"]


# ---- join --------------------------------------------------------------------------------

class Child(Host):
    """A running child. With a sentinel (a pipe's read end) its end shows there as a process's
    does; without, the join can only ask the agent. `End` records the end as the decoding
    does and lets the sentinel show it."""

    def __init__(self, sentinel):
        super().__init__(alive=True)
        self.fds = list(os.pipe()) if sentinel else []
        if sentinel:
            self.sentinel = self.fds[0]

    def End(self, agent):
        agent.answers.update(terminated=True)
        self.alive = False
        if len(self.fds) == 2:
            os.close(self.fds.pop())

    def Drop(self):
        for fd in self.fds:
            os.close(fd)


@pytest.fixture(params=[True, False], ids=["sentinel", "no sentinel"])
def child(links, request):
    """A connection of a running child (its host and agent doubles), for the joins."""
    link, host = new_link(), Child(request.param)
    link._ForkLink__h = host
    yield link, host
    link._ForkLink__h = None
    link.CleanUp()
    host.Drop()


def waiting(link):
    """Until a join on another thread waits: it has asked the agent in its loop, after the
    question before it."""
    until(lambda: link._xprocessAgent.asks >= 2, "the join's wait")


@pytest.mark.parametrize("timeout, secs", [(100, 0.1), (250, 0.25), (0.25, 0.25)], ids=["100", "250", "0.25"])
def test_a_join_with_a_time_out_answers_false_while_the_child_runs_and_true_once_it_ended(child, timeout, secs):
    """Whole numbers are milliseconds, others seconds: the join answers false only once its
    time-out has passed; after the child's end it answers true."""
    link, host = child
    deadline = time.monotonic() + secs
    assert link._JoinProcess(timeout_=timeout) is False
    assert time.monotonic() >= deadline, "the join gave up before its time-out"
    host.End(link._xprocessAgent)
    assert link._JoinProcess(timeout_=timeout) is True


@pytest.mark.parametrize("timeout", [None, 60.0], ids=["no time-out", "a long time-out"])
def test_a_join_returns_with_the_childs_end(child, timeout):
    """A join waiting on another thread comes back true after the child's end, not before."""
    link, host = child
    events = []

    def join():
        events.append(("joined", link._JoinProcess(timeout_=timeout)))

    joiner = Worker(join)
    waiting(link)
    events.append("ended")
    host.End(link._xprocessAgent)
    joiner.join()
    assert events == ["ended", ("joined", True)]


@pytest.mark.parametrize("answers, result", [
    (dict(started=False), True), (dict(terminated=True), True), (dict(attached=False), False)])
def test_a_join_with_nothing_to_wait_for_answers_at_once(child, answers, result):
    """A child never started, ended already, or detached: the join answers while the child
    (if any) runs on."""
    link, _ = child
    link._xprocessAgent.answers.update(answers)
    assert Worker(link._JoinProcess).join() is result


def test_a_join_ends_with_a_detach_or_a_refusal(links, child):
    link, _ = child
    assert link._JoinProcess(timeout_=-1) is False  # the time span is refused
    links.proxy.normal = False
    assert link._JoinProcess() is False
    links.proxy.normal = True
    agent = link._xprocessAgent
    joiner = Worker(link._JoinProcess)
    waiting(link)
    link._ForkLink__a = None  # the connection gives its agent up
    assert joiner.join() is True
    link._ForkLink__a = agent


class EndedMeanwhile(Envoy):
    """An agent whose end another thread decodes while the join asks: it answers `falses`
    times that it has not ended, and with the last of them its end is held and its
    connection dropped."""

    def __init__(self, falses):
        super().__init__(attached=falses > 0, terminated=falses == 0)
        self.falses = falses

    @property
    def _isTerminated(self):
        if self.falses == 0:
            return self.answers["terminated"]
        self.falses -= 1
        if self.falses == 0:
            self.answers.update(attached=False, terminated=True)
        return False


@pytest.mark.parametrize("falses", [0, 2], ids=["before the join", "between the loop's questions"])
def test_a_join_that_finds_the_agent_ended_meanwhile_answers_true(child, falses):
    link, _ = child
    agent = link._xprocessAgent
    link._ForkLink__a = EndedMeanwhile(falses)
    assert Worker(link._JoinProcess).join() is True
    link._ForkLink__a = Envoy(attached=False, started=False, terminated=True)  # detached, no end held
    assert link._JoinProcess() is False
    link._ForkLink__a = agent


def test_ctrl_c_in_a_join_is_booked_once(child, lines, reports):
    """Ctrl+C while the main thread waits in the join: booked once, the join answers false; any
    other error there is reported and answers false too."""
    link, host = child
    agent = link._xprocessAgent
    before = _CoreCommons._CoreCommons__numKBI
    interrupter = Worker(lambda: (waiting(link), _thread.interrupt_main()))
    assert link._JoinProcess() is False and _CoreCommons._CoreCommons__numKBI == before + 1
    interrupter.join()
    label = f"{link._processAliasName}:{host.pid}"
    booked = [t for t in lines() if text(K.eLogMsg_ForkLink_TID_012, label) in t]
    assert len(booked) == 1 and reports.all() == []
    agent.asks, agent.fail = 0, lambda: 1 / 0  # in the join's loop
    assert link._JoinProcess() is False and reports.codes() == ["VFE_00969"]
    assert any(text(K.eLogMsg_ForkLink_TID_023, label, "division by zero") in t for t in lines())
