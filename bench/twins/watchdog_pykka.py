"""examples/watchdog.py on pykka actors: the log through the host's logging to the console, a
file and a handler of its own that serves one TCP viewer; the watchdog an actor told each
heartbeat and, by a ticker thread, to look every 100 ms; each worker an actor told to beat."""

import logging
import os
import socket
import sys
import tempfile
import threading
import time

import pykka

BEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 40
STALL = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
alarms = []


class TcpHandler(logging.Handler):
    """Serves the log to one viewer that connects; the lines before it wait."""

    def __init__(self, port):
        super().__init__()
        self.server = socket.create_server(("127.0.0.1", port))
        self.peer, self.waiting = None, []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        peer, _ = self.server.accept()
        with self.lock:
            for line in self.waiting:
                peer.sendall(line)
            self.peer = peer

    def emit(self, record):
        line = (self.format(record) + "\n").encode()
        if self.peer is None:
            self.waiting.append(line)
        else:
            self.peer.sendall(line)

    def close(self):
        if self.peer is not None:
            self.peer.close()
        self.server.close()
        super().close()


class Watchdog(pykka.ThreadingActor):
    def __init__(self):
        super().__init__()
        self.heard = {}

    def on_receive(self, message):
        if message == "check":
            now = time.monotonic()
            for alias, at in self.heard.items():
                if now - at > 0.4 and alias not in alarms:
                    alarms.append(alias)
                    logging.warning(f"{alias} has been silent for {now - at:.1f} s")
            return
        alias, last = message
        self.heard[alias] = time.monotonic()
        if last:
            del self.heard[alias]


class Worker(pykka.ThreadingActor):
    def __init__(self, alias, dog):
        super().__init__()
        self.alias, self.dog = alias, dog

    def on_receive(self, message):
        for cycle in range(1, BEATS + 1):
            self.dog.tell((self.alias, cycle == BEATS))
            if self.alias == "worker1" and cycle == BEATS // 2:
                time.sleep(STALL)
            time.sleep(0.05)


def tick(dog, stop):
    while not stop.wait(0.1):
        dog.tell("check")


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
tcp = TcpHandler(port)
logging.basicConfig(format="[%(asctime)s][%(levelname)s][%(threadName)s] %(message)s", level=logging.INFO,
                    handlers=[logging.StreamHandler(sys.stdout), logging.FileHandler(path), tcp])
lines = []
viewer = threading.Thread(target=view, args=(port, lines), daemon=True)
viewer.start()
stop = threading.Event()
try:
    dog = Watchdog.start()
    ticker = threading.Thread(target=tick, args=(dog, stop), daemon=True)
    ticker.start()
    futures = [Worker.start(f"worker{i}", dog).ask("beat", block=False) for i in range(3)]
    for future in futures:
        future.get()
finally:
    stop.set()
    pykka.ActorRegistry.stop_all()
logging.shutdown()
viewer.join()
with open(path, encoding="utf-8") as f:
    print(f"alarms: {alarms}; {len(f.readlines())} lines in {path}, {len(lines)} over TCP")
