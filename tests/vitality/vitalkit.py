"""Helpers of the lifecycle state tests: fatal errors, framework tasks and threads as the
lifecycle state sees them, and the texts it composes."""

import threading

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
from _raz.fwssys.fwcore.lc import vitality as vy
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID as C
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey as W

F = vy._EVitalityFlag
R = vy._EVitalityTransReq
LT = jt._ELogType
EI = jt._EErrorImpact


def text(key, *args):
    """The text of a text identifier, filled as the runtime fills it."""
    return _CoreWordingVault.GetText(key).format(*args)


def fatal(uid=None, name=None, code=EC.VFE_00454, impact=EI.eByFatalError, msg="disk full"):
    """A fatal error entry with an error impact, logged for the task id `uid` (none: no task)."""
    e = _FatalLog(LT.FTL, code, name, uid, msg)
    if impact is not None:
        e._SetErrorImpact(impact)
    return e


class Task(_AbsCoreJob):
    """A framework task (`core`) or framework thread on the host thread `thread` (the
    calling thread by default; none for a task without host thread)."""

    def __init__(self, name="T1", uid=7, core=True, thread="current"):
        super().__init__()
        kind = _ETaskType.eCoreJob if core else _ETaskType.eCoreWorker
        self._tskBadge = _JobEmblem(taskName_=name, taskID_=uid, taskType_=kind)
        self._dHThrd = threading.current_thread() if thread == "current" else thread
        self.valid = True

    @property
    def _isInvalid(self):
        return not self.valid


def other_thread(name="other"):
    """A host thread object other than the calling one (never started)."""
    return threading.Thread(target=lambda: None, name=name)


def oec(reports):
    """The codes of the code-only fatal reports received so far."""
    return [r[2] for r in reports.all() if r[1] == "_LogOEC(fatal)"]


def state(*steps):
    """A state object built through transitions, each given as the arguments of
    `_SetVitality` (or a callable that makes them)."""
    v = vy._Vitality(1)
    for step in steps:
        args = step() if callable(step) else step
        assert v._SetVitality(*args) is True, args
    return v


__all__ = ["C", "EC", "EI", "F", "LT", "R", "Task", "W", "_FatalLog", "_LcFailure", "fatal", "jt", "oec",
           "other_thread", "pjf", "state", "text", "vy"]
