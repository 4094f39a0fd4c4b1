"""examples/kvservice.py written on the gate (bench/bench_apps.py times the two)."""

import sys

from gatebase import ANY, CONTINUE, STOP, join, payload, start, task

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
store, totals = {}, {}


def serve(t, msg):
    op, key, value, step = msg.msgPayload.GetParameter("v")
    if op == "put":
        store[key] = value
    t.agent._RcSendMsg(msg.msgHeader.msgSender, ANY, ANY, payload({"v": (step, store.get(key))}))
    return CONTINUE


def ask(t, step=0):
    alias = t.agent._RcTaskAliasName()
    t.agent._RcSendMsg(server.agent._RcTaskUID(), ANY, ANY,
                       payload({"v": ("put" if step < N else "get", f"{alias}.{step % N}", step % N, step)}))
    return CONTINUE


def answered(t, msg):
    step, value = msg.msgPayload.GetParameter("v")
    alias = t.agent._RcTaskAliasName()
    totals[alias] = totals.get(alias, 0) + (value if step >= N else 0)
    if step + 1 == 2 * N:
        return STOP
    ask(t, step + 1)
    return CONTINUE


start()
server = task("store", on_message=serve)
clients = [task(f"client{c}", setup=ask, on_message=answered) for c in range(3)]
for client in clients:
    client.agent._RcJoin()
server.agent._RcStop()
join()
print(totals)
