"""A watchdog with file and TCP logging: three workers send the task "watchdog" a heartbeat
every 50 ms, and a last one when they end; the second stalls once, for STALL seconds. The
watchdog looks every 100 ms and logs a warning for a worker silent longer than 0.4 s. The log
goes to the console, to a file and to a TCP viewer (a thread of this script that connects to
the runtime and keeps the lines it gets).

    watchdog.py [BEATS [STALL]]     heartbeats per worker (40), the stall in seconds (1.0)
"""

import os
import socket
import sys
import tempfile
import threading
import time

import qyrbelrte.app as app

BEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 40
STALL = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
heard: dict[str, float] = {}
alarms: list[str] = []


def beat(task: app.Task) -> app.Stop:
    task.send("watchdog", (task.alias, task.cycle == BEATS))
    if task.alias == "worker1" and task.cycle == BEATS // 2:
        time.sleep(STALL)
    return app.STOP if task.cycle == BEATS else None


def heartbeat(task: app.Task, msg: app.Message) -> None:
    alias, last = msg.payload
    heard[alias] = time.monotonic()
    if last:
        del heard[alias]


def check(task: app.Task) -> None:
    now = time.monotonic()
    for alias, at in heard.items():
        if now - at > 0.4 and alias not in alarms:
            alarms.append(alias)
            task.log.warning(f"{alias} has been silent for {now - at:.1f} s")


def view(port: int, lines: list[str]) -> None:
    """The TCP viewer: connects once the runtime listens, keeps the lines until it closes."""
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
lines: list[str] = []
viewer = threading.Thread(target=view, args=(port, lines), daemon=True)
viewer.start()
with app.run(log_file=path, tcp_port=port) as fw:
    dog = fw.task("watchdog", run=check, period=0.1, on_message=heartbeat)
    workers = [fw.task(f"worker{i}", run=beat, period=0.05) for i in range(3)]
    for worker in workers:
        worker.join()
    dog.stop()
viewer.join()
with open(path, encoding="utf-8") as f:
    print(f"alarms: {alarms}; {len(f.readlines())} lines in {path}, {len(lines)} over TCP")
