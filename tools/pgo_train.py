"""The training run of the profile-guided build (Makefile `profile`).

Runs the instrumented package (PYTHONPATH) over the paths an application spends its time
on: tasks made, started and joined through the API gate, round trips and one-way messages
between tasks, messages with payloads through a pipeline of tasks (the waiting send among
them) and a broadcast, log lines to the file sink, and the framework's start and stop. Each
step is a fresh interpreter with one framework run; the counters are written when it exits
normally.
Paths it does not reach keep the plain build's optimisation (-fprofile-partial-training).

    PYTHONPATH=build-pgo/pkg PYTHONSAFEPATH=1 python3 tools/pgo_train.py
"""

import os
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STEP_TIMEOUT = 300


def tasks(n=1500):
    req, K, Task, CONTINUE, STOP = start()
    for _ in range(n):
        t = Task("once", run=lambda t: STOP)
        assert t.agent._RcStart()
        assert t.agent._RcJoin(60)
    stop(req, K)


def messages(round_trips=15000, one_way=15000):
    req, K, Task, CONTINUE, STOP = start()
    from msgbench import OneWay, PingPong
    PingPong(Task, CONTINUE, STOP).once(round_trips)
    OneWay(Task, CONTINUE, STOP, 1).once(one_way)
    stop(req, K)


def payloads(items=20000, receivers=64, broadcasts=50):
    """Broadcasts to message-only tasks; then a producer task sends each item in a payload to
    one of four workers with the waiting send, and each worker sends its result in a payload
    of its own to a collector (whose queue fills: the waits for a receiver's room are trained
    too). The broadcasts come first, so that the pipeline's tasks hear none."""
    req, K, Task, CONTINUE, STOP = start()
    from msgbench import Pipeline
    heard = {"n": 0}
    lock, done = threading.Lock(), threading.Event()

    def on_cast(t, m):
        # The listeners count from threads of their own.
        with lock:
            heard["n"] += 1
            if heard["n"] == receivers * broadcasts:
                done.set()
        return CONTINUE

    for i in range(receivers):
        Task("listener%d" % i, onMessage=on_cast).Start()

    def cast(t):
        for _ in range(broadcasts):
            t.Broadcast(5)
        return STOP

    Task("caster", run=cast).Start()
    assert done.wait(STEP_TIMEOUT)
    Pipeline(req, K, Task, CONTINUE, STOP).once(items)
    stop(req, K)


def log_lines(n=20000):
    from qyrbelrte._qrteg._rfwg import gatecore as G
    from qyrbelrte.api import ERtePolicyID as P

    K = G._EApiRequestKey

    def req(key, *args, **kwargs):
        return G._HMAIF(G._ApiRequest(key, args, kwargs, None))

    with tempfile.TemporaryDirectory(prefix="qyr-pgo-") as tmp:
        req(K.eRtePolicyConfigure, [P.eEnableLogRDFileSink, P.eDisableLogRDConsoleSink],
            fwrdFileSinkPath_=os.path.join(tmp, "train.log"))
        assert req(K.eStartQyrFW, ["--disable-log-highlighting"]) is True
        try:
            for i in range(n):
                req(K.eLogInfo, "a line of the training run")
        finally:
            req(K.eStopQyrFW)
            req(K.eJoinQyrFW)


def start():
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    from msgbench import start_framework
    return start_framework()


def stop(req, K):
    from msgbench import stop_framework
    stop_framework(req, K)


STEPS = {"tasks": tasks, "messages": messages, "payloads": payloads, "log": log_lines}


def main():
    if len(sys.argv) > 1:
        STEPS[sys.argv[1]]()
        return
    for name in STEPS:
        subprocess.run([sys.executable, os.path.abspath(__file__), name], check=True,
                       timeout=STEP_TIMEOUT, stdout=subprocess.DEVNULL)
    print("pgo_train: trained", ", ".join(STEPS))


if __name__ == "__main__":
    main()
