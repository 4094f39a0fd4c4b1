"""Rows of messages through the API gate in a real framework run (`msgbench.py`, one fresh
interpreter per figure set): round trips at the default settings and between cyclic tasks,
against `queue.Queue` and `pykka` actors; one-way throughput of 1 to 16 pairs against
`queue.Queue`; one pair with 256 idle registered tasks; the idle framework's CPU."""

import functools
import json
import os
import subprocess
import sys

from benchkit import NotAvailable, Row, require

HERE = os.path.dirname(os.path.abspath(__file__))
CYCLIC_PERIOD_MS = 100


@functools.lru_cache(maxsize=None)
def measure(mode, arg="0"):
    require("gatecore", "_HMAIF")
    res = subprocess.run([sys.executable, os.path.join(HERE, "msgbench.py"), mode, arg], capture_output=True,
                         text=True, timeout=900)
    lines = res.stdout.strip().splitlines()
    if res.returncode != 0 or not lines:
        raise RuntimeError((res.stderr.strip().splitlines() or ["no output"])[-1])
    return json.loads(lines[-1])


def row_rtt_default():
    r = measure("rtt", "0")
    return Row("us/round trip", r["ours"], r["host"], "queue.Queue")


def row_rtt_cyclic():
    r = measure("rtt", str(CYCLIC_PERIOD_MS))
    return Row("us/round trip", r["ours"], r["host"], "queue.Queue", note=f"period {CYCLIC_PERIOD_MS} ms")


def row_rtt_pykka():
    r = measure("rtt", "0")
    if r["pykka"] is None:
        raise NotAvailable("pykka not installed")
    return Row("us/round trip", r["ours"], r["pykka"], "pykka actors")


def oneway_row(pairs):
    r = measure("oneway", str(pairs))
    return Row("messages/s", r["ours"], r["host"], "queue.Queue", higher=True)


row_oneway_1 = functools.partial(oneway_row, 1)
row_oneway_4 = functools.partial(oneway_row, 4)
row_oneway_16 = functools.partial(oneway_row, 16)


def row_oneway_idle256():
    r = measure("idle256")
    return Row("messages/s", r["with"], r["without"], "the same without idle tasks", higher=True)


def row_idle_cpu():
    r = measure("idle256")
    return Row("% of a core", r["cpu"], 2.0, "aim")
