"""examples/pipeline.py on threads and queues: each stage a thread, the stages joined by queues
of 200 whose put waits for room."""

import os
import queue
import sys
import threading
import traceback

N = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000


def produce(out):
    for item in [*range(N), None]:
        out.put(item)


def square(inbox, out):
    while (item := inbox.get()) is not None:
        out.put(item * item)
    out.put(None)


def add(inbox, result):
    total = 0
    while (item := inbox.get()) is not None:
        total += item
    result.append(total)


def failed(args):
    traceback.print_exception(args.exc_value)
    os._exit(1)


threading.excepthook = failed
first, second, result = queue.Queue(200), queue.Queue(200), []
stages = [threading.Thread(target=f, args=a, daemon=True)
          for f, a in ((produce, (first,)), (square, (first, second)), (add, (second, result)))]
for stage in stages:
    stage.start()
for stage in stages:
    stage.join()
print(result[0])
