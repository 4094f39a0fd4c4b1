"""Children fan-out: eight child processes each sum the squares below a bound; the fourth
raises, the sixth hangs. Each child is waited for at most LIMIT seconds: a child that has not
ended by then is terminated. Prints each child's result, exception or end.

    fanout.py [LIMIT]       seconds to wait for each child (5)
"""

import sys
import time

import qyrbelrte.app as app

LIMIT = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0


def work(n: int) -> int:
    if n == 3:
        raise ValueError(f"no work for {n}")
    if n == 5:
        time.sleep(3600)
    return sum(i * i for i in range(n * 100_000))


with app.run() as fw:
    children = [fw.child(work, n) for n in range(8)]
    for n, child in enumerate(children):
        if not child.join(LIMIT):
            child.terminate()
            print(f"{n} hung: terminated")
        elif child.exception is not None:
            print(f"{n} failed: {child.exception.reason!r}")
        else:
            print(f"{n} {child.result}")
