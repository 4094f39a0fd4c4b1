"""The framework queue against the host's deque and queue: a push and a pop on one thread,
and a producer feeding a consumer that polls a blocking queue.

Prints microseconds per element; asserts nothing about speed.
"""

import collections
import queue
import threading
import time

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwmsg.msg.corefifo import _CoreFifo

N = 100_000


def one_thread():
    q = _CoreFifo.CreateInstance(200)
    d = collections.deque()
    hq = queue.Queue(200)
    cases = [("_CoreFifo PushNowait/PopNowait", q.PushNowait, q.PopNowait),
             ("collections.deque append/popleft", d.append, d.popleft),
             ("queue.Queue put_nowait/get_nowait", hq.put_nowait, hq.get_nowait)]
    for name, push, pop in cases:
        t0 = time.perf_counter()
        for i in range(N):
            push(i)
            pop()
        print(f"{name:40s} {(time.perf_counter() - t0) / N * 1e6:8.3f} us")


def producer_consumer():
    q = _CoreFifo.CreateInstanceBlockingOnSize(200)
    n, got = N // 4, []

    def produce():
        for i in range(n):
            while not q.PushNowait(i):  # full: let the consumer run
                time.sleep(0)

    def consume():
        while len(got) < n:
            e = q.PopBlockingQueue(sleepTimeMS_=1)
            if e is not None:
                got.append(e)

    threads = [threading.Thread(target=produce), threading.Thread(target=consume)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"{'_CoreFifo producer and consumer':40s} {(time.perf_counter() - t0) / n * 1e6:8.3f} us")


if __name__ == "__main__":
    one_thread()
    producer_consumer()
