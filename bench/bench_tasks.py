"""Application tasks, messages between them and child processes, against what a user would
pick instead (`threading.Thread`, `queue.Queue`, an actor ping-pong on `pykka`,
`multiprocessing.Process` with a `Queue`), and the resident memory of the runtime.

The rows run once the runtime modules they need exist (the application task, the
dispatcher service, the child-process link); until then they answer "not available yet".
"""

import functools
import importlib.util
import os
import queue
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

from benchkit import NotAvailable, Row, best, pykka_round_trip, require, timed_threads


N_TASKS = 48          # application tasks started and joined per measurement (all threads together)
N_ROUND_TRIPS = 240   # request-reply round trips per measurement
N_ONE_WAY = 1_200     # one-way messages per measurement
N_LIVE = 1_000        # live application tasks for the memory row


def nothing():
    pass


class OneCall:
    """An application task object whose run phase runs one callable and ends the task."""

    def __init__(self, fn):
        self.fn = fn

    def RunXTask(self, *args_, **kwargs_):
        self.fn()
        return False


def spread(n_threads, total, op):
    """Seconds per operation of `n_threads` threads running `op()` `total` times in all."""
    per = max(1, total // n_threads)

    def work():
        for _ in range(per):
            op()

    return timed_threads(n_threads, work) / (per * n_threads)


def app_task_row(n_tasks):
    """Start+join of an application task running one callable, against `threading.Thread`."""
    require("appjob", "_AppJob")
    from jobbench import Runtime
    rt = Runtime()

    def ours():
        t = rt.task(OneCall(nothing))
        assert t._Start() and t._Join()

    def host():
        t = threading.Thread(target=nothing)
        t.start()
        t.join()

    return Row("us/task", best(lambda: spread(n_tasks, N_TASKS, ours)) * 1e6,
               best(lambda: spread(n_tasks, N_TASKS * 4, host)) * 1e6, "threading.Thread")


class Pairs:
    """`n` pairs of running application tasks (sender, receiver) through the dispatcher."""

    def __init__(self, rt, relay, n):
        from jobbench import WAIT, start_mailboxes
        from threadkit import until
        self.boxes = start_mailboxes(rt, 2 * n)
        self.pairs = [(self.boxes[2 * i], self.boxes[2 * i + 1]) for i in range(n)]
        until(lambda: relay._numRegisterations >= 2 * n, "the tasks registered", WAIT)

    def run(self, setup):
        """Seconds from the start of the first pair's job to the end of the last pair's:
        `setup(sender, receiver, done)` answers the sender's job and sets `done` at its end."""
        from jobbench import WAIT
        marks, ends = [], []
        for snd, rcv in self.pairs:
            done = threading.Event()
            job = setup(snd, rcv, done)

            def timed(job=job):
                marks.append(time.perf_counter())
                job()
            ends.append(done)
            snd.Give(timed)
        for e in ends:
            assert e.wait(WAIT), "a pair did not end"
        return time.perf_counter() - min(marks)

    def stop(self):
        from jobbench import stop_mailboxes
        stop_mailboxes(self.boxes)


def ping_pong(n):
    """A sender's job of `n` request-reply round trips; the receiver answers each request."""
    from jobbench import send

    def setup(snd, rcv, done):
        left = [n]
        rid = rcv.public.taskUID

        def on_reply(_sender):
            left[0] -= 1
            if left[0] > 0:
                send(rid)
            else:
                done.set()
        snd.on_message = on_reply
        rcv.on_message = send  # the reply goes back to the sender
        return lambda: send(rid)
    return setup


def one_way(n):
    """A sender's job of `n` messages in a row; the receiver counts them."""
    from jobbench import send

    def setup(snd, rcv, done):
        left = [n]
        rid = rcv.public.taskUID

        def on_message(_sender):
            left[0] -= 1
            if left[0] == 0:
                done.set()
        rcv.on_message = on_message
        snd.on_message = None

        def burst():
            for _ in range(n):
                send(rid)
        return burst
    return setup


def host_pairs(n_pairs, work):
    """Seconds of `n_pairs` thread pairs running `work(requests, replies)`, each pair on
    two `queue.Queue`s."""
    def pair():
        q, r = queue.Queue(), queue.Queue()
        work(q, r)
    return timed_threads(n_pairs, pair)


def host_ping_pong(n):
    def work(q, r):
        def echo():
            for _ in range(n):
                r.put(q.get())
        t = threading.Thread(target=echo)
        t.start()
        for i in range(n):
            q.put(i)
            r.get()
        t.join()
    return work


def host_one_way(n):
    def work(q, _r):
        def drain():
            for _ in range(n):
                q.get()
        t = threading.Thread(target=drain)
        t.start()
        for i in range(n):
            q.put(i)
        t.join()
    return work


def messages_rows(n_pairs, kind):
    """Messages between `n_pairs` pairs of application tasks: request-reply round trips
    (`kind` "rtt", us per round trip of all pairs) or one-way throughput ("one-way",
    messages per second of all pairs), against `queue.Queue` between two threads."""
    require("appjob", "_AppJob")
    require("corerelay", "_CoreRelay")
    from jobbench import Runtime
    rt = Runtime()
    with rt.relay() as relay:
        pairs = Pairs(rt, relay, n_pairs)
        try:
            if kind == "rtt":
                per = max(1, N_ROUND_TRIPS // n_pairs)
                ours = best(lambda: pairs.run(ping_pong(per))) / (per * n_pairs) * 1e6
            else:
                per = max(1, N_ONE_WAY // n_pairs)
                ours = per * n_pairs / best(lambda: pairs.run(one_way(per)))
        finally:
            pairs.stop()
    if kind == "rtt":
        per = max(1, N_ROUND_TRIPS * 10 // n_pairs)
        host = best(lambda: host_pairs(n_pairs, host_ping_pong(per))) / (per * n_pairs) * 1e6
        return Row("us/round trip", ours, host, "queue.Queue")
    per = max(1, N_ONE_WAY * 50 // n_pairs)
    host = per * n_pairs / best(lambda: host_pairs(n_pairs, host_one_way(per)))
    return Row("messages/s", ours, host, "queue.Queue", higher=True)


@functools.lru_cache(maxsize=None)
def gate_measure(mode):
    """The figures of `gatetaskbench.py MODE`, run in a fresh interpreter (one framework start)."""
    import json
    require("gatecore", "_HMAIF")
    res = subprocess.run([sys.executable, os.path.join(HERE, "gatetaskbench.py"), mode], capture_output=True,
                         text=True, timeout=1800)
    lines = res.stdout.strip().splitlines()
    if res.returncode != 0 or not lines:
        raise RuntimeError((res.stderr.strip().splitlines() or ["no output"])[-1])
    return json.loads(lines[-1])


def row_gate_task():
    """Create+start+join of a callback task through the gate, against `threading.Thread`."""
    r = gate_measure("task")
    return Row("us/task", r["ours"], r["host"], "threading.Thread", note="through the gate")


def row_gate_task_live():
    """The same with 1,000 live tasks, against its cost with none."""
    r = gate_measure("task")
    return Row("us/task", r["ours_live"], r["ours"], "the same with no live task",
               note=f"threads: {r['host_live']:.0f} against {r['host']:.0f} us")


def row_idle_framework_cpu():
    """The CPU of a framework idling with no task."""
    return Row("% of a core", gate_measure("idle")["cpu"], 1.0, "aim")


def row_idle_framework_cpu_10k():
    """The CPU of a framework idling with 10,000 live tasks, each waiting in its run callback."""
    return Row("% of a core", gate_measure("idle_live")["cpu"], 2.0, "aim")


row_app_task = functools.partial(app_task_row, 1)
row_app_task_4 = functools.partial(app_task_row, 4)
row_app_task_16 = functools.partial(app_task_row, 16)
row_messages_rtt = functools.partial(messages_rows, 1, "rtt")
row_messages_rtt_4 = functools.partial(messages_rows, 4, "rtt")
row_messages_rtt_16 = functools.partial(messages_rows, 16, "rtt")
row_messages_one_way = functools.partial(messages_rows, 1, "one-way")
row_messages_one_way_4 = functools.partial(messages_rows, 4, "one-way")
row_messages_one_way_16 = functools.partial(messages_rows, 16, "one-way")


def row_messages_pykka():
    """Request-reply round trips between two application tasks against a ping-pong between
    two actors of `pykka`."""
    if importlib.util.find_spec("pykka") is None:
        raise NotAvailable("not installed")
    ours = messages_rows(1, "rtt")
    n = N_ROUND_TRIPS * 10

    run = functools.partial(pykka_round_trip, n, 60)

    return Row("us/round trip", ours.ours, best(run) * 1e6, "pykka actors")


def row_rss_idle_framework():
    """Resident memory of a framework started through the gate and idle for half a second."""
    require("gatecore", "_HMAIF")
    from bench_import import framework_run
    mark = "import resource; time.sleep(0.5); print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"
    ours = min(int(framework_run(mark)[2][-1]) for _ in range(3)) / 1024
    return Row("MB", ours, rss_mb_after("import threading, logging, queue, multiprocessing"), "host modules")


class Parked:
    """An application task object whose run phase waits for `go` and then ends the task."""

    def __init__(self, go):
        self.go = go

    def RunXTask(self, *args_, **kwargs_):
        self.go.wait()
        return False


def live_tasks(n):
    """Starts `n` application tasks that stay alive until all have started; joins them."""
    from jobbench import Runtime
    rt = Runtime()
    go = threading.Event()
    jobs = [rt.task(Parked(go)) for _ in range(n)]
    for j in jobs:
        assert j._Start()
    go.set()
    for j in jobs:
        assert j._Join()


def live_threads(n):
    go = threading.Event()
    threads = [threading.Thread(target=go.wait) for _ in range(n)]
    for t in threads:
        t.start()
    go.set()
    for t in threads:
        t.join()


def row_rss_1000_tasks():
    require("appjob", "_AppJob")
    code = f"import sys; sys.path.insert(0, {HERE!r}); import bench_tasks as b; b.live_%s({N_LIVE})"
    return Row("MB", rss_mb_after(code % "tasks"), rss_mb_after(code % "threads"), "1,000 threading.Thread")


def rss_mb_after(code):
    """Peak resident memory (MB) of a fresh interpreter that ran `code`."""
    code += "; import resource; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"
    res = subprocess.run([sys.executable, "-S", "-c", code], capture_output=True, text=True, timeout=120, check=True)
    return int(res.stdout.strip()) / 1024


def row_rss_import():
    from bench_import import GATE_IMPORTS
    return Row("MB", rss_mb_after("import " + ", ".join(GATE_IMPORTS)),
               rss_mb_after("import threading, logging, queue, multiprocessing"), "host modules")


