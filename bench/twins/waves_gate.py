"""examples/waves.py written on the gate (bench/bench_apps.py times the two)."""

import sys

from gatebase import CONTINUE, join, start, task

WAVES, WIDTH = [int(a) for a in sys.argv[1:3]] or [20, 100]
results = []


def square(n):
    def run(t):
        results.append(n * n)
        return CONTINUE
    return run


start()
for wave in range(WAVES):
    tasks = [task(f"wave{wave}.{i}", run=square(wave * WIDTH + i)) for i in range(WIDTH)]
    for t in tasks:
        t.agent._RcJoin()
join()
print(len(results), sum(results))
