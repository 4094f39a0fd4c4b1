"""Messages between application tasks through the API gate in a real framework run, as an
application makes them (`eStartQyrFW`, tasks by `eCreateRCTA`, sends from the tasks' own
threads), against two threads on `queue.Queue` and two `pykka` actors.

Run as `python3 bench/msgbench.py MODE [ARG]` in a fresh interpreter (one framework start per
process); prints one JSON line with the figures. `bench_messages.py` turns them into rows.

Modes:
    rtt [periodMS]     request-reply round trips between two tasks: message-only tasks at the
                       default settings (no period), or cyclic tasks (a run callback every
                       periodMS) that take their messages in their cycles
    oneway PAIRS       one-way throughput of PAIRS sender/receiver pairs at once
    idle256            one pair's one-way throughput without and with 256 idle registered
                       message-only tasks, and the idle framework's CPU with those 256 tasks
    cpu                CPU per one-way message of one pair (sender and receiver together)
    payload SIZE       one pair's one-way messages each with a new payload (small: a dict of two
                       ints, 10k, 1m), beside the bare message and `queue.Queue` carrying a
                       pickle of the same object
    pipeline           a producer, 4 workers and a collector passing 10,000 items in payloads,
                       against `threading` + `queue.Queue` and `pykka` actors, each with the
                       process's context switches per item (`*_sw`)
    stages             a producer and three message-only stages in a row passing 50,000 items in
                       payloads (each stage's result a payload of its own), against three threads
                       on bounded `queue.Queue`s and three `pykka` actors
    kv                 a key-value service task and 4 client tasks, 20,000 request/answer pairs
                       in payloads (each client asks after its last answer), against a service
                       thread and 4 client threads on `queue.Queue`s and a `pykka` actor asked
                       by 4 client threads
    bcast N            broadcast to N message-only tasks, per delivered message, against a loop
                       of `queue.Queue.put` to N queues drained by N threads; `ours_cast`: the
                       sending task's share (its broadcasts' wall time per delivered message),
                       the rest is the receivers' wakes and deliveries after it

Every figure comes with the process's CPU time beside it (`process_time`: every thread of
the process, the framework's own included). MSGBENCH_HOG=N runs N busy processes beside the
measurement (a loaded machine).
"""

import json
import multiprocessing
import os
import pickle
import queue
import resource
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# MSGBENCH_QUICK=1: fewer messages and repeats (a slow build at its default poll takes
# about 100 ms a hop).
QUICK = os.environ.get("MSGBENCH_QUICK") == "1"
REPEATS = 2 if QUICK else 5
WAIT = 300.0
N_RTT = 40 if QUICK else 400
N_ONE_WAY = 1_000 if QUICK else 4_000


def gate():
    import qyrbelrte  # noqa: F401
    from qyrbelrte._qrteg._rfwg import gatecore as G
    from qyrbelrte.api import EExecutionCmdID, EXmsgPredefinedID, IRCCommTask
    K = G._EApiRequestKey

    def req(key, *a, **kw):
        return G._HMAIF(G._ApiRequest(key, a, kw, None))

    class Task(IRCCommTask):
        """A callback task as an application makes one through the gate."""

        def __init__(self, name, run=None, onMessage=None, periodMS=0):
            self.agent = req(K.eCreateRCTA, False, self, name, run, None, None, onMessage, None, None, False,
                             onMessage is not None, run is None, True, periodMS)
            assert self.agent is not None, name

        uid = property(lambda s: s.agent._RcTaskUID())

        def Start(self):
            assert self.agent._RcStart()

        def Send(self, to, label, payload=None):
            return self.agent._RcSendMsg(to, label, EXmsgPredefinedID.DontCare, payload)

        def SendSure(self, to, label, make=None):
            """A send that ends with the message in: the waiting send where the runtime has
            one, else a send refused under back pressure tried again after a millisecond (as
            an application had to); each try with a new payload (a send uses its payload up)."""
            if WAITING[0]:
                pl = make() if make else None
                mid = (self.agent._RcSendMsg(to, label, EXmsgPredefinedID.DontCare, pl, maxWTime_=WAIT) if WAITING[1]
                       else self.agent._RcSendMsg(to, label, EXmsgPredefinedID.DontCare, pl, WAIT))
                assert mid, "a waiting send was refused"
                return mid
            while True:
                mid = self.Send(to, label, make() if make else None)
                if mid:
                    return mid
                time.sleep(0.001)

        def Broadcast(self, label):
            return self.agent._RcBroadcastMsg(label, EXmsgPredefinedID.DontCare, None)

    return req, K, Task, EExecutionCmdID.CONTINUE, EExecutionCmdID.STOP


# Whether the runtime's send takes a time-out to wait for room, and whether only by name (an
# earlier build also takes it by position: each build is measured with the form it had).
WAITING = [False, True]


def cpu_wall(fn):
    """(wall, CPU) seconds of `fn()`; CPU of the whole process."""
    c0, t0 = time.process_time(), time.perf_counter()
    fn()
    return time.perf_counter() - t0, time.process_time() - c0


def switches():
    """The process's context switches so far, voluntary and not (its ended threads too)."""
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return ru.ru_nvcsw + ru.ru_nivcsw


def hog_start():
    """MSGBENCH_HOG=N busy processes beside the measurement; answers a stop function."""
    n = int(os.environ.get("MSGBENCH_HOG", "0") or 0)
    if n <= 0:
        return lambda: None
    stop = multiprocessing.get_context("fork").Event()
    procs = [multiprocessing.get_context("fork").Process(target=_hog, args=(stop,), daemon=True) for _ in range(n)]
    for p in procs:
        p.start()

    def end():
        stop.set()
        for p in procs:
            p.join(10)
            if p.is_alive():
                p.kill()
    return end


def _hog(stop):
    while not stop.is_set():
        for _ in range(100_000):
            pass


def best_each(*fns, repeats=REPEATS):
    """The (wall, CPU) pair of least wall time of each of `fns`, measured in alternating
    rounds after a warm-up of each (a side-by-side ratio under the same load)."""
    for fn in fns:
        fn()
    bests = [None] * len(fns)
    for _ in range(repeats):
        bests = [min(b, fn()) if b else fn() for b, fn in zip(bests, fns)]
    return bests


def best(fn, repeats=REPEATS):
    fn()
    return min(fn() for _ in range(repeats))


def start_framework():
    req, K, Task, CONTINUE, STOP = gate()
    assert req(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "error"]) is True
    # A send off any task (refused at once) tells whether the send takes a time-out.
    probe = Task("probe", onMessage=lambda t, m: CONTINUE)
    WAITING[0] = WAITING[1] = True
    try:
        probe.agent._RcSendMsg(0, 1, 1, None, 1)
        WAITING[1] = False
    except TypeError:
        try:
            probe.agent._RcSendMsg(0, 1, 1, None, maxWTime_=1)
        except TypeError:
            WAITING[0] = False
    return req, K, Task, CONTINUE, STOP


def stop_framework(req, K):
    req(K.eStopQyrFW)
    req(K.eJoinQyrFW)


# ---- round trip -------------------------------------------------------------------------------

def rtt(period_ms):
    req, K, Task, CONTINUE, STOP = start_framework()
    state = {"left": 0, "t0": 0.0, "go": threading.Event(), "done": threading.Event()}
    cyclic = period_ms > 0

    def on_ping(t, m):          # the ponger answers every request
        t.Send(m.msgHeader.msgSender, 2)
        return CONTINUE

    def on_pong(t, m):          # the pinger counts the answers and asks again
        state["left"] -= 1
        if state["left"] > 0:
            t.Send(ponger.uid, 1)
        else:
            state["dt"] = time.perf_counter() - state["t0"]
            state["done"].set()
        return CONTINUE

    def kick(t):
        # The pinger's run callback (cyclic) or a one-shot kicker task sends the first request.
        if state["go"].is_set():
            state["go"].clear()
            state["t0"] = time.perf_counter()
            pinger.Send(ponger.uid, 1) if t is pinger else t.Send(pinger.uid, 3)
        return CONTINUE if cyclic else STOP

    def on_kick_or_pong(t, m):
        if m.msgHeader.msgLabel == 3:
            state["t0"] = time.perf_counter()
            t.Send(ponger.uid, 1)
            return CONTINUE
        return on_pong(t, m)

    run = (lambda t: CONTINUE) if cyclic else None
    ponger = Task("ponger", run=run, onMessage=on_ping, periodMS=period_ms)
    pinger = Task("pinger", run=kick if cyclic else None, onMessage=on_kick_or_pong, periodMS=period_ms)
    ponger.Start()
    pinger.Start()

    def once():
        state["left"] = N_RTT
        state["done"].clear()
        c0 = time.process_time()
        state["go"].set()
        if not cyclic:
            Task("kick", run=kick).Start()
        assert state["done"].wait(WAIT), "the round trips did not end"
        return state["dt"] / N_RTT, (time.process_time() - c0) / N_RTT

    def host_once():
        q, r = queue.Queue(), queue.Queue()
        n = N_RTT * 5

        def echo():
            for _ in range(n):
                r.put(q.get())
        th = threading.Thread(target=echo)
        th.start()
        c0, t0 = time.process_time(), time.perf_counter()
        for i in range(n):
            q.put(i)
            r.get()
        dt, cpu = time.perf_counter() - t0, time.process_time() - c0
        th.join()
        return dt / n, cpu / n

    def pykka_once():
        c0 = time.process_time()
        wall = pykka_round_trip(N_RTT * 5, WAIT)
        return wall, (time.process_time() - c0) / (N_RTT * 5)

    # Alternating rounds with the framework idle beside them, so that all meet the same load.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from benchkit import pykka_round_trip
    try:
        import pykka  # noqa: F401
        peers = [host_once, pykka_once]
    except ImportError:
        peers = [host_once]
    hog = hog_start()
    try:
        figures = best_each(once, *peers, repeats=REPEATS)
    finally:
        hog()
    stop_framework(req, K)
    out = {"ours": figures[0][0] * 1e6, "host": figures[1][0] * 1e6, "pykka": None,
           "ours_cpu": figures[0][1] * 1e6, "host_cpu": figures[1][1] * 1e6, "pykka_cpu": None}
    if len(figures) > 2:
        out["pykka"], out["pykka_cpu"] = figures[2][0] * 1e6, figures[2][1] * 1e6
    return out


class PingPong:
    """Two message-only tasks at the default settings: a measurement has a one-shot task kick
    the pinger, which asks the ponger `n` times, each request after the last answer."""

    def __init__(self, Task, CONTINUE, STOP):
        self.Task, self.STOP = Task, STOP
        st = self.st = {"left": 0, "t0": 0.0, "dt": 0.0, "done": threading.Event()}

        def on_ping(t, m):
            t.Send(m.msgHeader.msgSender, 2)
            return CONTINUE

        def on_pong(t, m):
            if m.msgHeader.msgLabel == 3:  # the kick
                st["t0"] = time.perf_counter()
                t.Send(self.ponger.uid, 1)
                return CONTINUE
            st["left"] -= 1
            if st["left"] > 0:
                t.Send(self.ponger.uid, 1)
            else:
                st["dt"] = time.perf_counter() - st["t0"]
                st["done"].set()
            return CONTINUE

        self.ponger = Task("ponger", onMessage=on_ping)
        self.pinger = Task("pinger", onMessage=on_pong)
        self.ponger.Start()
        self.pinger.Start()

    def once(self, n):
        """Seconds per round trip."""
        st = self.st
        st["left"] = n
        st["done"].clear()
        uid = self.pinger.uid
        self.Task("kick", run=lambda t: (t.Send(uid, 3), self.STOP)[1]).Start()
        assert st["done"].wait(WAIT), "the round trips did not end"
        return st["dt"] / n


# ---- one-way throughput -----------------------------------------------------------------------

class OneWay:
    """`pairs` sender/receiver pairs; a measurement has every sender send `n` messages in a
    row from its own thread (a one-shot run task each) while its receiver counts them."""

    def __init__(self, Task, CONTINUE, STOP, pairs):
        self.Task, self.CONTINUE, self.STOP = Task, CONTINUE, STOP
        self.receivers, self.left, self.done = [], [], []
        self.refused = 0
        for i in range(pairs):
            self.left.append(0)
            self.done.append(threading.Event())
            self.receivers.append(Task(f"rcv{i}", onMessage=self.counter(i)))
        for r in self.receivers:
            r.Start()

    def counter(self, i):
        def on(t, m):
            self.left[i] -= 1
            if self.left[i] == 0:
                self.ends[i] = time.perf_counter()
                self.done[i].set()
            return self.CONTINUE
        return on

    def once(self, n):
        pairs = len(self.receivers)
        self.ends = [0.0] * pairs
        starts = [0.0] * pairs
        gate = threading.Barrier(pairs)
        for i in range(pairs):
            self.left[i] = n
            self.done[i].clear()

        def burst(i):
            uid = self.receivers[i].uid

            def run(t):
                gate.wait(WAIT)
                starts[i] = time.perf_counter()
                for _ in range(n):
                    # A send refused under back pressure (the receiver's queue and the
                    # dispatcher's back log full: a starved receiver) is sent again, as an
                    # application does; the count only ends with every message in.
                    while not t.Send(uid, 1):
                        self.refused += 1
                        time.sleep(0.001)
                return self.STOP
            return run
        c0 = time.process_time()
        for i in range(pairs):
            self.Task(f"snd{i}", run=burst(i)).Start()
        for d in self.done:
            assert d.wait(WAIT), "a receiver did not get all its messages"
        self.cpu = (time.process_time() - c0) / (pairs * n)
        return pairs * n / (max(self.ends) - min(starts))


def host_one_way(pairs, n):
    def pair():
        q = queue.Queue()

        def drain():
            for _ in range(n):
                q.get()
        th = threading.Thread(target=drain)
        th.start()
        for i in range(n):
            q.put(i)
        th.join()

    def once():
        ths = [threading.Thread(target=pair) for _ in range(pairs)]
        c0, t0 = time.process_time(), time.perf_counter()
        for th in ths:
            th.start()
        for th in ths:
            th.join()
        return -(pairs * n) / (time.perf_counter() - t0), (time.process_time() - c0) / (pairs * n)

    rate, cpu = min(once() for _ in range(REPEATS + 1))
    return -rate, cpu


def oneway(pairs):
    req, K, Task, CONTINUE, STOP = start_framework()
    n = max(200, N_ONE_WAY // pairs)
    ow = OneWay(Task, CONTINUE, STOP, pairs)

    def once():
        rate = ow.once(n)
        return -rate, ow.cpu
    rate, cpu = min(once() for _ in range(REPEATS + 1))
    stop_framework(req, K)
    host, host_cpu = host_one_way(pairs, n * 5)
    return {"ours": -rate, "host": host, "ours_cpu": cpu * 1e6, "host_cpu": host_cpu * 1e6}


def idle256():
    req, K, Task, CONTINUE, STOP = start_framework()
    ow = OneWay(Task, CONTINUE, STOP, 1)
    without = -best(lambda: -ow.once(N_ONE_WAY))
    idle = [Task(f"idle{i}", onMessage=lambda t, m: CONTINUE) for i in range(256)]
    for t in idle:
        t.Start()
    time.sleep(1.0)
    with_idle = -best(lambda: -ow.once(N_ONE_WAY))
    with_cpu = ow.cpu
    time.sleep(0.5)
    c0, t0 = time.process_time(), time.perf_counter()
    time.sleep(3.0)
    cpu = (time.process_time() - c0) / (time.perf_counter() - t0) * 100
    stop_framework(req, K)
    return {"without": without, "with": with_idle, "cpu": cpu, "with_cpu": with_cpu * 1e6}


def cpu_per_message():
    """CPU (the sender's and the receiver's, the whole process) per one-way message, in us:
    `process_time` over 2,000 messages after a warm-up, best of three."""
    req, K, Task, CONTINUE, STOP = start_framework()
    ow = OneWay(Task, CONTINUE, STOP, 1)
    ow.once(500)
    n, figures = 2_000, []
    for _ in range(3):
        c0 = time.process_time()
        ow.once(n)
        figures.append((time.process_time() - c0) / n * 1e6)
    stop_framework(req, K)
    return {"ours": min(figures)}


# ---- payloads -------------------------------------------------------------------------------

# The payloads: a dict of two ints, and dicts of one byte string of 10 kB and of 1 MB.
PAYLOADS = {"small": lambda: {"a": 1, "b": 2},
            "10k": lambda: {"v": bytes(10_000)},
            "1m": lambda: {"v": bytes(1_000_000)}}
PAYLOAD_N = {"small": 4_000, "10k": 2_000, "1m": 60}


def payload(size):
    """Per one-way message of one pair, wall and CPU: each message with a new payload made by
    the sender and read by the receiver; the same pair without payloads; two threads on a
    `queue.Queue` that carry a pickle of the same object (the sender pickles, the receiver
    unpickles)."""
    req, K, Task, CONTINUE, STOP = start_framework()
    make_obj = PAYLOADS[size]
    n = PAYLOAD_N[size] // (4 if QUICK else 1)
    st = {"left": 0, "done": threading.Event(), "end": 0.0}

    def on(t, m):
        pl = m.msgPayload
        if pl is not None:
            pl.GetParameter("v" if size != "small" else "a")
        st["left"] -= 1
        if st["left"] == 0:
            st["end"] = time.perf_counter()
            st["done"].set()
        return CONTINUE

    rcv = Task("rcv", onMessage=on)
    rcv.Start()

    def ours(with_payload):
        def once():
            st["left"] = n
            st["done"].clear()
            times = {}

            def run(t):
                times["t0"] = time.perf_counter()
                for _ in range(n):
                    t.SendSure(rcv.uid, 1, (lambda: req(K.eCreatePayload, make_obj())) if with_payload else None)
                return STOP
            c0 = time.process_time()
            Task("snd", run=run).Start()
            assert st["done"].wait(WAIT), "the receiver did not get all its messages"
            return (st["end"] - times["t0"]) / n, (time.process_time() - c0) / n
        return once

    def host():
        q = queue.Queue(200)

        def drain():
            for _ in range(n):
                pickle.loads(q.get())
        th = threading.Thread(target=drain)
        c0, t0 = time.process_time(), time.perf_counter()
        th.start()
        for _ in range(n):
            q.put(pickle.dumps(make_obj()))
        th.join()
        return (time.perf_counter() - t0) / n, (time.process_time() - c0) / n

    hog = hog_start()
    try:
        f = best_each(ours(True), ours(False), host, repeats=REPEATS)
    finally:
        hog()
    stop_framework(req, K)
    return {"ours": f[0][0] * 1e6, "ours_cpu": f[0][1] * 1e6, "bare": f[1][0] * 1e6, "bare_cpu": f[1][1] * 1e6,
            "host": f[2][0] * 1e6, "host_cpu": f[2][1] * 1e6, "waiting": WAITING[0]}


# ---- a pipeline -----------------------------------------------------------------------------

N_ITEMS = 2_000 if QUICK else 10_000
N_WORKERS = 4


class Pipeline:
    """A collector task and `workers` worker tasks, message-only: a measurement has a producer
    task send `n` items, each in a payload of two ints, to the workers in turn; each worker
    sends its result in a payload of its own to the collector. Every send ends with the message
    in (`Task.SendSure`)."""

    def __init__(self, req, K, Task, CONTINUE, STOP, workers=N_WORKERS):
        self.req, self.K, self.Task, self.STOP = req, K, Task, STOP
        st = self.st = {"n": 0, "got": 0, "sum": 0, "t0": 0.0, "end": 0.0, "done": threading.Event()}

        def collect(t, m):
            st["got"] += 1
            st["sum"] += m.msgPayload.GetParameter("r")
            if st["got"] == st["n"]:
                st["end"] = time.perf_counter()
                st["done"].set()
            return CONTINUE

        collector = Task("collector", onMessage=collect)
        collector.Start()
        cuid = collector.uid

        def work(t, m):
            pl = m.msgPayload
            r = pl.GetParameter("i") + pl.GetParameter("x")
            t.SendSure(cuid, 2, lambda: req(K.eCreatePayload, {"r": r}))
            return CONTINUE

        self.workers = [Task(f"worker{i}", onMessage=work) for i in range(workers)]
        for w in self.workers:
            w.Start()

    def once(self, n):
        """(seconds from the producer's first send to the collector's last result, the sum of
        the results)."""
        st, req, K = self.st, self.req, self.K
        st.update(n=n, got=0, sum=0)
        st["done"].clear()
        wuids = [w.uid for w in self.workers]

        def produce(t):
            st["t0"] = time.perf_counter()
            for i in range(n):
                t.SendSure(wuids[i % len(wuids)], 1, lambda: req(K.eCreatePayload, {"i": i, "x": i}))
            return self.STOP

        self.Task("producer", run=produce).Start()
        assert st["done"].wait(WAIT), "the pipeline did not end"
        return st["end"] - st["t0"], st["sum"]


def host_pipeline(n, workers=N_WORKERS):
    """The same on threads and `queue.Queue`s of 200 (as the runtime's queues): (wall, CPU,
    context switches) from the producer's first put to the collector's last get, and the sum
    of the results."""
    qs = [queue.Queue(200) for _ in range(workers)]
    out = queue.Queue(200)
    res = {}

    def worker(q):
        while True:
            item = q.get()
            if item is None:
                return
            out.put({"r": item["i"] + item["x"]})

    def collector_():
        total = 0
        for _ in range(n):
            total += out.get()["r"]
        res["sum"] = total

    ths = [threading.Thread(target=worker, args=(q,)) for q in qs] + [threading.Thread(target=collector_)]
    for th in ths:
        th.start()
    c0, t0, s0 = time.process_time(), time.perf_counter(), switches()
    for i in range(n):
        qs[i % workers].put({"i": i, "x": i})
    ths[-1].join()
    dt, cpu, sw = time.perf_counter() - t0, time.process_time() - c0, switches() - s0
    for q in qs:
        q.put(None)
    for th in ths:
        th.join()
    return dt, cpu, sw, res["sum"]


def pykka_collector(key, n, done):
    """An actor that adds up each message's `key` and sets `done` at the `n`th."""
    import pykka

    class Collector(pykka.ThreadingActor):
        def __init__(self):
            super().__init__()
            self.n = self.total = 0

        def on_receive(self, message):
            self.total += message[key]
            self.n += 1
            if self.n == n:
                done.set()

    return Collector


def pykka_timed(feed, done):
    """Wall, CPU and switches of `feed()` until `done`; the actors stopped after."""
    import pykka
    try:
        c0, t0, s0 = time.process_time(), time.perf_counter(), switches()
        feed()
        assert done.wait(WAIT)
        return time.perf_counter() - t0, time.process_time() - c0, switches() - s0
    finally:
        pykka.ActorRegistry.stop_all()


def pipeline():
    """A producer task sends N_ITEMS items (a payload of two ints each) to 4 worker tasks in
    turn, each worker sends its result (a payload) to a collector task; wall and CPU from the
    producer's first send to the collector's last result. Against a producer thread, 4 worker
    threads and a collector thread on `queue.Queue`s (of 200, as the runtime's queues), and
    against 4 worker and a collector `pykka` actors told by the producer."""
    req, K, Task, CONTINUE, STOP = start_framework()
    pipe = Pipeline(req, K, Task, CONTINUE, STOP)
    expect = sum(2 * i for i in range(N_ITEMS))

    def ours():
        c0, s0 = time.process_time(), switches()
        dt, total = pipe.once(N_ITEMS)
        assert total == expect, "a result was lost or wrong"
        return dt, time.process_time() - c0, switches() - s0

    def host():
        dt, cpu, sw, total = host_pipeline(N_ITEMS)
        assert total == expect
        return dt, cpu, sw

    def actors():
        import pykka
        done = threading.Event()

        class Worker(pykka.ThreadingActor):
            def __init__(self, to):
                super().__init__()
                self.to = to

            def on_receive(self, message):
                self.to.tell({"r": message["i"] + message["x"]})

        c = pykka_collector("r", N_ITEMS, done).start()
        ws = [Worker.start(c) for _ in range(N_WORKERS)]
        return pykka_timed(lambda: [ws[i % N_WORKERS].tell({"i": i, "x": i}) for i in range(N_ITEMS)], done)

    return _app_rows(req, K, ours, host, actors, N_ITEMS, "ms")


# ---- three stages in a row ------------------------------------------------------------------

N_STAGE_ITEMS = 10_000 if QUICK else 50_000


def stages():
    """A producer task sends N_STAGE_ITEMS items (a payload each) to the first of three
    message-only stages; each stage sends its result in a payload of its own to the next, the
    last sums them; every send ends with the message in. Wall and CPU from the producer's first
    send to the last stage's last item. Against a producer and three stage threads on
    `queue.Queue`s of 200 (as the runtime's queues), and three `pykka` actors told in a row."""
    req, K, Task, CONTINUE, STOP = start_framework()
    n = N_STAGE_ITEMS
    expect = sum(2 * i + 3 for i in range(n))
    st = {"got": 0, "sum": 0, "t0": 0.0, "end": 0.0, "done": threading.Event()}

    def last(t, m):
        st["got"] += 1
        st["sum"] += m.msgPayload.GetParameter("v")
        if st["got"] == n:
            st["end"] = time.perf_counter()
            st["done"].set()
        return CONTINUE

    def stage(to, fn):
        def on(t, m):
            v = fn(m.msgPayload.GetParameter("v"))
            t.SendSure(to.uid, 1, lambda: req(K.eCreatePayload, {"v": v}))
            return CONTINUE
        return on

    c = Task("stage3", onMessage=last)
    b = Task("stage2", onMessage=stage(c, lambda v: v + 3))
    a = Task("stage1", onMessage=stage(b, lambda v: v * 2))
    for t in (c, b, a):
        t.Start()

    def ours():
        st.update(got=0, sum=0)
        st["done"].clear()
        c0, s0 = time.process_time(), switches()

        def produce(t):
            st["t0"] = time.perf_counter()
            for i in range(n):
                t.SendSure(a.uid, 1, lambda: req(K.eCreatePayload, {"v": i}))
            return STOP

        Task("producer", run=produce).Start()
        assert st["done"].wait(WAIT), "the stages did not end"
        assert st["sum"] == expect, "an item was lost or wrong"
        return st["end"] - st["t0"], time.process_time() - c0, switches() - s0

    def host():
        qa, qb, qc = queue.Queue(200), queue.Queue(200), queue.Queue(200)
        res = {}

        def pass_on(src, dst, fn):
            while True:
                item = src.get()
                if item is None:
                    dst.put(None)
                    return
                dst.put({"v": fn(item["v"])})

        def collect():
            total = 0
            for _ in range(n):
                total += qc.get()["v"]
            res["sum"] = total
            qc.get()  # the end mark

        ths = [threading.Thread(target=pass_on, args=(qa, qb, lambda v: v * 2)),
               threading.Thread(target=pass_on, args=(qb, qc, lambda v: v + 3)), threading.Thread(target=collect)]
        for th in ths:
            th.start()
        c0, t0, s0 = time.process_time(), time.perf_counter(), switches()
        for i in range(n):
            qa.put({"v": i})
        qa.put(None)
        ths[-1].join()
        dt, cpu, sw = time.perf_counter() - t0, time.process_time() - c0, switches() - s0
        for th in ths:
            th.join()
        assert res["sum"] == expect
        return dt, cpu, sw

    def actors():
        import pykka
        done = threading.Event()

        class Stage(pykka.ThreadingActor):
            def __init__(self, to, fn):
                super().__init__()
                self.to, self.fn = to, fn

            def on_receive(self, message):
                self.to.tell({"v": self.fn(message["v"])})

        last_ = pykka_collector("v", n, done).start()
        first = Stage.start(Stage.start(last_, lambda v: v + 3), lambda v: v * 2)
        return pykka_timed(lambda: [first.tell({"v": i}) for i in range(n)], done)

    return _app_rows(req, K, ours, host, actors, n, "ms")


def _app_rows(req, K, ours, host, actors, n, unit):
    """The three sides of an application's benchmark in alternating rounds: wall and CPU in
    ms, context switches per item."""
    peers = [ours, host]
    try:
        import pykka  # noqa: F401
        peers.append(actors)
    except ImportError:
        pass
    hog = hog_start()
    try:
        f = best_each(*peers, repeats=max(2, REPEATS - 2))
    finally:
        hog()
    stop_framework(req, K)
    out = {"ours": f[0][0] * 1e3, "ours_cpu": f[0][1] * 1e3, "host": f[1][0] * 1e3, "host_cpu": f[1][1] * 1e3,
           "pykka": None, "pykka_cpu": None, "waiting": WAITING[0], "n": n,
           "ours_sw": f[0][2] / n, "host_sw": f[1][2] / n, "pykka_sw": None}
    if len(f) > 2:
        out["pykka"], out["pykka_cpu"], out["pykka_sw"] = f[2][0] * 1e3, f[2][1] * 1e3, f[2][2] / n
    return out


# ---- a key-value service --------------------------------------------------------------------

N_KV_CLIENTS = 4
N_KV_PAIRS = 4_000 if QUICK else 20_000


def kv():
    """A service task keeps a dictionary; 4 client tasks each make N_KV_PAIRS / 4 requests (a
    put or a get of a key, in a payload), each after the answer to the last (a payload
    carrying the value). Wall and CPU from the clients' kick to the last answer. Against a
    service thread and 4 client threads on `queue.Queue`s (a request queue, one answer queue
    per client), and a `pykka` actor asked by 4 client threads (`ask`, waiting for each
    answer)."""
    req, K, Task, CONTINUE, STOP = start_framework()
    per = N_KV_PAIRS // N_KV_CLIENTS
    n = per * N_KV_CLIENTS
    table = {}

    def serve(t, m):
        p = m.msgPayload
        k, v = p.GetParameter("k"), p.GetParameter("v")
        if v is None:
            v = table.get(k, 0)
        else:
            table[k] = v
        t.SendSure(m.msgHeader.msgSender, 2, lambda: req(K.eCreatePayload, {"v": v}))
        return CONTINUE

    service = Task("kvservice", onMessage=serve)
    service.Start()
    st = {"left": [0] * N_KV_CLIENTS, "done": [threading.Event() for _ in range(N_KV_CLIENTS)],
          "sum": [0] * N_KV_CLIENTS, "end": [0.0] * N_KV_CLIENTS}

    def client(i):
        def ask(t, j):
            key = f"k{i}.{j // 2 % 64}"
            t.SendSure(service.uid, 1, lambda: req(K.eCreatePayload, {"k": key, "v": j if j % 2 == 0 else None}))

        def on(t, m):
            if m.msgHeader.msgLabel == 2:
                st["sum"][i] += m.msgPayload.GetParameter("v")
                st["left"][i] -= 1
                if st["left"][i] == 0:
                    st["end"][i] = time.perf_counter()
                    st["done"][i].set()
                    return CONTINUE
            ask(t, per - st["left"][i])
            return CONTINUE
        return on

    clients = [Task(f"kvclient{i}", onMessage=client(i)) for i in range(N_KV_CLIENTS)]
    for c in clients:
        c.Start()
    # What each client's answers add up to: a put answers its value, a get the value of the
    # put before it of the same key.
    expect = sum(j if j % 2 == 0 else j - 1 for j in range(per)) * N_KV_CLIENTS

    def ours():
        table.clear()
        for i in range(N_KV_CLIENTS):
            st["left"][i], st["sum"][i] = per, 0
            st["done"][i].clear()
        uids = [c.uid for c in clients]
        c0, s0 = time.process_time(), switches()
        t0 = [0.0]

        def kick(t):
            t0[0] = time.perf_counter()
            for u in uids:
                t.SendSure(u, 3)
            return STOP

        Task("kvkick", run=kick).Start()
        for d in st["done"]:
            assert d.wait(WAIT), "a client did not get all its answers"
        assert sum(st["sum"]) == expect, "an answer was lost or wrong"
        return max(st["end"]) - t0[0], time.process_time() - c0, switches() - s0

    def host():
        requests = queue.Queue()
        answers = [queue.Queue() for _ in range(N_KV_CLIENTS)]
        sums = [0] * N_KV_CLIENTS
        tbl = {}

        def service_():
            while True:
                r = requests.get()
                if r is None:
                    return
                i, k, v = r
                if v is None:
                    v = tbl.get(k, 0)
                else:
                    tbl[k] = v
                answers[i].put({"v": v})

        def client_(i):
            for j in range(per):
                requests.put((i, f"k{i}.{j // 2 % 64}", j if j % 2 == 0 else None))
                sums[i] += answers[i].get()["v"]

        srv = threading.Thread(target=service_)
        srv.start()
        ths = [threading.Thread(target=client_, args=(i,)) for i in range(N_KV_CLIENTS)]
        c0, t0, s0 = time.process_time(), time.perf_counter(), switches()
        for th in ths:
            th.start()
        for th in ths:
            th.join()
        dt, cpu, sw = time.perf_counter() - t0, time.process_time() - c0, switches() - s0
        requests.put(None)
        srv.join()
        assert sum(sums) == expect
        return dt, cpu, sw

    def actors():
        import pykka

        class Service(pykka.ThreadingActor):
            def __init__(self):
                super().__init__()
                self.tbl = {}

            def on_receive(self, message):
                k, v = message["k"], message["v"]
                if v is None:
                    return {"v": self.tbl.get(k, 0)}
                self.tbl[k] = v
                return {"v": v}

        ref = Service.start()
        sums = [0] * N_KV_CLIENTS

        def client_(i):
            for j in range(per):
                sums[i] += ref.ask({"k": f"k{i}.{j // 2 % 64}", "v": j if j % 2 == 0 else None}, timeout=WAIT)["v"]

        try:
            ths = [threading.Thread(target=client_, args=(i,)) for i in range(N_KV_CLIENTS)]
            c0, t0, s0 = time.process_time(), time.perf_counter(), switches()
            for th in ths:
                th.start()
            for th in ths:
                th.join()
            assert sum(sums) == expect
            return time.perf_counter() - t0, time.process_time() - c0, switches() - s0
        finally:
            pykka.ActorRegistry.stop_all()

    return _app_rows(req, K, ours, host, actors, n, "ms")


# ---- broadcast ------------------------------------------------------------------------------

def bcast(receivers):
    """Wall and CPU per delivered message of broadcasts to `receivers` message-only tasks
    that count them (from a one-shot task), against a loop of `queue.Queue.put` into one
    queue per receiver, each drained by a thread of its own."""
    req, K, Task, CONTINUE, STOP = start_framework()
    m = max(4, min(200, 4_000 // receivers)) // (4 if QUICK else 1) or 1
    st = {"left": 0, "done": threading.Event(), "end": 0.0}
    lock = threading.Lock()

    def on(t, msg):
        with lock:
            st["left"] -= 1
            if st["left"] == 0:
                st["end"] = time.perf_counter()
                st["done"].set()
        return CONTINUE

    tasks = [Task(f"rcv{i}", onMessage=on) for i in range(receivers)]
    for t in tasks:
        t.Start()
    time.sleep(0.5)

    def ours():
        st["left"] = m * receivers
        st["done"].clear()
        times = {}

        def run(t):
            times["t0"] = time.perf_counter()
            for _ in range(m):
                assert t.Broadcast(1), "a broadcast was refused"
            times["t1"] = time.perf_counter()
            return STOP
        c0 = time.process_time()
        Task("caster", run=run).Start()
        assert st["done"].wait(WAIT), "a receiver did not get all its messages"
        n = m * receivers
        return (st["end"] - times["t0"]) / n, (time.process_time() - c0) / n, (times["t1"] - times["t0"]) / n

    def host():
        qs = [queue.Queue() for _ in range(receivers)]

        def drain(q):
            for _ in range(m):
                q.get()
        ths = [threading.Thread(target=drain, args=(q,)) for q in qs]
        for th in ths:
            th.start()
        c0, t0 = time.process_time(), time.perf_counter()
        for i in range(m):
            for q in qs:
                q.put(i)
        for th in ths:
            th.join()
        return (time.perf_counter() - t0) / (m * receivers), (time.process_time() - c0) / (m * receivers)

    hog = hog_start()
    try:
        f = best_each(ours, host, repeats=max(2, REPEATS - 2))
    finally:
        hog()
    stop_framework(req, K)
    return {"ours": f[0][0] * 1e6, "ours_cpu": f[0][1] * 1e6, "ours_cast": f[0][2] * 1e6, "host": f[1][0] * 1e6,
            "host_cpu": f[1][1] * 1e6}


def main():
    mode, arg = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else "0")
    out = {"rtt": lambda: rtt(int(arg)), "oneway": lambda: oneway(int(arg)), "idle256": idle256,
           "cpu": cpu_per_message, "payload": lambda: payload(arg), "pipeline": pipeline,
           "stages": stages, "kv": kv, "bcast": lambda: bcast(int(arg))}[mode]()
    sys.stdout.write("\n" + json.dumps(out) + "\n")
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
