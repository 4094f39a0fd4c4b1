"""The connection of an application task as the task manager serves it: its start, stop
and disconnection go through the task manager, under the connection's own mutex where
the operation is asynchronous."""

import threading

import pytest

from rosterkit import WAIT, Agent, App, Config, timeout_ms, until

from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink
from _raz.fwssys.fwmt.ruzar.appjobterms import _EUTaskXState

_ids = [503000]


class Mirror:
    def __init__(self, agent):
        self.mrUTAgent = agent


def link(app, sync=False):
    _ids[0] += 1
    cfg = Config(_ids[0], sync=sync)
    return _AppJobLink(Mirror(Agent(app, cfg)), cfg)


@pytest.fixture
def gate():
    ev = threading.Event()
    yield ev
    ev.set()


def test_start_stop_and_join_through_the_connection(jr, proxy, gate):
    lk = link(App(gate=gate))
    lk._PcSetVitalBroker(proxy)
    assert lk._taskUID is None
    assert lk._StartRUzar() is True
    task = jr._GetTask(lk._taskUID)
    assert task is not None and task.isRunning
    assert lk._StopRUzar(False, False) is True and task.isPendingStopRequest
    gate.set()
    assert jr._JoinRUzar(lk, timeout_ms(WAIT * 1000)) is True and task.isDone
    assert lk._StopRUzar(False, True) is True  # settled by the connection's own precheck
    lk.CleanUp()


def test_disconnecting_a_running_task_stops_it_and_keeps_its_row(jr, proxy, gate):
    lk = link(App(gate=gate))
    lk._PcSetVitalBroker(proxy)
    assert lk._StartRUzar() is True
    tid = lk._taskUID
    task = jr._GetTask(tid)
    lk._DisconnectRUzar()
    assert not lk._isUTConnected and lk._taskUID is None
    assert task.isPendingStopRequest and jr._GetTask(tid) is task
    gate.set()
    until(lambda: task.isDone, "the task to end")
    lk.CleanUp()


def test_synchronous_start_through_the_connection(jr, proxy):
    app = App(answer=False)
    lk = link(app, sync=True)
    out = {}
    th = threading.Thread(target=lambda: out.setdefault("v", lk._StartRUzar()))
    th.start()
    th.join(WAIT)
    assert out["v"] is True and app.runs == 1 and app.threads == [th]
    lk.CleanUp()


def test_nothing_without_an_available_task_manager(proxy):
    lk = link(App())
    assert lk._StartRUzar() is False and lk._StopRUzar(False, True) is False
    lk.CleanUp()


class StateOnly:
    """A driving task as the connection's state text reads it."""

    def __init__(self, state):
        self.dJobConditionID = state


@pytest.mark.parametrize("state, shown", [
    ("eInitialized", "eUTInitialized"), ("ePendingRun", "eUTPendingRun"), ("eRunning", "eUTRunning"),
    ("eDone", "eUTDone"), ("eFailed", "eUTFailed"), ("ePendingStopRequest", "eUTStopping"),
    ("eProcessingStopped", "eUTStopping"), ("ePendingCancelRequest", "eUTCanceling"),
    ("eProcessingCanceled", "eUTCanceling"), ("eFailedByXCmdReturn", "eUTAborting"), ("eSetupAborted", "eUTAborting"),
])
def test_the_state_text_of_the_driving_task(state, shown):
    lk = link(App())
    assert lk._utXStateToString is None  # no driving task yet
    lk._UpdateUTD(StateOnly(getattr(_JobCondition._EState, state)))
    assert lk._utXStateToString == getattr(_EUTaskXState, shown)._ToString(False)
    lk._DisconnectRUzar()  # the mirror is gone: shown as detached
    assert lk._utXStateToString == getattr(_EUTaskXState, shown)._ToString(True)
    lk._UpdateUTD(StateOnly(None))
    assert lk._utXStateToString is None
    lk.CleanUp()
    assert lk._utXStateToString is None
