"""The interpreter's exit while the runtime's tasks still run: runnable-driven tasks and
application tasks (through the task manager or not), on daemon threads (started from a
daemon thread) and on threads that are not, left running when the script ends or when the
script's own main loop gets Ctrl+C. They are stopped before the host joins its threads:
every run exits 0, at once; a task deaf to its stop is left behind after a bounded wait."""

import os

import pytest

from exitrun import run_scripts

pytestmark = pytest.mark.timeout(240)

SCRIPT = """
import os, signal, threading, time
import qyrbelrte
from rosterkit import App, Proxy, timeout_ms, xtask
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblType
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

KIND, DAEMON, ENDING, DEAF = {kind!r}, {daemon!r}, {ending!r}, {deaf!r}
never = threading.Event()


class Rbl(_AbsRunnable):
    # Runs every 10 ms until it is stopped.
    def __init__(self):
        super().__init__(_ERblType.eFwRbl, txCard_=_JobTimeSheet(runPhaseFreqMS_=10))

    def _RunExecutable(self):
        if DEAF:
            never.wait()
        return True


assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
jr = _JobRoster()
proxy = Proxy()
proxy.tmgr = jr
assert jr._InjectVitalBroker(proxy)
tasks = []


def start():
    for _ in range(2):
        if KIND == "runnable":
            tid = jr._CreateTask(rbl_=Rbl(), bStart_=True)
        elif KIND == "application":
            conn = xtask(App(gate=never) if DEAF else App(), period=10)
            tid = conn._taskUID if jr._StartRUzar(conn) else None
        else:
            # A task started on its own, as the manager would start it.
            task, sem = _CoreJob(rbl_=Rbl()), _BinarySemaphore()
            task._PcSetVitalBroker(proxy)
            assert task.StartTask(sem) and sem.TakeWait(timeout_ms(20000))
            tasks.append(task)
            continue
        tasks.append(jr._GetTask(tid))


if DAEMON:
    starter = threading.Thread(target=start, daemon=True)
    starter.start()
    starter.join(20)
else:
    start()
assert len(tasks) == 2 and all(t.isStarted and t.dHThrd.daemon is DAEMON for t in tasks)
if ENDING == "ctrl+c":
    try:
        os.kill(os.getpid(), signal.SIGINT)
        while True:
            time.sleep(0.01)
    except KeyboardInterrupt:
        pass
"""

RUNS = 10


@pytest.mark.parametrize("ending", ["end", "ctrl+c"])
@pytest.mark.parametrize("daemon", [True, False], ids=["daemon", "not daemon"])
@pytest.mark.parametrize("kind", ["runnable", "application", "runnable without task manager"])
def test_the_script_exits_while_tasks_run(kind, daemon, ending):
    code = SCRIPT.format(kind=kind, daemon=daemon, ending=ending, deaf=False)
    results = run_scripts(code, [os.path.dirname(__file__)], runs=RUNS, timeout=30)
    assert results == [(0, "")] * RUNS


@pytest.mark.parametrize("kind", ["runnable", "application"])
def test_a_task_deaf_to_its_stop_is_left_behind(kind):
    # Its thread is not a daemon thread: the host would join it for ever.
    code = SCRIPT.format(kind=kind, daemon=False, ending="end", deaf=True)
    results = run_scripts(code, [os.path.dirname(__file__)], runs=3, timeout=30)
    assert results == [(0, "")] * 3
