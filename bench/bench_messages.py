"""Rows of messages through the API gate in a real framework run (`msgbench.py`, one fresh
interpreter per figure set): round trips at the default settings and between cyclic tasks,
against `queue.Queue` and `pykka` actors; one-way throughput of 1 to 16 pairs against
`queue.Queue`; one pair with 256 idle registered tasks; the idle framework's CPU; messages
with payloads against the bare message and `queue.Queue` with a pickle; a pipeline, three
stages in a row and a key-value service with 4 clients against `threading` + `queue.Queue` and
`pykka` actors; broadcast against a loop of `queue.Queue.put`.
Every message row carries the process's CPU per operation beside its wall time."""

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


def cpu_of(r, host="host_cpu", unit="us"):
    """The CPU fields of a row from a figure set."""
    return {"cpu": r.get("ours_cpu"), "host_cpu": r.get(host), "cpu_unit": unit}


def row_rtt_default():
    r = measure("rtt", "0")
    return Row("us/round trip", r["ours"], r["host"], "queue.Queue", **cpu_of(r))


def row_rtt_cyclic():
    r = measure("rtt", str(CYCLIC_PERIOD_MS))
    return Row("us/round trip", r["ours"], r["host"], "queue.Queue", note=f"period {CYCLIC_PERIOD_MS} ms", **cpu_of(r))


def row_rtt_pykka():
    r = measure("rtt", "0")
    if r["pykka"] is None:
        raise NotAvailable("pykka not installed")
    return Row("us/round trip", r["ours"], r["pykka"], "pykka actors", **cpu_of(r, "pykka_cpu"))


def oneway_row(pairs):
    r = measure("oneway", str(pairs))
    return Row("messages/s", r["ours"], r["host"], "queue.Queue", higher=True, note="CPU in us/message", **cpu_of(r))


row_oneway_1 = functools.partial(oneway_row, 1)
row_oneway_4 = functools.partial(oneway_row, 4)
row_oneway_16 = functools.partial(oneway_row, 16)


def row_oneway_idle256():
    r = measure("idle256")
    return Row("messages/s", r["with"], r["without"], "the same without idle tasks", higher=True,
               note="CPU in us/message", cpu=r.get("with_cpu"), cpu_unit="us")


def row_idle_cpu():
    r = measure("idle256")
    return Row("% of a core", r["cpu"], 2.0, "aim")


def payload_row(size, bare=False):
    r = measure("payload", size)
    if bare:
        return Row("us/message", r["ours"], r["bare"], "the same pair without payloads", cpu=r["ours_cpu"],
                   host_cpu=r["bare_cpu"], cpu_unit="us")
    return Row("us/message", r["ours"], r["host"], "queue.Queue carrying a pickle", **cpu_of(r))


row_payload_small = functools.partial(payload_row, "small")
row_payload_small_bare = functools.partial(payload_row, "small", True)
row_payload_10k = functools.partial(payload_row, "10k")
row_payload_10k_bare = functools.partial(payload_row, "10k", True)
row_payload_1m = functools.partial(payload_row, "1m")


def row_pipeline():
    r = measure("pipeline")
    note = "the producer's waiting send" if r["waiting"] else "sends refused under back pressure tried again"
    if r.get("ours_sw") is not None:
        note += "; context switches per item %.3f (threads %.3f)" % (r["ours_sw"], r["host_sw"])
    return Row("ms/10,000 items", r["ours"], r["host"], "threading + queue.Queue", note=note, **cpu_of(r, unit="ms"))


def row_pipeline_pykka():
    r = measure("pipeline")
    if r["pykka"] is None:
        raise NotAvailable("pykka not installed")
    return Row("ms/10,000 items", r["ours"], r["pykka"], "pykka actors", **cpu_of(r, "pykka_cpu", "ms"))


def app_row(mode, peer, items):
    r = measure(mode)
    key, name = ("pykka", "pykka actors") if peer == "pykka" else ("host", "threading + queue.Queue")
    if r[key] is None:
        raise NotAvailable("pykka not installed")
    note = "context switches per item %.3f (%s %.3f)" % (r["ours_sw"], name, r[key + "_sw"])
    return Row(f"ms/{items}", r["ours"], r[key], name, note=note, **cpu_of(r, key + "_cpu", "ms"))


row_stages = functools.partial(app_row, "stages", "host", "50,000 items")
row_stages_pykka = functools.partial(app_row, "stages", "pykka", "50,000 items")
row_kv = functools.partial(app_row, "kv", "host", "20,000 pairs")
row_kv_pykka = functools.partial(app_row, "kv", "pykka", "20,000 pairs")


def bcast_row(receivers):
    r = measure("bcast", str(receivers))
    return Row("us/delivered message", r["ours"], r["host"], "a loop of queue.Queue.put", **cpu_of(r))


row_bcast_1 = functools.partial(bcast_row, 1)
row_bcast_16 = functools.partial(bcast_row, 16)
row_bcast_256 = functools.partial(bcast_row, 256)
row_bcast_1024 = functools.partial(bcast_row, 1024)
