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
"""

import json
import os
import queue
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

        def Send(self, to, label):
            return self.agent._RcSendMsg(to, label, EXmsgPredefinedID.DontCare, None)

    return req, K, Task, EExecutionCmdID.CONTINUE, EExecutionCmdID.STOP


def best(fn, repeats=REPEATS):
    fn()
    return min(fn() for _ in range(repeats))


def start_framework():
    req, K, Task, CONTINUE, STOP = gate()
    assert req(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "error"]) is True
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
        state["go"].set()
        if not cyclic:
            Task("kick", run=kick).Start()
        assert state["done"].wait(WAIT), "the round trips did not end"
        return state["dt"] / N_RTT

    def host_once():
        q, r = queue.Queue(), queue.Queue()
        n = N_RTT * 5

        def echo():
            for _ in range(n):
                r.put(q.get())
        th = threading.Thread(target=echo)
        th.start()
        t0 = time.perf_counter()
        for i in range(n):
            q.put(i)
            r.get()
        dt = time.perf_counter() - t0
        th.join()
        return dt / n

    # Alternating rounds with the framework idle beside them, so that all meet the same load.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from benchkit import best_each, pykka_round_trip
    try:
        import pykka  # noqa: F401
        peers = [host_once, lambda: pykka_round_trip(N_RTT * 5, WAIT)]
    except ImportError:
        peers = [host_once]
    figures = best_each(once, *peers, repeats=REPEATS)
    stop_framework(req, K)
    out = {"ours": figures[0] * 1e6, "host": figures[1] * 1e6, "pykka": None}
    if len(figures) > 2:
        out["pykka"] = figures[2] * 1e6
    return out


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
        for i in range(pairs):
            self.Task(f"snd{i}", run=burst(i)).Start()
        for d in self.done:
            assert d.wait(WAIT), "a receiver did not get all its messages"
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
        t0 = time.perf_counter()
        for th in ths:
            th.start()
        for th in ths:
            th.join()
        return -(pairs * n) / (time.perf_counter() - t0)

    return -best(once)


def oneway(pairs):
    req, K, Task, CONTINUE, STOP = start_framework()
    n = max(200, N_ONE_WAY // pairs)
    ow = OneWay(Task, CONTINUE, STOP, pairs)
    ours = -best(lambda: -ow.once(n))
    stop_framework(req, K)
    return {"ours": ours, "host": host_one_way(pairs, n * 5)}


def idle256():
    req, K, Task, CONTINUE, STOP = start_framework()
    ow = OneWay(Task, CONTINUE, STOP, 1)
    without = -best(lambda: -ow.once(N_ONE_WAY))
    idle = [Task(f"idle{i}", onMessage=lambda t, m: CONTINUE) for i in range(256)]
    for t in idle:
        t.Start()
    time.sleep(1.0)
    with_idle = -best(lambda: -ow.once(N_ONE_WAY))
    time.sleep(0.5)
    c0, t0 = time.process_time(), time.perf_counter()
    time.sleep(3.0)
    cpu = (time.process_time() - c0) / (time.perf_counter() - t0) * 100
    stop_framework(req, K)
    return {"without": without, "with": with_idle, "cpu": cpu}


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


def main():
    mode, arg = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else "0")
    out = {"rtt": lambda: rtt(int(arg)), "oneway": lambda: oneway(int(arg)), "idle256": idle256,
           "cpu": cpu_per_message}[mode]()
    sys.stdout.write("\n" + json.dumps(out) + "\n")
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
