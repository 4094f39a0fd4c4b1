"""examples/kvservice.py on threads and queues: the store is a thread serving a request queue,
each client a thread that waits for each answer on a queue of its own."""

import os
import queue
import sys
import threading
import traceback

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
requests: queue.Queue = queue.Queue()
totals = {}


def serve():
    store = {}
    while (request := requests.get()) is not None:
        op, key, value, reply = request
        if op == "put":
            store[key] = value
        reply.put(store.get(key))


def client(name):
    replies = queue.Queue()

    def ask(op, key, value=None):
        requests.put((op, key, value, replies))
        return replies.get()
    for i in range(N):
        ask("put", f"{name}.{i}", i)
    totals[name] = sum(ask("get", f"{name}.{i}") for i in range(N))


def failed(args):
    traceback.print_exception(args.exc_value)
    os._exit(1)


threading.excepthook = failed
server = threading.Thread(target=serve, daemon=True)
server.start()
clients = [threading.Thread(target=client, args=(f"client{c}",), daemon=True) for c in range(3)]
for c in clients:
    c.start()
for c in clients:
    c.join()
requests.put(None)
server.join()
print(totals)
