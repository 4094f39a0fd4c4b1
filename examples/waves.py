"""Waves of short tasks: WAVES waves of WIDTH tasks, each task squaring its number (its alias)
once; a wave starts when the one before it has ended. Prints how many results came and their sum.

    waves.py [WAVES WIDTH]      (20 waves of 100 tasks)
"""

import sys

import qyrbelrte.app as app

WAVES, WIDTH = [int(a) for a in sys.argv[1:3]] or [20, 100]
results: list[int] = []

with app.run() as fw:
    for wave in range(WAVES):
        tasks = [fw.task(str(wave * WIDTH + i), run=lambda t: results.append(int(t.alias) ** 2))
                 for i in range(WIDTH)]
        for task in tasks:
            task.join()
print(len(results), sum(results))
