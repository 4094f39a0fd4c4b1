"""The lifecycle manager over a real start with real application tasks, each in a fresh
interpreter: the joins of running tasks (time-out, the caller among the ids, a join from a
task's thread), the termination and join of live child processes, the manager's scope step
and the misuse reports of the requests. (A task's fatal error carried to the end of the run:
tests/e2e/test_gate_runs.py.)"""

import pytest
from e2erun import run_body

pytestmark = pytest.mark.timeout(120)

SETUP = """
import subprocess
from types import SimpleNamespace
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure, _ERunVitality as RV

class Runs(_XTask):
    # Runs until `done` is set.
    done = threading.Event()
    def RunXTask(self, *args_, **kwargs_):
        return X.STOP if self.done.is_set() else X.CONTINUE

m = M._LcManager__sgltn
"""

# Joins of running tasks: a time-out lists the ids still running; a stop from another thread
# while a join waits ends it; from a task's thread, its own id alone is refused, with others it is left out,
# and the framework's join is refused naming that thread.
TASK_JOINS = """
asked = threading.Event()
class Watched(Runs):
    # Notes a join on the main thread asking, from its wait, whether the task has ended.
    @property
    def isTerminated(self):
        if threading.current_thread() is threading.main_thread():
            asked.set()
        return Runs.isTerminated.fget(self)
a, b = Watched(), Watched()
assert a.Start() and b.Start()
ids = [a.taskUID, b.taskUID]
left = []
assert gate("eJoinTasks", ids, 250, out=left) == 0 and left == ids
asked.clear()
threading.Thread(target=lambda: asked.wait(30) and gate("eStopQyrFW"), daemon=True).start()
left = []
assert gate("eJoinTasks", ids, out=left) == 0 and left == ids  # ended by the stop
inner = {}
class Joins(_XTask):
    def RunXTask(self, *args_, **kwargs_):
        me = self.taskUID
        journalface._ClearTapReports()
        inner["alone"] = (gate("eJoinTasks", [me]), codes())
        journalface._ClearTapReports()
        left = []
        inner["others"] = (gate("eJoinTasks", [me, a.taskUID], 100, out=left), left, texts("_LogWarning"))
        journalface._ClearTapReports()
        inner["fw"] = (gate("eJoinQyrFW"), codes(), texts("_LogErrorEC"), threading.current_thread().name)
        inner["thread"] = threading.current_thread()
        return X.STOP
j = Joins()
assert j.Start() is True
until(lambda: j.isDone, "the joining task's end")
# Its row goes once its thread has ended too: until then a join of all tasks would count it.
until(lambda: not inner["thread"].is_alive(), "the joining task's thread's end")
me = str(j.taskUID)
assert inner["alone"] == (0, ["UE_00244"]), inner
assert inner["others"] == (0, [a.taskUID], [V.GetText(T.eLogMsg_LcManager_TID_065).format(me)]), inner
ok, reported, msgs, name = inner["fw"]
assert ok is False and reported == ["UE_00103"] and msgs == [V.GetText(T.eLogMsg_LcManager_TID_010).format(name)]
Runs.done.set()
left = []
assert gate("eJoinTasks", out=left) == 2 and left == []
assert gate("eJoinQyrFW") is True, codes()
"""

# Live child processes, which the child-process manager answers as its agents: a join with a
# time-out lists their agents; terminating an invalid id is refused, terminating all ends both
# (one info line naming both); without a running manager the termination is refused.
CHILDREN = """
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService as S
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwsID
class Agent:
    def __init__(self):
        self.p = subprocess.Popen(["sleep", "60"])
    _xprocessPID = property(lambda s: s.p.pid)
    _isAttachedToFW = property(lambda s: s.p.poll() is None)
    _isTerminated = property(lambda s: s.p.poll() is not None)
    def _Terminate(self):
        self.p.terminate()
        return True
def joinable(self, lstPIDs_=None):
    return [g for g in kids if g._isAttachedToFW and (lstPIDs_ is None or g._xprocessPID in lstPIDs_)]
real = S._GetFwsInstance(_EFwsID.eCoreForkRoster)
Roster = type(real)
own = Roster._GetJoinableList
kids = [Agent(), Agent()]
try:
    Roster._GetJoinableList = joinable
    left = []
    assert gate("eJoinProcesses", None, 250, out=left) == 0 and left == kids  # agents, not ids
    assert gate("eTerminateProcesses", [-1]) == -1 and codes() == ["UE_00256"], codes()
    journalface._ClearTapReports()
    assert gate("eTerminateProcesses") == 2
    pids = [k.p.pid for k in kids]
    infos = texts("_LogInfo")
    assert len(infos) == 1 and all(str(p) in infos[0] for p in pids), infos
    for k in kids:
        k.p.wait(10)
    left = []
    assert gate("eJoinProcesses", pids, out=left) == 2 and left == []  # ended: nothing to wait for
    S._CFwsTable._SetFwsInst(_EFwsID.eCoreForkRoster, None)
    journalface._ClearTapReports()
    assert gate("eTerminateProcesses", [1]) == -1 and codes() == ["VFE_00971"], codes()
finally:
    for k in kids:
        k.p.kill()
        k.p.wait(10)
    Roster._GetJoinableList = own
    S._CFwsTable._SetFwsInst(_EFwsID.eCoreForkRoster, real)
# The internal fatal error reported on the way leaves the run not failure-free.
assert gate("eStopQyrFW") is True and gate("eJoinQyrFW") is False, codes()
assert gate("eIsLcFailureFree") is False and "fatal error was reported" in str(_LcFailure._GetLcFailure())
"""

# The manager's scope step over a dependency manager, guard and task manager that record
# what they are asked: one step per call, the task manager's reports around the semi-IPC
# scope, and what is booked while the set-up phase has not passed.
SCOPE_STEP = """
from _raz.fwssys.fwcore.ipc.tsk import jobroster
from _raz.fwssys.fwcore.lc.vitallinkage import _LcDepManager
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope as LS, _ELcCompID as C
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID as XC
log = []
answers = SimpleNamespace(step=True, tm=True, op=True)
gi = m._LcManager__gi
Guard, Dm = type(gi), _LcDepManager
real = (Guard._GSetLcOperationalState, Dm.UpdateLcScope, jobroster._JobRoster)
def step(self, tgt, **kw):
    log.append(("step", tgt, kw))
    return XC.OK() if answers.step else XC.NOK()
def op(self, cid, flag, atask_=None):
    log.append(("op", cid, flag))
    return answers.op
Guard._GSetLcOperationalState, Dm.UpdateLcScope = op, step
jobroster._JobRoster = lambda: object() if answers.tm else None
xh = m._LcManager__xh
xh._RemoveExecutionState(RV.eSetupPassed, m)
up = m._LcManager__UpdateScope
def case(src, dst, expect, calls, booked=None, reported=(), **kw):
    log.clear(); journalface._ClearTapReports(); _LcFailure._ClearInstance()
    assert up(src, dst, **kw) is expect, (src, dst, kw)
    assert log == calls, (src, dst, log)
    f = _LcFailure._GetLcFailure()
    assert (None if f is None else f.errorCode) == booked, (src, dst, f and f.errorCode)
    assert codes() == list(reported), codes()
try:
    case(LS.eSemiIPC, LS.eSemiIPC, True, [])
    case(LS.eSemiIPC, LS.eSemiIPC, True, [("step", LS.eSemiIPC, {"bForceReinject_": True})],
         bForceReinject_=True, bFinalize_=True)
    case(LS.eSemiIPC, LS.eSemiIPC, True, [("step", LS.eSemiIPC, {"bFinalize_": True})], bFinalize_=True)
    case(LS.eFullIPC, LS.eIdle, True, [("step", LS.eSemiIPC, {})])
    case(LS.eSemiIPC, LS.eIdle, True, [("op", C.eTMgr, False), ("step", LS.ePreIPC, {})])
    case(LS.ePreIPC, LS.eFullIPC, True, [("step", LS.eSemiIPC, {}), ("op", C.eTMgr, True)])
    answers.tm = False
    case(LS.ePreIPC, LS.eFullIPC, False, [("step", LS.eSemiIPC, {})], -4063, ["VFE_00376"])
    answers.tm, answers.op = True, False
    # The fatal report before has made the run fail: nothing more is booked.
    case(LS.ePreIPC, LS.eSemiIPC, False, [("step", LS.eSemiIPC, {}), ("op", C.eTMgr, True)], None, ["VFE_00377"])
    answers.op, answers.step = True, False
    xh._AddExecutionState(RV.eSetupPassed, m)
    case(LS.eFullIPC, LS.eSemiIPC, False, [("step", LS.eSemiIPC, {})])
finally:
    Guard._GSetLcOperationalState, Dm.UpdateLcScope, jobroster._JobRoster = real
gate("eStopQyrFW"), gate("eJoinQyrFW")  # the fatal reports have made the run fail
assert M._LcManager__sgltn is None
"""

# Misuse of the internal requests and the guard's request: a repeated internal stop, an
# internal join while an external one waits, a failure handed in as a guard request.
MISUSE = """
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcSDRequest as SD
assert m._TIFOnLcShutdownRequest(SD.eRLcFailure) is False and codes() == ["VFE_00362"], codes()
journalface._ClearTapReports()
joined = []
t = threading.Thread(target=lambda: joined.append(gate("eJoinQyrFW")))
t.start()
until(lambda: m._LcManager__sdh._isJoinRequestSubmitted, "the external join's booking")
assert m._LcManager__JoinFW(True) is False and codes() == ["VFE_00561"], codes()
journalface._ClearTapReports()
# Both under the request lock: the join's wait, which ends at the first internal stop, does
# not start the shutdown in between (the second stop would find the manager out of service).
ld = m._LcManager__ld
ld.acquire()
try:
    assert m._LcManager__StopFW(True) is True and m._LcManager__StopFW(True) is False
finally:
    ld.release()
assert codes() == ["VFE_00563"], codes()
t.join(30)
# The join ends the run, which the internal fatal errors reported on the way have failed.
assert not t.is_alive() and joined == [False], joined
assert gate("eIsLcFailureFree") is False
"""

NO_MP = "eDisableSubSystemMultiProcessing"
CASES = {
    "joins of running tasks": ([NO_MP], TASK_JOINS),
    "live child processes": ([], CHILDREN),
    "the scope step": ([NO_MP], SCOPE_STEP),
    "misuse": ([NO_MP, "eEnableTerminalMode"], MISUSE),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_runs_through_the_gate(case):
    policies, body = case
    run_body(SETUP + body, ["eDisableSubSystemMessaging"] + policies)
