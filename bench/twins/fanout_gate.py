"""examples/fanout.py written on the gate (bench/bench_apps.py times the two)."""

import sys
import time

from gatebase import K, join, req, start

LIMIT = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0


def work(n):
    if n == 3:
        raise ValueError(f"no work for {n}")
    if n == 5:
        time.sleep(3600)
    return sum(i * i for i in range(n * 100_000))


start()
children = [req(K.eCreatePA, work) for n in range(8)]
for n, child in enumerate(children):
    child._Start(n)
for n, child in enumerate(children):
    if not child._Join(LIMIT):
        child._Terminate()
        print(f"{n} hung: terminated")
    elif child._xprocessException is not None:
        print(f"{n} failed: {child._xprocessException.reason!r}")
    else:
        print(f"{n} {child._xprocessSuppliedData}")
join()
