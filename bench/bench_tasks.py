"""Application tasks, messages between them and child processes, against what a user would
pick instead (`threading.Thread`, `queue.Queue`, an actor ping-pong on `pykka`,
`multiprocessing.Process` with a `Queue`), and the resident memory of the runtime.

The rows run once the runtime modules they need exist (the application task, the
dispatcher service, the child-process link); until then they answer "not available yet".
"""

import functools
import importlib.util
import subprocess
import sys

from benchkit import NotAvailable, Row, require


def app_task_row(n_tasks):
    require("appjob", "_AppJob")
    raise NotAvailable("not available yet")  # start+join of an application task running one callable


def messages_row(n_tasks):
    require("appjob", "_AppJob")
    require("corerelay", "_CoreRelay")
    raise NotAvailable("not available yet")  # one-way throughput and request-reply round trip


row_app_task = functools.partial(app_task_row, 1)
row_app_task_4 = functools.partial(app_task_row, 4)
row_app_task_16 = functools.partial(app_task_row, 16)
row_messages = functools.partial(messages_row, 1)
row_messages_4 = functools.partial(messages_row, 4)
row_messages_16 = functools.partial(messages_row, 16)


def row_messages_pykka():
    if importlib.util.find_spec("pykka") is None:
        raise NotAvailable("not installed")
    return messages_row(1)


def row_child_process():
    require("forklink", "_ForkLink")
    raise NotAvailable("not available yet")  # start, join and read back of one child


def row_rss_idle_framework():
    require("gatecore", "_HMAIF")
    raise NotAvailable("not available yet")


def row_rss_1000_tasks():
    require("appjob", "_AppJob")
    raise NotAvailable("not available yet")


def rss_mb_after(code):
    """Peak resident memory (MB) of a fresh interpreter that ran `code`."""
    code += "; import resource; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"
    res = subprocess.run([sys.executable, "-S", "-c", code], capture_output=True, text=True, timeout=120, check=True)
    return int(res.stdout.strip()) / 1024


def row_rss_import():
    from bench_import import GATE_IMPORTS
    return Row("MB", rss_mb_after("import " + ", ".join(GATE_IMPORTS)),
               rss_mb_after("import threading, logging, queue, multiprocessing"), "host modules")


