"""examples/watchdog.py on threads and queues: the log through the host's logging to the
console, a file and a handler of its own that serves one TCP viewer; the heartbeats on a queue
that the watchdog thread reads between its looks."""

import logging
import os
import queue
import socket
import sys
import tempfile
import threading
import time
import traceback

BEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 40
STALL = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
beats: queue.Queue = queue.Queue()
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


def worker(alias):
    for cycle in range(1, BEATS + 1):
        beats.put((alias, cycle == BEATS))
        if alias == "worker1" and cycle == BEATS // 2:
            time.sleep(STALL)
        time.sleep(0.05)


def watchdog(stop):
    heard = {}
    while not stop.is_set():
        deadline = time.monotonic() + 0.1
        while (left := deadline - time.monotonic()) > 0:
            try:
                alias, last = beats.get(timeout=left)
            except queue.Empty:
                break
            heard[alias] = time.monotonic()
            if last:
                del heard[alias]
        now = time.monotonic()
        for alias, at in heard.items():
            if now - at > 0.4 and alias not in alarms:
                alarms.append(alias)
                logging.warning(f"{alias} has been silent for {now - at:.1f} s")


def view(port, lines):
    for _ in range(200):
        try:
            with socket.create_connection(("127.0.0.1", port)) as sock:
                lines.extend(sock.makefile(encoding="utf-8"))
            return
        except OSError:
            time.sleep(0.05)


def failed(args):
    traceback.print_exception(args.exc_value)
    os._exit(1)


with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
path = os.path.join(tempfile.mkdtemp(), "watchdog.log")
tcp = TcpHandler(port)
logging.basicConfig(format="[%(asctime)s][%(levelname)s][%(threadName)s] %(message)s", level=logging.INFO,
                    handlers=[logging.StreamHandler(sys.stdout), logging.FileHandler(path), tcp])
threading.excepthook = failed
lines = []
viewer = threading.Thread(target=view, args=(port, lines), daemon=True)
viewer.start()
stop = threading.Event()
dog = threading.Thread(target=watchdog, args=(stop,), daemon=True)
dog.start()
workers = [threading.Thread(target=worker, args=(f"worker{i}",), daemon=True) for i in range(3)]
for w in workers:
    w.start()
for w in workers:
    w.join()
stop.set()
dog.join()
logging.shutdown()
viewer.join()
with open(path, encoding="utf-8") as f:
    print(f"alarms: {alarms}; {len(f.readlines())} lines in {path}, {len(lines)} over TCP")
