"""A class made at its first use (the long enumerations): a second thread that asks for it
while the first one makes it (the host handing the GIL over in the middle) gets the same
class, made once. Each run in a fresh interpreter, where nothing made the class yet."""

import json

from exitrun import run_scripts

_RACE = """
import enum, json, sys, threading, time
import qyrbelrte
from _raz.fwssys.fwerrh import corefaultnumbers as home

inside, seen = threading.Event(), []
real = enum.nonmember

class handing_over(real):  # made by the making: the GIL goes to the second thread here
    def __init__(self, v):
        inside.set()
        time.sleep(0.05)
        super().__init__(v)

def second():
    inside.wait(30)
    try:
        seen.append(home._EFwErrorCode)
    except BaseException as xcp:
        seen.append(repr(xcp))

enum.nonmember = handing_over
t = threading.Thread(target=second)
t.start()
first = home._EFwErrorCode
t.join(30)
enum.nonmember = real
print("OUT " + json.dumps(dict(inside=inside.is_set(), same=[s is first for s in seen],
                               seen=[repr(s)[:120] for s in seen], size=len(first))), file=sys.stderr)
"""


def test_a_second_thread_asking_while_the_class_is_made_gets_the_same_class():
    [(rc, err)] = run_scripts(_RACE, timeout=60)
    assert rc == 0, err
    out = json.loads(next(line[4:] for line in err.splitlines() if line.startswith("OUT ")))
    assert out["inside"] and out["same"] == [True] and out["size"] == 982, out
