"""Daemon threads that are still waiting on the locks when the interpreter exits.

At exit the host ends a daemon thread from inside its attempt to take the GIL back, by
unwinding the thread's stack. A wait on one of the runtime's locks must let that unwind
pass: the process then exits normally, as it does with the host's own locks.
"""

import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = [
    pytest.mark.timeout(120),
    # The sanitizers' runtimes do not follow the unwind by which the host ends the thread.
    pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="not under the sanitizers"),
]

SCRIPT = """
import threading, time
import qyrbelrte
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock, _PySemaphore
from lockhelpers import make_timeout

{setup}

def body():
    while True:
        {wait}

for _ in range(8):
    threading.Thread(target=body, daemon=True).start()
time.sleep(0.2)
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

CASES = {
    "semaphore": ("L = _PySemaphore(0)", "L.acquire(timeout=0.001)"),
    "rlock": ("L = _PyRLock(); L.acquire()", "L.acquire(timeout=0.001)"),
    "runtime semaphore": ("L = _Semaphore(0); t = make_timeout(0.001)", "L.TakeWait(t)"),
    "runtime mutex": ("L = _Mutex(True); t = make_timeout(0.001)", "L.TakeWait(t)"),
    # A C++ scope gives back on leaving; the give asks the task manager, which gives up the GIL.
    "lock scope": (SCOPE_SETUP, "InLockScope(L, int)"),
}


@pytest.mark.parametrize("case", CASES)
def test_exit_with_daemon_threads_waiting(case):
    setup, wait = CASES[case]
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), os.path.dirname(__file__)]))
    code = textwrap.dedent(SCRIPT).format(setup=setup, wait=wait)
    for _ in range(3):
        proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0 and proc.stderr == "", proc.stderr
