"""examples/waves.py on threads: a thread per task, a wave's threads joined before the next."""

import os
import sys
import threading
import traceback

WAVES, WIDTH = [int(a) for a in sys.argv[1:3]] or [20, 100]
results = []


def failed(args):
    traceback.print_exception(args.exc_value)
    os._exit(1)


threading.excepthook = failed
for wave in range(WAVES):
    threads = [threading.Thread(target=lambda n=wave * WIDTH + i: results.append(n * n), daemon=True)
               for i in range(WIDTH)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
print(len(results), sum(results))
