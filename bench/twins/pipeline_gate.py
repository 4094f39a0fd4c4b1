"""examples/pipeline.py written on the gate (bench/bench_apps.py times the two)."""

import sys

from gatebase import ANY, CONTINUE, STOP, join, payload, start, task

N = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
total = [0]


def produce(t):
    to = square_t.agent._RcTaskUID()
    for item in [*range(N), None]:
        if not t.agent._RcSendMsg(to, ANY, ANY, None if item is None else payload({"v": item}), maxWTime_=10.0):
            raise RuntimeError("refused")
    return CONTINUE


def square(t, msg):
    p = msg.msgPayload
    item = None if p is None else p.GetParameter("v")
    t.agent._RcSendMsg(total_t.agent._RcTaskUID(), ANY, ANY, None if item is None else payload({"v": item ** 2}),
                       maxWTime_=10.0)
    return STOP if item is None else CONTINUE


def add(t, msg):
    p = msg.msgPayload
    if p is None:
        return STOP
    total[0] += p.GetParameter("v")
    return CONTINUE


start()
total_t = task("total", on_message=add)
square_t = task("square", on_message=square)
task("producer", run=produce)
join()
print(total[0])
