"""What the benchmark rows share: best-of timing with a warm-up, the answer of a row that
cannot run, and finding a runtime module by its file name.

A row is a function answering a `Row`; `bench/run.py` runs each in a process of its own.
Benchmarks only measure: nothing here asserts a speed.
"""

import os
import threading
import time
from dataclasses import dataclass

import qyrbelrte

REPEATS = 5


class NotAvailable(Exception):
    """The row cannot run here; the text says why ("not available yet", "not installed")."""


@dataclass
class Row:
    unit: str             # e.g. "ns/op"; lower is better unless `higher` is set
    ours: float
    host: float | None    # the host's (or peer's) figure
    host_name: str
    higher: bool = False  # a rate: more is better
    note: str = ""
    # CPU beside the wall time: the process's CPU per operation (every thread), in
    # `cpu_unit`, for the runtime and for the host or peer.
    cpu: float | None = None
    host_cpu: float | None = None
    cpu_unit: str = ""


def best(fn, repeats=REPEATS):
    """The smallest of `repeats` results of `fn()` after one warm-up call."""
    fn()
    return min(fn() for _ in range(repeats))


def best_each(*fns, repeats=REPEATS):
    """The smallest result of each of `fns`, measured in alternating rounds after a warm-up
    of each, so that all of them meet the same load (a side-by-side ratio)."""
    for fn in fns:
        fn()
    bests = [float("inf")] * len(fns)
    for _ in range(repeats):
        bests = [min(b, fn()) for b, fn in zip(bests, fns)]
    return bests


def per_op(n, body):
    """A measurement: seconds per operation of `body(n)` (which runs n operations)."""
    def run():
        t0 = time.perf_counter()
        body(n)
        return (time.perf_counter() - t0) / n
    return run


def timed_threads(n_threads, work):
    """Seconds from the common start of `n_threads` threads running `work()` to the end of all."""
    start = threading.Barrier(n_threads + 1)

    def run():
        start.wait()
        work()

    workers = [threading.Thread(target=run) for _ in range(n_threads)]
    for t in workers:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    for t in workers:
        t.join()
    return time.perf_counter() - t0


def find_module(leaf):
    """The dotted name of the runtime module whose file is `leaf` (any package), or None."""
    root = os.path.dirname(qyrbelrte.__file__)
    for d, _, files in os.walk(root):
        for f in files:
            if f == leaf + ".py" or (f.startswith(leaf + ".cpython") and f.endswith(".so")):
                rel = os.path.relpath(os.path.join(d, leaf), os.path.dirname(root))
                return rel.replace(os.sep, ".")
    return None


def require(leaf, attr):
    """The attribute `attr` of the runtime module `leaf`; NotAvailable while it is missing."""
    import importlib
    name = find_module(leaf)
    mod = importlib.import_module(name) if name else None
    if mod is None or not hasattr(mod, attr):
        raise NotAvailable("not available yet")
    return getattr(mod, attr)


def pykka_round_trip(n_, timeoutS_):
    """Seconds per request-reply round trip between two `pykka` actors telling each other,
    one measurement of `n_` round trips (pykka must be importable)."""
    import pykka

    class Ponger(pykka.ThreadingActor):
        def on_receive(self, message):
            message["from"].tell({"from": self.actor_ref})

    class Pinger(pykka.ThreadingActor):
        def __init__(self, done):
            super().__init__()
            self.done, self.left = done, 0

        def on_receive(self, message):
            if "go" in message:
                self.left = message["go"]
                message["to"].tell({"from": self.actor_ref})
                return
            self.left -= 1
            if self.left > 0:
                message["from"].tell({"from": self.actor_ref})
            else:
                self.done.set()

    done = threading.Event()
    ponger, pinger = Ponger.start(), Pinger.start(done)
    try:
        t0 = time.perf_counter()
        pinger.tell({"go": n_, "to": ponger})
        assert done.wait(timeoutS_)
        return (time.perf_counter() - t0) / n_
    finally:
        pykka.ActorRegistry.stop_all()
