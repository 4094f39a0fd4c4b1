"""The connection of an application task as the task manager serves it: its start, stop and
disconnection go through the task manager, under the connection's own mutex where the
operation is asynchronous. The connection is the runtime's own, over a task mirror and a
configuration extension, with the API connector published."""

import threading

import pytest

from rosterkit import WAIT, Agent, App, timeout_ms, until

from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink
from _raz.fwssys.fwmt.ruzar.appjobterms import _EUTaskXState, _RUzarMirror


class Connector:
    def _FwCNIsLcErrorFree(self):
        return True

    def FwCNGetCurXTask(self):
        return None


@pytest.fixture(autouse=True)
def published():
    _CoreGateLinkAP._APSetCoreGateLink(Connector(), threading.RLock())
    yield
    _CoreGateLinkAP._DepInjection(_EDepInjCmd.eDeInject)


def link(app, proxy, sync=False):
    cfg = _JobSettingsCore()
    cfg.isSyncTask = sync
    cfg.runPhaseFrequencyMS = 1
    ext = _JobSettingsAddon(xtCfg_=cfg)
    ext._BookTaskID()
    ag = Agent(app, cfg)
    m = _RUzarMirror(ag, ext, "Linked")
    lk = _AppJobLink(m, ext)
    m._MrUpdateConn(lk, ag, sync)
    proxy.tmgrAvailable = True
    lk._PcSetVitalBroker(proxy)
    return lk


def test_start_stop_and_join_through_the_connection(jr, proxy, gate):
    lk = link(App(gate=gate), proxy)
    assert lk._taskUID is None
    assert lk._StartRUzar() is True
    task = jr._GetTask(lk._taskUID)
    assert task is not None and task.isRunning and lk._isRunning
    assert lk._StopRUzar(False, False) is True and task.isPendingStopRequest and lk._isStopping
    gate.set()
    assert jr._JoinRUzar(lk, timeout_ms(WAIT * 1000)) is True and task.isDone
    assert not lk._isUTConnected and lk._isDone  # the end detached the mirror
    assert lk._StopRUzar(False, True) is False  # nothing connected to stop any more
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
