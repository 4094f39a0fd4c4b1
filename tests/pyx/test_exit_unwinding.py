"""Daemon threads that drop references or give up the GIL while the interpreter exits.

At exit the host ends a daemon thread that takes the GIL back by unwinding its stack. A
`noexcept` frame on that path (a destructor that drops a reference and so runs a
finaliser, a GIL release that takes the GIL back in its destructor) turns the unwinding
into an abort of the whole process. Each script exits normally, as it does without the
runtime, or the test fails.
"""

import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = [
    pytest.mark.timeout(180),
    # The sanitizers' runtimes do not follow the unwind by which the host ends the thread.
    pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="not under the sanitizers"),
]

SCRIPT = """
import threading, time
import qyrbelrte

{setup}

def body():
    while True:
        {step}

for _ in range(8):
    threading.Thread(target=body, daemon=True).start()
time.sleep(0.15)
"""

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
    # The text look-up deciphers with the GIL released.
    "text look-up": ("""
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
key = next(iter(_ECoreWordingKey))
""", "_CoreWordingVault.GetText(key)"),
}


@pytest.mark.parametrize("case", CASES)
def test_exit_with_daemon_threads_busy(case):
    setup, step = CASES[case]
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1")
    code = textwrap.dedent(SCRIPT).format(setup=setup, step=step)
    for _ in range(5):
        proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
        assert (proc.returncode, proc.stderr) == (0, "")
