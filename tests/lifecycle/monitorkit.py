"""Helpers of the lifecycle monitor's tests: task objects and timing cards as the monitor
sees them, badges on given threads, records filed with a monitor, and a monitor over a real
run-state record (which notes its updates) and a real execution-phase history."""

import threading
from types import SimpleNamespace

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType, _JobKit
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl, _TlbSummary
from _raz.fwssys.fwcore.lc.runvitality import _ERunVitality, _RunVitalityHistory
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcSDRequest
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState

F = _LcMonitorImpl._ELcMonStateFlag
S = _JobCondition._EState
CS = _ELcCeaseTLBState
R = _ELcSDRequest
RV = _ERunVitality
PASS = 51


class Card:
    """A timing card that copies as itself, with the granted span `span` (by default large
    enough for no alarm); it counts its clean-ups."""

    isValid = True

    def __init__(self, span=10_000):
        self._revisedPerLcMonCycleTotalProcTimespanMS = span
        self.cleanups = 0

    def _Clone(self):
        return self

    def CleanUp(self):
        self.cleanups += 1


class Refusing:
    """A badge or card that cannot be copied: the new record is invalid."""

    isValid = True
    dtaskUID = 99

    def _Clone(self):
        return None


class Task:
    """A task object: valid until its clean-up, which it counts."""

    def __init__(self):
        self.valid = True
        self.cleanups = 0

    isValid = property(lambda s: s.valid)

    def CleanUp(self):
        self.cleanups += 1
        self.valid = False


def badge(uid, head=False, thread=None, name=None):
    """A task's badge; `thread` the host thread it names (none: no thread)."""
    return _JobEmblem(taskName_=name or f"T{uid}", taskID_=uid,
                      taskType_=_ETaskType.eCoreHeadTask if head else _ETaskType.eCoreJob,
                      threadUID_=None if thread is None else _JobKit.GetPyThreadUID(thread))


def file(mon, uid, xtask=False, head=False, thread=None, state=None, run=None, name=None):
    """Files a task with the monitor; answers (task, record). `state`/`run` are recorded in the
    record's dynamic part."""
    task = Task()
    rec = mon._CreateTLB(task, badge(uid, head, thread, name), Card(), xtask)
    assert rec is not None and rec.isValid
    if state is not None or run is not None:
        rec.lcDynamicTLB._UpdateDynTLB(euRNumber_=run, tskState_=state)
    return task, rec


class RunState(_HCLZ):
    """The run-state record, noting the keyword arguments of every update."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def _HMLZBC(self, **kw):
        self.calls.append(kw)
        super()._HMLZBC(**kw)


def monitor(ppass=PASS):
    """A monitor over a noting run-state record and a real history: (monitor, record, history)."""
    rec, hist = RunState(), _RunVitalityHistory(ppass)
    return SimpleNamespace(mon=_LcMonitorImpl(ppass, rec, hist), rec=rec, hist=hist)


def phases(hist):
    """The shutdown flags that the history holds."""
    return [f for f in (RV.eShutdownPhase, RV.eShutdownPassed) if hist.IsLcExecutionStateSet(f)]


def in_thread(fn):
    """Runs `fn` on a new host thread, which it is given; answers its result (bounded)."""
    out = {}
    t = threading.Thread(target=lambda: out.setdefault("r", fn(threading.current_thread())), daemon=True)
    t.start()
    t.join(10)
    assert not t.is_alive()
    return out["r"]


__all__ = ["CS", "Card", "F", "PASS", "R", "RV", "Refusing", "RunState", "S", "Task", "_LcMonitorImpl", "_TlbSummary",
           "badge", "file", "in_thread", "monitor", "phases"]
