"""Daemon threads that are still waiting on the locks when the interpreter exits.

At exit the host ends a daemon thread from inside its attempt to take the GIL back, by
unwinding the thread's stack. A wait on one of the runtime's locks must let that unwind
pass: the process then exits normally, as it does with the host's own locks.
"""

import os

import pytest

from exitrun import assert_exits_cleanly

pytestmark = pytest.mark.timeout(120)

IMPORTS = """
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock, _PySemaphore
from lockhelpers import make_timeout
"""

SCOPE_SETUP = """
from _raz.fwssys.fwcore.types._pyxprobe import InLockScope
from _raz.fwssys.fwcore.ipc.ipcp.lockkitwatch import _LockKitGuard
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from lockhelpers import INJECT, FakeTaskManager

class SlowTaskManager(FakeTaskManager):
    def _GetCurTask(self, bAutoEncl_=False):
        time.sleep(0.0005)
        return None

_TaskManager._theTMgrImpl = SlowTaskManager()
_LockKitGuard._ClsDepInjection(INJECT)
L = _Semaphore(8)
"""

SUBCLASS = """
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _LockKitBase
from _raz.fwssys.fwcore.types import _pyxprobe
class R(_LockKitBase):
    def _TakeWait(self, timeout_):
        time.sleep(0.0005)
        return False
L = R(_LockKitBase._ELockKitType.eSemaphore, 0)
t = make_timeout(0.001)
"""

CASES = {
    "semaphore": ("L = _PySemaphore(0)", "L.acquire(timeout=0.001)"),
    "rlock": ("L = _PyRLock(); L.acquire()", "L.acquire(timeout=0.001)"),
    "runtime semaphore": ("L = _Semaphore(0); t = make_timeout(0.001)", "L.TakeWait(t)"),
    "runtime mutex": ("L = _Mutex(True); t = make_timeout(0.001)", "L.TakeWait(t)"),
    # A C++ scope gives back on leaving; the give asks the task manager, which gives up the GIL.
    "lock scope": (SCOPE_SETUP, "InLockScope(L, int)"),
    # A Python subclass's hook that waits, called by the public operation and by C++ code.
    "subclass hook": (SUBCLASS, "L.TakeWait(t)"),
    "subclass hook from C++": (SUBCLASS, "_pyxprobe.CxxLockKit(L, 'TakeWait', 0.001)"),
}


@pytest.mark.parametrize("case", CASES)
def test_exit_with_daemon_threads_waiting(case):
    setup, wait = CASES[case]
    assert_exits_cleanly(IMPORTS + setup, wait, [os.path.dirname(__file__)], runs=3, main_sleep=0.2)
