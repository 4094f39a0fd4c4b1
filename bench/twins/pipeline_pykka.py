"""examples/pipeline.py on pykka actors: an actor's inbox has no bound, so each sender keeps at
most 200 asks unanswered and waits for the oldest before it sends more."""

import collections
import sys

import pykka

N = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
WINDOW = 200


class Sender:
    def __init__(self, to):
        self.to, self.pending = to, collections.deque()

    def send(self, item):
        self.pending.append(self.to.ask(item, block=False))
        if len(self.pending) >= WINDOW:
            self.pending.popleft().get()

    def flush(self):
        while self.pending:
            self.pending.popleft().get()


class Total(pykka.ThreadingActor):
    total = 0

    def on_receive(self, item):
        self.total += item
        return self.total


class Square(pykka.ThreadingActor):
    def __init__(self, total):
        super().__init__()
        self.out = Sender(total)

    def on_receive(self, item):
        if item is None:
            self.out.flush()
        else:
            self.out.send(item * item)


total = Total.start()
try:
    square = Sender(Square.start(total))
    for i in range(N):
        square.send(i)
    square.send(None)
    square.flush()
    print(total.ask(0))
finally:
    pykka.ActorRegistry.stop_all()
