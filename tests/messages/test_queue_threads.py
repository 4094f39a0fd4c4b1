"""The framework queue on real threads: a producer and a consumer that polls a blocking
queue, and a clean-up racing pushers and poppers."""

import threading
import time

import pytest

from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwmsg.msg.corefifo import _CoreFifo as Q
from msgkit import Recorded
from threadkit import join_all

N = 300
# Names per pusher: a pusher that is refused over and over under load makes many more
# attempts than pops happen, so the range of one pusher must not reach the next one's.
PER_PUSHER = 10**9


def test_producer_and_consumer_through_the_blocking_queue_pop():
    q = Q.CreateInstanceBlockingOnSize(8)
    got = []

    def produce():
        for i in range(N):
            while not q.PushNowait(i):  # full: the consumer makes room
                threading.Event().wait(0.001)

    def consume():
        while len(got) < N:
            e = q.PopBlockingQueue(sleepTimeMS_=1)
            if e is not None:
                got.append(e)

    threads = [threading.Thread(target=produce, daemon=True), threading.Thread(target=consume, daemon=True)]
    for t in threads:
        t.start()
    join_all(threads, timeout=30)
    assert got == list(range(N)) and q.isEmpty


@pytest.mark.parametrize("round_", range(5))
def test_clean_up_racing_pushers_and_poppers(round_):
    q = Q.CreateInstance(maxSize_=64)
    cleaned, popped, refused, pushed = [], [], [], []
    lock, stop = threading.Lock(), threading.Event()
    t = _Timeout.CreateTimeoutMS(5)
    pushes = [lambda e: q.PushNowait(e), lambda e: q.Push(e), lambda e: q.PushWait(e, t)]
    pops = [q.PopNowait, q.Pop, lambda: q.PopWait(t)]

    def pusher(k):
        i = 0
        while not stop.is_set():
            e = Recorded(k * PER_PUSHER + i, cleaned)
            ok = pushes[i % 3](e)
            assert ok in (True, False)
            with lock:
                (pushed if ok else refused).append(e.name)
            i += 1

    def popper(k):
        while True:
            e = pops[k % 3]()
            if e is not None:
                assert isinstance(e, Recorded)
                with lock:
                    popped.append(e.name)
            elif stop.is_set():
                return

    threads = [threading.Thread(target=pusher, args=(k,), daemon=True) for k in range(4)]
    threads += [threading.Thread(target=popper, args=(k,), daemon=True) for k in range(3)]
    for th in threads:
        th.start()
    # The clean-up meets the threads at a different point of their work each round.
    deadline = time.monotonic() + 20
    while len(popped) < 50 * (round_ + 1):
        assert all(th.is_alive() for th in threads) and time.monotonic() < deadline
        threading.Event().wait(0.0005)
    q.CleanUp()
    stop.set()
    join_all(threads, timeout=30)
    # Every element accepted is handed out once or cleaned up once; none that was refused.
    assert sorted(popped + cleaned) == sorted(pushed) and not set(refused) & set(cleaned)
    assert len(set(cleaned)) == len(cleaned) and q.PushNowait(1) is False and q.PopNowait() is None
    # What the clean-up found it cleaned up newest first, per pusher.
    for k in range(4):
        mine = [n for n in cleaned if n // PER_PUSHER == k]
        assert mine == sorted(mine, reverse=True)
