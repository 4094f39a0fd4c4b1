"""Application tasks through the API gate in a real framework run, as an application makes
them (`eStartQyrFW`, a callback task by `eCreateRCTA`, `_RcStart`, `_RcJoin`), against
`threading.Thread`; and an idle framework's CPU.

Run as `python3 bench/gatetaskbench.py MODE` in a fresh interpreter (one framework start per
process); prints one JSON line with the figures. `bench_tasks.py` turns them into rows.

Modes:
    task        create+start+join of a task whose run callback ends it at once, one after
                the other (us per task), then the same with 1,000 live tasks waiting
                on an event in their run callback;
                the host's thread start+join without and with 1,000 threads waiting
    idle        the CPU of a framework that idles with no task (% of a core)
    idle_live   the CPU of a framework that idles with N live tasks (argument N, default
                10,000), each waiting on an event in its run callback (% of a core)
"""

import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from benchkit import best_each  # noqa: E402
from msgbench import REPEATS, best, start_framework, stop_framework  # noqa: E402

QUICK = os.environ.get("MSGBENCH_QUICK") == "1"
N_TASKS = 100 if QUICK else 300
N_LIVE = 1_000
WAIT = 60.0


def per_task(n, make_one):
    t0 = time.perf_counter()
    for _ in range(n):
        make_one()
    return (time.perf_counter() - t0) / n


def host_one():
    t = threading.Thread(target=int)
    t.start()
    t.join()


def task():
    req, K, Task, CONTINUE, STOP = start_framework()

    def ours_one():
        t = Task("once", run=lambda t: STOP)
        assert t.agent._RcStart()
        assert t.agent._RcJoin(WAIT)

    # Alternating rounds, so that both meet the same load.
    ours, host = best_each(lambda: per_task(N_TASKS, ours_one), lambda: per_task(N_TASKS * 4, host_one),
                           repeats=REPEATS)
    # Live tasks as the host's: each waits on an event in its run callback.
    go = threading.Event()
    live = [Task(f"live{i}", run=lambda t: go.wait(900) and STOP) for i in range(N_LIVE)]
    for t in live:
        t.Start()
    time.sleep(1.0)
    ours_live = best(lambda: per_task(N_TASKS, ours_one))
    go.set()
    for t in live:
        t.agent._RcJoin(WAIT)
    stop_framework(req, K)
    go = threading.Event()
    waiting = [threading.Thread(target=go.wait) for _ in range(N_LIVE)]
    for t in waiting:
        t.start()
    host_live = best(lambda: per_task(N_TASKS * 4, host_one))
    go.set()
    for t in waiting:
        t.join()
    return {"ours": ours * 1e6, "host": host * 1e6, "ours_live": ours_live * 1e6, "host_live": host_live * 1e6}


def idle():
    req, K, Task, CONTINUE, STOP = start_framework()
    time.sleep(1.0)
    c0, t0 = time.process_time(), time.perf_counter()
    time.sleep(3.0)
    cpu = (time.process_time() - c0) / (time.perf_counter() - t0) * 100
    stop_framework(req, K)
    return {"cpu": cpu}


def idle_live(n=10_000):
    req, K, Task, CONTINUE, STOP = start_framework()
    go = threading.Event()
    live = [Task(f"live{i}", run=lambda t: go.wait(900) and STOP) for i in range(n)]
    for t in live:
        t.Start()
    time.sleep(3.0)
    c0, t0 = time.process_time(), time.perf_counter()
    time.sleep(5.0)
    cpu = (time.process_time() - c0) / (time.perf_counter() - t0) * 100
    go.set()
    for t in live:
        t.agent._RcJoin(WAIT)
    stop_framework(req, K)
    return {"cpu": cpu, "tasks": n}


def main():
    modes = {"task": task, "idle": idle, "idle_live": idle_live}
    out = modes[sys.argv[1]](*map(int, sys.argv[2:]))
    sys.stdout.write("\n" + json.dumps(out) + "\n")
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
