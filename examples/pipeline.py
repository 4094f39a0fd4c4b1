"""A pipeline with back-pressure: the task "producer" sends N numbers to "square", which
sends each square on to "total". Every send waits for room while the receiver's queue is full
(at most 10 s), so the producer goes at the pace of the slowest stage and nothing is lost; None
ends the stream. Prints the sum of the squares.

    pipeline.py [N]         N numbers (10000)
"""

import sys

import qyrbelrte.app as app

N = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
total = [0]


def produce(task: app.Task) -> None:
    for item in [*range(N), None]:
        if not task.send("square", item, wait=10):
            raise RuntimeError(task.last_refusal)


def square(task: app.Task, msg: app.Message) -> app.Stop:
    task.send("total", None if msg.payload is None else msg.payload ** 2, wait=10)
    return app.STOP if msg.payload is None else None


def add(task: app.Task, msg: app.Message) -> app.Stop:
    if msg.payload is None:
        return app.STOP
    total[0] += msg.payload
    return None


with app.run() as fw:
    fw.task("total", on_message=add)
    fw.task("square", on_message=square)
    fw.task("producer", run=produce)
print(total[0])
