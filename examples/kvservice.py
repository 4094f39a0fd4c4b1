"""A key-value service: the task "store" keeps the data and answers each request; three
client tasks each put N keys and read them back, one request at a time. Prints each client's
sum of the values it read back.

    kvservice.py [N]        N keys per client (1000)
"""

import sys

import qyrbelrte.app as app

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
store: dict[str, int] = {}
totals: dict[str, int] = {}


def serve(task: app.Task, msg: app.Message) -> None:
    op, key, value, step = msg.payload
    if op == "put":
        store[key] = value
    task.send(msg.sender, (step, store.get(key)))


def ask(task: app.Task, step: int = 0) -> None:
    """The client's request number `step`: N puts, then N gets."""
    task.send("store", ("put" if step < N else "get", f"{task.alias}.{step % N}", step % N, step))


def answered(task: app.Task, msg: app.Message) -> app.Stop:
    step, value = msg.payload
    totals[task.alias] = totals.get(task.alias, 0) + (value if step >= N else 0)
    if step + 1 == 2 * N:
        return app.STOP
    ask(task, step + 1)
    return None


with app.run() as fw:
    server = fw.task("store", on_message=serve)
    clients = [fw.task(f"client{c}", setup=ask, on_message=answered) for c in range(3)]
    for client in clients:
        client.join()
    server.stop()
print(totals)
