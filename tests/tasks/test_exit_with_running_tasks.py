"""Scripts that end while eight tasks run loops paced at one millisecond, started on their
own (no task manager), each run in a fresh interpreter.

Tasks of both kinds, on daemon host threads (a task started from a daemon thread gets one)
and on ordinary ones, must let the interpreter exit normally and at once: the host ends a
daemon thread that is busy in the loop, its sleep or its callback without a crash.
"""

import os

import pytest

from exitrun import run_scripts

pytestmark = pytest.mark.timeout(240)

HERE = os.path.dirname(os.path.abspath(__file__))
KITS = [os.path.join(os.path.dirname(HERE), area) for area in ("runloop", "worker")]

# Each defines start(i), which starts the i-th task and answers it.
KINDS = {
    "runnable-driven task": """
import loopkit

def start(i):
    task = loopkit.make_task(loopkit.Rbl(loopkit.RUN)(periodMS=1))
    assert loopkit.start(task)
    return task
""",
    "application task": """
import workerkit

def start(i):
    thrd, conn = workerkit.xtask(workerkit.App(), period=1, taskID=501001 + i)
    thrd._PcSetVitalBroker(workerkit.Proxy())
    return workerkit.start(thrd)
""",
}

SCRIPT = """
import threading, time
import qyrbelrte

{kind}

DAEMON = {daemon}
tasks = []

def start_all():
    for i in range(8):
        task = start(i)
        assert task.dHThrd.daemon is DAEMON
        tasks.append(task)

if DAEMON:
    starter = threading.Thread(target=start_all, daemon=True)
    starter.start()
    starter.join(20)
    assert len(tasks) == 8
else:
    start_all()
time.sleep(0.15)
"""


@pytest.mark.parametrize("daemon", [True, False], ids=["daemon", "non-daemon"])
@pytest.mark.parametrize("kind", KINDS)
def test_exit_while_tasks_run(kind, daemon):
    code = SCRIPT.format(kind=KINDS[kind], daemon=daemon)
    assert run_scripts(code, KITS, runs=10, timeout=60) == [(0, "")] * 10
