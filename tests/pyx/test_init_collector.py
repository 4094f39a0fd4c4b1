"""The cyclic collector is paused while a module initialises and put back as the importer had
it: on stays on, off stays off, whether the load comes from Python or from C++, on the main
thread or another, and whether another load runs inside it."""

import pytest

from exitrun import run_scripts

# Each case in a fresh interpreter: a module initialises once per process.
_SCRIPT = """
import gc, threading
import qyrbelrte
gc.{before}()
def load():
    {load}
if {threaded}:
    t = threading.Thread(target=load)
    t.start()
    t.join(30)
    assert not t.is_alive()
else:
    load()
assert gc.isenabled() is {expected}, gc.isenabled()
# The collector still works afterwards.
class Ring:
    pass
a = Ring(); a.me = a; del a
assert gc.collect() >= 1
"""

_LOADS = {
    # Through the host's import of an extension module (which loads others inside its init).
    "python": "import _raz.fwssys.fwcore.ipc.tsk.jobrostercore",
    # From C++: the gate loads its targets' modules when first asked.
    "c++": "from _rfwg import gatecore; gatecore._CCoreGateRoot",
}


@pytest.mark.parametrize("before,expected", [("enable", True), ("disable", False)])
@pytest.mark.parametrize("load", sorted(_LOADS))
@pytest.mark.parametrize("threaded", [False, True])
def test_a_module_load_leaves_the_collector_as_it_found_it(before, expected, load, threaded):
    code = _SCRIPT.format(before=before, load=_LOADS[load], threaded=threaded, expected=expected)
    assert run_scripts(code, timeout=60) == [(0, "")]
