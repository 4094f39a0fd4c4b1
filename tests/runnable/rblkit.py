"""Stand-ins for the runnable tests.

A runnable class is made from the names of the callbacks it defines (`Rbl(RUN, XMSG)`);
each callback records its arguments on the runnable and answers what the runnable's
`answers` map says for it (default: True). `Task` is a framework task that owns a runnable:
it holds a real task state, a badge, an error record, a cease record and records what the
runnable asks of it. `TaskManager` is installed as the task manager and records requests;
`Proxy` is a lifecycle proxy whose answers a test sets.
"""

import qyrbelrte  # noqa: F401
from standins import By, FakeAgent, FakeConfig, FakeConn, FakeProxy
from taskstandins import Badge, Task  # noqa: F401
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblApiFuncTag, _ERblExecStepID, _ERblType  # noqa: F401
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskApiContextID, _ETaskSelfCheckResultID, _ETaskXPhaseID
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState, _LcCeaseTLB  # noqa: F401
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID

ES = _JobCondition._EState
X = _EExecutionCmdID
T = _ERblApiFuncTag
S = _ERblExecStepID
K = _ERblType
AC = _ETaskApiContextID
XP = _ETaskXPhaseID
SCR = _ETaskSelfCheckResultID
CS = _ELcCeaseTLBState
MODE = _ELcOperationModeID

RUN, SETUP, TEARDOWN = "_RunExecutable", "_SetUpExecutable", "_TearDownExecutable"
IMSG, XMSG, IQUEUE, XQUEUE = "_ProcessInternalMsg", "_ProcessExternalMsg", "_ProcessInternalQueue", \
    "_ProcessExternalQueue"
TIMEOUT, PROGRESS = "_OnTimeoutExpired", "_OnRunProgressNotification"
PREP, CEASE, FWCEH = "_PrepareCeasing", "_RunCeaseIteration", "_ProcFwcErrorHandlerCallback"
HEAD = (PREP, CEASE, FWCEH)


def _callback(name):
    def cb(self, *args, **kwargs):
        self.calls.append((name, args, kwargs))
        answer = self.answers.get(name, True)
        if isinstance(answer, BaseException):
            raise answer
        return answer
    cb.__name__ = name
    return cb


def Rbl(*callbacks, base=_AbsRunnable, **attrs):
    """A runnable class that defines `callbacks` (and `attrs`)."""
    ns = {name: _callback(name) for name in callbacks}
    ns.update(attrs)
    cls = type("Rbl_" + "_".join(c.strip("_") for c in callbacks), (base,), ns)

    orig_init = cls.__init__

    def __init__(self, *args, **kwargs):
        self.calls = []
        self.answers = {}
        orig_init(self, *args, **kwargs)
    cls.__init__ = __init__
    return cls


def fatal_codes(reports):
    return [r[2] for r in reports.all() if r[1] == "_LogOEC(fatal)"]


def codes(reports):
    return [r[2] for r in reports.all() if r[2] != 0]


def text(key, *args):
    from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


def AppConfig():
    """The configuration of an asynchronous application task, as its agent gives it."""
    return FakeConfig(isSyncTask=False, isExternalQueueBlocking=None)


def AppAgent(attached=True):
    """An application task's agent; it gives a new configuration at each query."""
    return FakeAgent(taskConfig=By(lambda agent: AppConfig()), isAttachedToFW=attached)


def AppConn(agent=None):
    """The connection of an application task; it records what the runnable asks of it."""
    return FakeConn(_utAgent=agent if agent is not None else AppAgent(), _taskConfig="config")


def bound(rbl, state=ES.eRunning, **profile_kw):
    """Binds `rbl` to a real task profile and a stand-in task in `state`."""
    profile = _CoreJobProfile(rbl, **profile_kw)
    assert profile.isValid and rbl._AbsRunnable__dtaskProfile is profile
    task = Task(profile, state)
    rbl._RblSetTask(task)
    assert rbl._dTask is task
    return task


class TaskManager(_TaskManager):
    """Installs itself as the task manager and records what it is asked."""

    def __init__(self, answer=True):
        super().__init__()
        self.requests = []
        self.answer = answer
        _TaskManager._theTMgrImpl = self

    def StartTask(self, *args, **kwargs):
        self.requests.append(("StartTask", args, kwargs))
        return self.answer

    def CreateTask(self, *args, **kwargs):
        self.requests.append(("CreateTask", args, kwargs))
        return 5002 if self.answer else None

    def StopTask(self, *args, **kwargs):
        self.requests.append(("StopTask", args, kwargs))
        return self.answer

    def JoinTask(self, *args, **kwargs):
        self.requests.append(("JoinTask", args, kwargs))
        return self.answer


class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode: its answers are attributes a test sets."""

    defaults = dict(mode=MODE.eLcNormal, shutdown=False, failure=False, coreOperable=True, compFailure=False)


class View:
    """A failure root-cause view; records its release."""

    def __init__(self):
        self.released = 0

    def CleanUp(self):
        self.released += 1
