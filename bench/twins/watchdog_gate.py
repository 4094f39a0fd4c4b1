"""examples/watchdog.py written on the gate (bench/bench_apps.py times the two)."""

import os
import socket
import sys
import tempfile
import threading
import time

from gatebase import ANY, CONTINUE, STOP, K, join, payload, req, start, task
from qyrbelrte.api import ELineEnding, ERtePolicyID

BEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 40
STALL = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
heard, alarms = {}, []


def beat(t):
    alias, cycle = t.agent._RcTaskAliasName(), t.agent._RcCurrentRunPhaseIterationNo() + 1
    t.agent._RcSendMsg(dog.agent._RcTaskUID(), ANY, ANY, payload({"v": (alias, cycle == BEATS)}))
    if alias == "worker1" and cycle == BEATS // 2:
        time.sleep(STALL)
    return STOP if cycle == BEATS else CONTINUE


def heartbeat(t, msg):
    alias, last = msg.msgPayload.GetParameter("v")
    heard[alias] = time.monotonic()
    if last:
        del heard[alias]
    return CONTINUE


def check(t):
    now = time.monotonic()
    for alias, at in heard.items():
        if now - at > 0.4 and alias not in alarms:
            alarms.append(alias)
            req(K.eLogWarning, f"{alias} has been silent for {now - at:.1f} s")
    return CONTINUE


def view(port, lines):
    for _ in range(200):
        try:
            with socket.create_connection(("127.0.0.1", port)) as sock:
                lines.extend(sock.makefile(encoding="utf-8"))
            return
        except OSError:
            time.sleep(0.05)


with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
path = os.path.join(tempfile.mkdtemp(), "watchdog.log")
lines = []
viewer = threading.Thread(target=view, args=(port, lines), daemon=True)
viewer.start()
req(K.eRtePolicyConfigure, [ERtePolicyID.eEnableLogRDFileSink, ERtePolicyID.eEnableLogRDTcpSink],
    fwrdFileSinkPath_=path, fwrdTcpSinkIpAddr_="127.0.0.1", fwrdTcpSinkPort_=port, fwrdTcpSinkLineEnding_=ELineEnding.LF)
start("--log-level", "info")
dog = task("watchdog", run=check, on_message=heartbeat, period=0.1)
workers = [task(f"worker{i}", run=beat, period=0.05) for i in range(3)]
for worker in workers:
    worker.agent._RcJoin()
dog.agent._RcStop()
join()
viewer.join()
with open(path, encoding="utf-8") as f:
    print(f"alarms: {alarms}; {len(f.readlines())} lines in {path}, {len(lines)} over TCP")
