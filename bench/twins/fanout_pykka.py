"""examples/fanout.py on pykka actors: pykka has no processes, so each child is a host process
that an actor of its own starts and waits for, its result or exception coming back on a pipe."""

import multiprocessing
import sys
import time

import pykka

LIMIT = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0


def work(n):
    if n == 3:
        raise ValueError(f"no work for {n}")
    if n == 5:
        time.sleep(3600)
    return sum(i * i for i in range(n * 100_000))


def child(n, conn):
    try:
        conn.send((True, work(n)))
    except Exception as xcp:
        conn.send((False, xcp))


class Runner(pykka.ThreadingActor):
    def on_receive(self, n):
        here, there = multiprocessing.Pipe(duplex=False)
        proc = multiprocessing.Process(target=child, args=(n, there))
        proc.start()
        if not here.poll(LIMIT):
            proc.terminate()
            proc.join()
            return "hung: terminated"
        ok, value = here.recv()
        proc.join()
        return value if ok else f"failed: {value!r}"


if __name__ == "__main__":
    try:
        futures = [Runner.start().ask(n, block=False) for n in range(8)]
        for n, future in enumerate(futures):
            print(n, future.get())
    finally:
        pykka.ActorRegistry.stop_all()
