"""Daemon threads that print while the interpreter exits.

The host ends such a thread when it asks for the GIL again during finalisation; the
thread must unwind quietly instead of aborting the process.
"""

import os
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent("""
    import ctypes, io, os, sys, threading, time
    import qyrbelrte
    from _raz.fwssys.fwcore.logging import plainjournalface as pjf

    class SlowOut:  # gives up the GIL inside every print
        def write(self, s):
            time.sleep(0.0005)
            return len(s)
        def flush(self):
            pass
        def isatty(self):
            return False

    core = ctypes.CDLL(os.path.join(os.path.dirname(qyrbelrte.__file__), "libqyrbelcore.so"))
    log_oec = core._ZN3qyr16plainjournalface7_LogOECEbNS_13_EFwErrorCodeE
    log_oec.argtypes = [ctypes.c_bool, ctypes.c_int32]
    log_oec.restype = None

    sys.stdout = SlowOut() if sys.argv[1] == "slow" else io.StringIO()

    def from_python():
        while True:
            pjf._LogOEC(False, 5)
            pjf._LogInfo("x")

    def from_cpp():  # the entry of lock, guard and clean-up code
        while True:
            log_oec(False, 5)

    for target in (from_python, from_cpp) * 3:
        threading.Thread(target=target, daemon=True).start()
    time.sleep(0.15)
""")


@pytest.mark.timeout(120)
@pytest.mark.parametrize("out", ["slow", "memory"])
def test_daemon_threads_printing_at_exit(out):
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1")
    for _ in range(5):
        proc = subprocess.run([sys.executable, "-c", SCRIPT, out], env=env, capture_output=True, text=True,
                              timeout=60)
        assert proc.returncode == 0, proc.stderr[-2000:]
