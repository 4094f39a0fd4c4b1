"""Targets of the child processes that the end-to-end scripts start (importable by a spawned
child: this folder is on the scripts' path)."""

import os
import time


def child_sum(a, b, k=0):
    return {"sum": a + b + k, "args": (a, b), "k": k, "pid": os.getpid(), "parent": os.getppid()}


def child_raise(msg):
    raise ValueError(msg)


def nap(secs):
    time.sleep(secs)
