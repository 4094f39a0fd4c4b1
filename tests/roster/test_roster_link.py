"""The connection of an application task as the task manager serves it: its start, stop and
disconnection go through the task manager, under the connection's own mutex where the
operation is asynchronous. The connection is the runtime's own, over a task mirror and a
configuration extension, with the API connector published."""

import threading

import pytest

from rosterkit import WAIT, Agent, App, timeout_ms, until
from standins import Connector

from _raz.fwssys.fwcore.types import _pyxprobe as probe
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.lc.vitalterms import _IVitalBroker
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink
from _raz.fwssys.fwmt.ruzar.appjobterms import _EUTaskXState, _RUzarMirror


@pytest.fixture(autouse=True)
def published():
    _CoreGateLinkAP._APSetCoreGateLink(Connector(), threading.RLock())
    yield
    _CoreGateLinkAP._DepInjection(_EDepInjCmd.eDeInject)


def link(app, proxy, sync=False, cls=_AppJobLink):
    cfg = _JobSettingsCore()
    cfg.isSyncTask = sync
    cfg.runPhaseFrequencyMS = 1
    ext = _JobSettingsAddon(xtCfg_=cfg)
    ext._BookTaskID()
    ag = Agent(app, cfg)
    m = _RUzarMirror(ag, ext, "Linked")
    lk = cls(m, ext)
    m._MrUpdateConn(lk, ag, sync)
    proxy.tmgrAvailable = True
    lk._PcSetVitalBroker(proxy)
    return lk


class ShuttingDownProxy(_IVitalBroker):
    """A bound lifecycle proxy whose normal-mode answer is its own (false)."""

    def __init__(self):
        super().__init__(None)

    def _PxyIsVitalBrokerModeNormal(self):
        return False


@pytest.mark.parametrize("replace", [None, "provider", "proxy"])
def test_a_connection_takes_the_proxy_the_task_manager_class_provides(jr, proxy, monkeypatch, replace):
    # The task manager's own class provides its proxy in C++; a replacement on the class, and
    # a proxy class's own answer, are asked.
    seen, own = [], _JobRosterCore._GetVitalBroker
    if replace == "provider":
        monkeypatch.setattr(_JobRosterCore, "_GetVitalBroker", staticmethod(lambda: (seen.append(1), own())[1]))
    offered = ShuttingDownProxy() if replace == "proxy" else proxy
    if replace == "proxy":
        monkeypatch.setattr(_JobRosterCore, "_GetVitalBroker", staticmethod(lambda: offered))
    monkeypatch.setattr(_AppJobLink, "_AppJobLink__prfc", _JobRosterCore)
    cfg = _JobSettingsCore()
    ext = _JobSettingsAddon(xtCfg_=cfg)
    ext._BookTaskID()
    lk = _AppJobLink(_RUzarMirror(Agent(App(), cfg), ext, "Linked"), ext)
    lk._AppJobLink__isVitalBrokerUnavailable
    assert lk._PcIsVitalBrokerSet() is (replace != "proxy") and bool(seen) is (replace == "provider")
    lk.CleanUp()


def test_start_stop_and_join_through_the_connection(jr, proxy, gate):
    lk = link(App(gate=gate), proxy)
    assert lk._taskUID is None
    assert lk._StartRUzar() is True
    task = jr._GetTask(lk._taskUID)
    assert task is not None and task.isRunning and lk._isRunning
    assert lk._StopRUzar(False, False) is True and task.isPendingStopRequest and lk._isStopping
    # The task is let go once the join waits: a task that ended first has detached the mirror,
    # and a join of a disconnected task answers false.
    opener = threading.Thread(target=lambda: until(lambda: probe.Waiters(task) > 0, "the join") or gate.set())
    opener.start()
    try:
        assert jr._JoinRUzar(lk, timeout_ms(WAIT * 1000)) is True and task.isDone
    finally:
        gate.set()
        opener.join(WAIT)
    assert not lk._isUTConnected and lk._isDone  # the end detached the mirror
    assert lk._StopRUzar(False, True) is False  # nothing connected to stop any more
    lk.CleanUp()


class SetterSeen(_AppJobLink):
    """A connection whose class takes the proxy in Python: the task's hand-over still asks it."""

    def __init__(self, *a):
        super().__init__(*a)
        self.handed = []

    def _PcSetVitalBroker(self, lcPxy_, bForceUnset_=False):
        self.handed.append(lcPxy_)
        _AppJobLink._PcSetVitalBroker(self, lcPxy_, bForceUnset_)


@pytest.mark.parametrize("cls", [_AppJobLink, SetterSeen])
def test_the_started_task_and_its_connection_hold_the_provided_proxy(jr, proxy, gate, cls):
    lk = link(App(answer=False, gate=gate), proxy, cls=cls)  # it ends once the gate opens
    if cls is SetterSeen:
        lk.handed.clear()
    assert lk._StartRUzar() is True
    task = jr._GetTask(lk._taskUID)
    assert task._PcGetVitalBroker() is proxy and lk._PcGetVitalBroker() is proxy
    if cls is SetterSeen:
        assert lk.handed == [task]  # the task handed itself on; the connection kept its proxy
    gate.set()
    until(lambda: task.isDone, "the task to end")
    lk.CleanUp()


def test_disconnecting_a_running_task_on_request_stops_it_and_keeps_its_row(jr, proxy, gate):
    lk = link(App(gate=gate), proxy)
    assert lk._StartRUzar() is True
    tid = lk._taskUID
    task = jr._GetTask(tid)
    lk._DisconnectRUzar(bDetachApiRequest_=True)
    assert not lk._isUTConnected and lk._taskUID is None
    assert task.isPendingStopRequest and jr._GetTask(tid) is task
    gate.set()
    until(lambda: task.isDone, "the task to end")
    lk.CleanUp()


def test_synchronous_start_through_the_connection(jr, proxy):
    app = App(answer=False)
    lk = link(app, proxy, sync=True)
    out = {}
    th = threading.Thread(target=lambda: out.setdefault("v", lk._StartRUzar()))
    th.start()
    th.join(WAIT)
    assert out["v"] is True and app.runs == 1 and app.threads == [th]
    assert lk._AppJobLink__xd.ruzarXState is _EUTaskXState.eUTDone
    lk.CleanUp()


def test_nothing_without_an_available_task_manager(proxy):
    lk = link(App(), proxy)
    proxy.tmgrAvailable = False
    assert lk._StartRUzar() is False and lk._StopRUzar(False, True) is False
    lk.CleanUp()


class SelfAnswering(_AppJobLink):
    """A connection whose class answers its connection state itself: no disconnect notice
    comes from it, so the task manager asks it at each request."""

    lost = False

    @property
    def _isUTConnected(self):
        return not self.lost and _AppJobLink._isUTConnected.fget(self)


@pytest.mark.parametrize("cls", [_AppJobLink, SelfAnswering])
def test_the_row_of_a_lost_connection_leaves_at_the_next_start(jr, proxy, gate, cls):
    lk = link(App(answer=False, gate=gate), proxy, cls=cls)  # it ends once the gate opens
    assert lk._StartRUzar() is True
    tid = lk._taskUID
    task = jr._GetTask(tid)
    if cls is _AppJobLink:
        lk._DisconnectRUzar()  # the mirror lets go; the task runs on
    else:
        lk.lost = True  # only its own answer says so
    assert not lk._isUTConnected and task.isRunning and jr._GetTask(tid) is task
    other = link(App(answer=False), proxy)
    assert other._StartRUzar() is True
    assert jr._GetTask(tid) is None and task.isRunning  # taken out; its clean-up waits for its end
    gate.set()
    until(lambda: task.isDone and other._isDone, "both tasks to end")
    other.CleanUp()
    lk.CleanUp()


def test_a_state_change_reaches_a_member_replaced_on_the_task_class(jr, proxy, gate, monkeypatch):
    from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
    from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition

    lk = link(App(answer=False, gate=gate), proxy)
    assert lk._StartRUzar() is True
    task = jr._GetTask(lk._taskUID)
    assert type(task) is _CoreWorker  # the runtime's own task: its state changes run in C++
    seen, own = [], _CoreWorker._SetGetJobCondition

    def recording(self, newSt_):
        seen.append(newSt_)
        return own(self, newSt_)

    monkeypatch.setattr(_CoreWorker, "_SetGetJobCondition", recording)
    assert lk._StopRUzar(False, False) is True
    gate.set()
    until(lambda: task.isDone, "the task to end")
    S = _JobCondition._EState
    assert seen[0] is S.ePendingStopRequest and seen[-1] is S.eDone
    lk.CleanUp()


CONNECTION_MEMBERS = ["_utAgent", "_xCard", "_taskConfig", "_UpdateUTD", "_isUTConnected", "_taskUID"]


@pytest.mark.parametrize("name", CONNECTION_MEMBERS)
def test_the_framework_thread_asks_a_connection_override(jr, proxy, gate, name):
    seen = []
    member = _AppJobLink.__dict__.get(name) or getattr(_AppJobLink, name)
    if isinstance(member, property):
        override = property(lambda self: (seen.append(name), member.fget(self))[1])
    else:
        override = lambda self, *a, **kw: (seen.append(name), member(self, *a, **kw))[1]  # noqa: E731
    lk = link(App(answer=False, gate=gate), proxy, cls=type("Overriding", (_AppJobLink,), {name: override}))
    seen.clear()
    assert lk._StartRUzar() is True
    task = jr._GetTask(lk._taskUID)
    gate.set()
    until(lambda: task.isDone, "the task to end")
    lk.CleanUp()
    assert name in seen


def test_a_start_builds_its_profile_with_the_class_the_module_holds(jr, proxy, gate, monkeypatch):
    # Found again after the module's member was replaced, and after it was put back.
    from _raz.fwssys.fwcore.ipc.tsk import coreworkerplan
    own = coreworkerplan._CoreWorkerProfile

    class Marked(own):
        pass

    gate.set()
    seen = []
    for cls in (own, Marked, own):
        monkeypatch.setattr(coreworkerplan, "_CoreWorkerProfile", cls)
        lk = link(App(gate=gate), proxy)
        assert lk._StartRUzar() is True
        task = jr._GetTask(lk._taskUID)
        seen.append(type(task._daprofile))
        assert lk._StopRUzar(False, False) is True
        # Not joined: the task may end and detach the mirror before a join would look.
        until(lambda: task.isDone, "the task to end")
        lk.CleanUp()
    assert seen == [own, Marked, own]
