"""examples/waves.py on pykka actors: an actor per task, asked once and stopped; a wave's
answers are waited for before the next."""

import sys

import pykka

WAVES, WIDTH = [int(a) for a in sys.argv[1:3]] or [20, 100]
results = []


class Square(pykka.ThreadingActor):
    def on_receive(self, n):
        results.append(n * n)
        self.stop()


try:
    for wave in range(WAVES):
        futures = [Square.start().ask(wave * WIDTH + i, block=False) for i in range(WIDTH)]
        for future in futures:
            future.get()
finally:
    pykka.ActorRegistry.stop_all()
print(len(results), sum(results))
