"""examples/fanout.py on the host's processes: a pool of eight worker processes, one task each;
leaving the pool terminates what still runs."""

import multiprocessing
import sys
import time

LIMIT = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0


def work(n):
    if n == 3:
        raise ValueError(f"no work for {n}")
    if n == 5:
        time.sleep(3600)
    return sum(i * i for i in range(n * 100_000))


if __name__ == "__main__":
    with multiprocessing.Pool(8) as pool:
        results = [pool.apply_async(work, (n,)) for n in range(8)]
        for n, result in enumerate(results):
            try:
                print(n, result.get(LIMIT))
            except multiprocessing.TimeoutError:
                print(n, "hung: terminated")
            except Exception as xcp:
                print(n, "failed:", repr(xcp))
