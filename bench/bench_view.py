"""Rows of the live view's cost (`viewbench.py`, one fresh interpreter): the message and task
rows with the view served and its snapshot fetched every second, against the same rows in the
same run with the view off; and the time one snapshot takes."""

import functools
import json
import os
import subprocess
import sys

from benchkit import Row, require

HERE = os.path.dirname(os.path.abspath(__file__))


@functools.lru_cache(maxsize=None)
def measure():
    require("gatecore", "_HMAIF")
    res = subprocess.run([sys.executable, os.path.join(HERE, "viewbench.py")], capture_output=True, text=True,
                         timeout=900)
    lines = res.stdout.strip().splitlines()
    if res.returncode != 0 or not lines:
        raise RuntimeError((res.stderr.strip().splitlines() or ["no output"])[-1])
    return json.loads(lines[-1])


def side_by_side(name, unit):
    r = measure()[name]
    return Row(unit, r["on"], r["off"], "the same with the view off")


row_rtt = functools.partial(side_by_side, "rtt", "us/round trip")
row_oneway = functools.partial(side_by_side, "oneway", "us/message")
row_task = functools.partial(side_by_side, "task", "us/task")


def row_snapshot():
    r = measure()
    return Row("ms/snapshot", r["snapshot_ms"], None, "", note="one pair, a ping-pong pair and their tasks")
