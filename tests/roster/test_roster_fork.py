"""The task manager in a child forked while three threads of the parent used it: one held
the API mutex (inside a task's stop), one the table mutex (inside a list request), one
waited for the API mutex. The child has none of them; its requests return, and so do its
joins of tasks whose threads stayed in the parent (with or without the task manager)."""

import os

import pytest

from forkrun import run_fork_script

pytestmark = pytest.mark.timeout(120)

SCENARIO = """
from rosterkit import ST, PyTask, Proxy, target, timeout_ms
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblType
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
jr = _JobRoster()
proxy = Proxy()
proxy.tmgr = jr
assert jr._InjectVitalBroker(proxy)

release = threading.Event()
worker_tid = jr._CreateThread(thrdTgtCIF_=target(lambda: release.wait(20)), bStart_=True)
worker = jr._GetTask(worker_tid)



class Rbl(_AbsRunnable):
    # Runs every 5 ms until it is stopped.
    def __init__(self):
        super().__init__(_ERblType.eFwRbl, txCard_=_JobTimeSheet(runPhaseFreqMS_=5))

    def _RunExecutable(self):
        return True


# A task started on its own, without the task manager.
loose, sem = _CoreJob(rbl_=Rbl()), _BinarySemaphore()
loose._PcSetVitalBroker(proxy)
assert loose.StartTask(sem) and sem.TakeWait(timeout_ms(20000))

in_stop, in_list = threading.Event(), threading.Event()
holder = PyTask(7700, state=ST.eRunning, onStop=lambda t: (in_stop.set(), release.wait(20)))
assert jr._AddTaskEntry(holder)


class SlowIds:
    # The ids asked for: the membership test waits, with the table mutex held.
    def __contains__(self, tid):
        in_list.set()
        release.wait(20)
        return False

    def __iter__(self):
        return iter(())

    def __len__(self):
        return 0


users = [spawn(lambda: jr._StopTask(7700, bRemoveTask_=False)),
         spawn(lambda: jr._GetXTasks(lstUIDs_=SlowIds()))]
in_stop.wait(20)
in_list.wait(20)
users.append(spawn(lambda: jr._JoinTask(worker_tid, timeout_ms(20000))))
parked(jr._JobRosterCore__ma)


def child():
    assert jr._GetXTasks(bJoinableOnly_=False) == ([], None)
    # The parent's framework thread: its thread did not come along.
    assert jr._JoinTask(worker_tid) is True
    assert worker.JoinTask() is True and worker.isFailed
    assert jr._GetTask(worker_tid, bDoWarn_=False) is None
    assert loose.JoinTask() is True and loose.isFailed
    # The child's own tasks run as in any process.
    tid = jr._CreateThread(thrdTgtCIF_=target(lambda: None), bStart_=True)
    assert tid is not None and jr._JoinTask(tid, timeout_ms(10000)) is True


pid = fork(child)
release.set()
assert loose.StopTask() and loose.JoinTask(timeout_ms(20000)) and loose.isDone
for u in users:
    u.join(20)
result = reap(pid)
if result != 0 or any(u.is_alive() for u in users):
    sys.exit(f"child: {result}, parent's users still running: {[u.is_alive() for u in users]}")
"""


def test_child_of_a_fork_uses_the_task_manager():
    proc = run_fork_script(SCENARIO, [os.path.dirname(__file__)])
    assert (proc.returncode, proc.stderr) == (0, "")


KEPT_HAND_OFFS = """
from rosterkit import Proxy, target, timeout_ms
from _raz.fwssys.fwcore.ipc.ipcp.lockkitwatch import _LockKitGuard
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

assert _LockKitGuard._ClsDepInjection(_EDepInjCmd.eInject)
assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
jr = _JobRoster()
proxy = Proxy()
proxy.tmgr = jr
assert jr._InjectVitalBroker(proxy)


def starts(n, wait_ms):
    # Starts that ended before: their hand-offs may serve the next ones. None leaves a
    # booking behind (the child begins with what the fork left it).
    booked = _LockKitGuard._GetInstance().numResources
    for _ in range(n):
        tid = jr._CreateThread(thrdTgtCIF_=target(lambda: None), bStart_=True)
        assert tid is not None, "not created"
        assert jr._JoinTask(tid, timeout_ms(wait_ms)) is True, "not joined"
    assert _LockKitGuard._GetInstance().numResources == booked


starts(3, 20000)


def child():
    starts(3, 10000)


pid = fork(child)
starts(2, 20000)
result = reap(pid)
if result != 0:
    sys.exit(f"child: {result}")
"""


def test_starts_in_a_child_after_starts_in_the_parent():
    proc = run_fork_script(KEPT_HAND_OFFS, [os.path.dirname(__file__)])
    assert (proc.returncode, proc.stderr) == (0, "")
