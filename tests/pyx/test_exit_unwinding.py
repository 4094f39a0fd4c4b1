"""Daemon threads that drop references or give up the GIL while the interpreter exits.

A thread ended at exit inside a finaliser that C++ code ran from a destructor, or inside a
GIL release of the runtime, must neither abort nor crash the process.
"""

import pytest

from exitrun import assert_exits_cleanly, run_scripts

pytestmark = pytest.mark.timeout(180)

CASES = {
    # C++ keeps a Python subclass's object and lets go of it; its finaliser gives up the GIL.
    "reference drop": ("""
from _raz.fwssys.fwcore.types._pyxprobe import Holder
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsSlotsObject

class Slow(_AbsSlotsObject):
    def __del__(self):
        time.sleep(0.0005)

def drop():
    h = Holder()
    h.Hold(Slow())
    h.Drop()
""", "drop()"),
    # C++ callers look up texts without the GIL while the process exits (and the cipher
    # library would free its state).
    "text look-up without the GIL": ("from _raz.fwssys.fwcore.types import _pyxprobe",
                                     "_pyxprobe.LookUpTextsNoGil(50)"),
    # Text look-ups and deciphering from Python.
    "text look-up": ("""
from _raz.fwtdb.corewordingstore import _LoadWordingTable
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
key = next(iter(_ECoreWordingKey))
stored = _LoadWordingTable()[key]
""", "_CoreWordingVault.GetText(key); _CoreWordingVault._HexDecode(key, stored)"),
}


@pytest.mark.parametrize("case", CASES)
def test_exit_with_daemon_threads_busy(case):
    assert_exits_cleanly(*CASES[case])


# A module init under way on a daemon thread while the interpreter exits: the exit waits for
# it (bounded), and a Ctrl+C during that wait ends the wait there.
INIT_AT_EXIT = """
import os, signal, threading, time
import qyrbelrte
from _raz.fwssys.fwcore.types import _pyxprobe as probe
begun = threading.Event()
def init():
    begun.set()
    while {interrupt} and probe.InitsAtExitWaiters() < 1:  # once the exit waits for it
        time.sleep(0.001)
    if {interrupt}:
        os.kill(os.getpid(), signal.SIGINT)
    while True:
        time.sleep(0.01)
threading.Thread(target=probe.RunAsModuleInit, args=(init,), daemon=True).start()
begun.wait(30)
"""


@pytest.mark.parametrize("interrupt", [False, True], ids=["wait ends at its bound", "ctrl-c ends the wait"])
def test_exit_waits_for_a_module_init_on_a_daemon_thread(interrupt):
    [(rc, err)] = run_scripts(INIT_AT_EXIT.format(interrupt=interrupt), timeout=60)
    assert rc == 0, err
    if interrupt:
        assert "_await_module_inits" in err and "KeyboardInterrupt" in err, err
    else:
        assert err == ""
