"""The message and task rows with the live view off and on, side by side in one framework
run: round trips between two message-only tasks, one pair's one-way messages, and a task's
start and join, each measured in alternating rounds without the view's server and with it
(`qyrbelrte.view` imported, its server up and its snapshot fetched every second, as an open
page fetches it), so that both meet the same load. Also the time a snapshot takes, and a
fetch of it through the server (this process's client and the server's answer together).

A round with the view on begins once the reader's first fetch is answered: the rows show what
a served and fetched view costs the run between fetches (a fetch every second is the page's
whole cost: `fetch_ms` per second). A measurement begun with that first fetch would have the
fetch (a new connection, a handler thread, the snapshot, the client's own work: a few ms with
the interpreter's lock) inside a round trip row of about 10 ms, every round alike, where the
best of the rounds cannot leave it out.

Run as `python3 bench/viewbench.py` (PYTHONPATH=build/pkg); prints one JSON line:
{"rtt": {"off": us, "on": us}, "oneway": {...}, "task": {...}, "snapshot_ms": ms,
"fetch_ms": ms, "fetched": n}. `bench_view.py` turns it into rows. Nothing is asserted.
"""

import json
import os
import statistics
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from msgbench import N_ONE_WAY, N_RTT, REPEATS, OneWay, PingPong, start_framework, stop_framework  # noqa: E402

N_TASKS = 100
# Rounds of each row off and on (best of them); VIEWBENCH_ROUNDS sets more on a loaded machine.
ROUNDS = int(os.environ.get("VIEWBENCH_ROUNDS", "") or max(2 * REPEATS, 10))


class Viewer:
    """The view's server and a reader that fetches the snapshot every second while on."""

    def __init__(self):
        import qyrbelrte.view
        self.view = qyrbelrte.view
        self.server = None
        self.stop = threading.Event()
        self.answered = threading.Event()
        self.fetched = 0
        self.fetch_s = []

    def on(self):
        self.server = self.view.serve()
        self.stop.clear()
        self.answered.clear()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        if not self.answered.wait(30):
            raise RuntimeError("the view's server did not answer a fetch in 30 s")

    def read(self):
        while not self.stop.is_set():
            t0 = time.perf_counter()
            with urllib.request.urlopen(self.server.url + "snapshot.json", timeout=30) as r:
                r.read()
            self.fetch_s.append(time.perf_counter() - t0)
            self.fetched += 1
            self.answered.set()
            self.stop.wait(1.0)

    def off(self):
        if self.server is not None:
            self.stop.set()
            self.reader.join(30)
            self.server.stop()
            self.server = None


def main():
    req, K, Task, CONTINUE, STOP = start_framework()
    pp = PingPong(Task, CONTINUE, STOP)
    ow = OneWay(Task, CONTINUE, STOP, 1)

    def tasks():
        t0 = time.perf_counter()
        for i in range(N_TASKS):
            t = Task(f"t{i}", run=lambda t: STOP)
            t.Start()
            assert t.agent._RcJoin(60.0)
        return (time.perf_counter() - t0) / N_TASKS

    rows = {"rtt": lambda: pp.once(N_RTT), "oneway": lambda: 1.0 / ow.once(N_ONE_WAY), "task": tasks}
    viewer = Viewer()
    for fn in rows.values():  # warm-up
        fn()
    # Each row off and on in turn, round after round (which goes first alternates): both meet
    # the same load.
    best = {name: {"off": float("inf"), "on": float("inf")} for name in rows}
    for i in range(ROUNDS):
        for name, fn in rows.items():
            for mode in (("off", "on") if i % 2 == 0 else ("on", "off")):
                viewer.on() if mode == "on" else viewer.off()
                best[name][mode] = min(best[name][mode], fn() * 1e6)
    viewer.off()
    t0 = time.perf_counter()
    for _ in range(20):
        viewer.view.snapshot()
    snap_ms = (time.perf_counter() - t0) / 20 * 1e3
    stop_framework(req, K)
    fetch_ms = statistics.median(viewer.fetch_s) * 1e3 if viewer.fetch_s else None
    print(json.dumps({**best, "snapshot_ms": snap_ms, "fetch_ms": fetch_ms, "fetched": viewer.fetched}))


if __name__ == "__main__":
    main()
