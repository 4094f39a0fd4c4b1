"""Ctrl+C while the runtime's modules load, each case in a fresh interpreter: the interrupt
reaches the code that asked for the load as a KeyboardInterrupt, and every module that had
begun to load is complete, so the gate (and any later import) works afterwards.

A finder ahead of the host's sends SIGINT to the process at a chosen module look-up. The
look-ups of the first start request's load come one after another on the main thread, so
counting them reaches every stage of the load, inside a module's initialisation and between
two, without a timer."""

import pytest

from e2erun import run_code

pytestmark = pytest.mark.timeout(240)

FINDER = r'''
import importlib, os, signal, sys, threading

class Interrupter:
    """Sends SIGINT at a look-up of a module not loaded yet on the main thread, while the
    module `until` is not loaded: the look-up number `at`, or the look-up of the module `at`."""
    at, until, seen, fired = -1, None, 0, False
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if (threading.current_thread() is threading.main_thread() and name not in sys.modules
                and (cls.until is None or cls.until not in sys.modules)):
            if cls.seen == cls.at or name == cls.at:
                cls.fired = True
                os.kill(os.getpid(), signal.SIGINT)
            cls.seen += 1
        return None

def arm(at_, until_=None):
    Interrupter.at, Interrupter.until, Interrupter.seen, Interrupter.fired = at_, until_, 0, False
    sys.meta_path.insert(0, Interrupter)

def disarm():
    sys.meta_path.remove(Interrupter)
    assert Interrupter.fired, "no SIGINT sent"
'''

GATE = r'''
import qyrbelrte
from qyrbelrte._qrteg._rfwg import gatecore as G
K = G._EApiRequestKey

def req(key_, *args_):
    return G._HMAIF(G._ApiRequest(key_, args_, dict(), None))

OPTIONS = ["--disable-log-highlighting", "--fw-log-level", "error"]

def run_once():
    assert req(K.eStartQyrFW, OPTIONS) is True
    assert req(K.eStopQyrFW) is True
    assert req(K.eJoinQyrFW) is True and req(K.eIsLcFailureFree) is True
'''

# The first start request loads the runtime through the gate's reference to the API entry;
# its look-ups end once the entry's module is loaded. How many there are depends on what the
# entry's load needs, so a first run counts them and the cases spread over that count.
FIRST_REQUEST = FINDER + GATE + r'''
arm({at}, "qyrbelrte._qrte._raz.fwssys.fwctrl.coregateroot")
try:
    answer = req(K.eStartQyrFW, OPTIONS)
except KeyboardInterrupt:
    answer = "KeyboardInterrupt"
disarm()
assert answer == "KeyboardInterrupt", answer
run_once()
'''

COUNT_LOOKUPS = FINDER + GATE + r'''
arm(-1, "qyrbelrte._qrte._raz.fwssys.fwctrl.coregateroot")
assert req(K.eStartQyrFW, OPTIONS) is True
sys.meta_path.remove(Interrupter)
print("lookups", Interrupter.seen)
assert req(K.eStopQyrFW) is True and req(K.eJoinQyrFW) is True
'''

STAGES = 22


@pytest.fixture(scope="module")
def lookups():
    run = run_code(COUNT_LOOKUPS, 120)
    assert run.rc == 0, run.Report()
    n = int(run.stdout.split("lookups", 1)[1].split()[0])
    assert n >= STAGES, n
    return n


@pytest.mark.parametrize("stage", range(STAGES))
def test_ctrl_c_in_the_first_requests_load(stage, lookups):
    """The request raises KeyboardInterrupt (never the answer None of a target taken for
    missing), and the next start runs the framework."""
    run = run_code(FIRST_REQUEST.format(at=stage * lookups // STAGES), 120)
    assert run.rc == 0 and not run.leftover, run.Report()


# A module imported by its own import statement: the base module of the runtime's classes,
# interrupted while its initialisation imports what it needs (`nested`), or at its own look-up.
DIRECT_IMPORT = FINDER + r'''
BASE = "qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus"
import qyrbelrte
calls = []
handlers = {{"default": signal.default_int_handler, "own": lambda *a: calls.append(a), "ignored": signal.SIG_IGN}}
handler = handlers[{handler!r}]
signal.signal(signal.SIGINT, handler)
arm({at!r})
try:
    importlib.import_module(BASE)
    outcome = "imported"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
disarm()
expected = {{"default": "KeyboardInterrupt", "own": "imported", "ignored": "imported"}}[{handler!r}]
assert outcome == expected, outcome
assert len(calls) == ({handler!r} == "own"), calls
assert signal.getsignal(signal.SIGINT) is handler
signal.signal(signal.SIGINT, signal.default_int_handler)
base = importlib.import_module(BASE)
class Sub(base._AbsSlotsObject):
    pass
Sub()
''' + GATE + r'''
run_once()
'''


@pytest.mark.parametrize("handler", ["default", "own", "ignored"])
@pytest.mark.parametrize("at", ["qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                                "qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds", "atexit"],
                         ids=["its own look-up", "a module its load imports", "a host module its load looks up"])
def test_ctrl_c_while_a_module_imports(handler, at):
    """The handler in force gets the interrupt once, after the module is complete: the default
    one raises KeyboardInterrupt from the import, an own one is called and the import ends
    normally, an ignored one changes nothing; the handler is the same afterwards, and the
    module imports again, works as a base class, and the framework runs."""
    run = run_code(DIRECT_IMPORT.format(at=at, handler=handler), 120)
    assert run.rc == 0 and not run.leftover, run.Report()
