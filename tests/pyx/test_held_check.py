"""The check that a field is written with its lock held, for the locks of code that runs under
the GIL (which the race detector takes for a lock, so a write that skips the field's own lock is
no race to it): on in the test run (and in the processes it starts), where such a write ends
the process with a line naming the place and the lock; off, it costs nothing and says nothing.
The case: the log manager store's history and its count of dropped entries, written by the
store's own code without the store's lock."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import qyrbelrte
from qyrbelrte._qrte._raz.fwssys.fwcore.types import _pyxprobe as P

PKG_ROOT = str(Path(qyrbelrte.__file__).resolve().parents[1])
SCRIPT = """
import sys
from types import SimpleNamespace
import qyrbelrte
from qyrbelrte._qrte._raz.fwssys.fwcore.types import _pyxprobe as P
from _raz.fwssys.fwcore.logging import journalhubstore as jhs, journalterms as jt
cfg = jt._LogConfig()
store = jhs._JournalHubStore(startupCfg_=SimpleNamespace(_fwLogLevel=cfg.logLevel, _userLogLevel=cfg.userLogLevel,
                                                         _isReleaseModeEnabled=cfg.isReleaseModeEnabled))
print(P.HeldCheckOn(), flush=True)
with_lock = sys.argv[1] == "1"
dropped = [P.KeepInStoreHistory(store, object(), with_lock) for _ in range(1001)]  # one beyond its capacity
print(len(store._JournalHubStore__al), dropped.count(True), store._droppedLogHistoryCount, "passed", flush=True)
"""


def test_the_check_is_on_in_the_test_run():
    assert os.environ["QYR_HELD_CHECK"] == "1" and P.HeldCheckOn() is True


@pytest.mark.parametrize("switch, with_lock, rc, out", [
    ("1", True, 0, ["True", "1000", "1", "1", "passed"]),
    ("1", False, -6, ["True"]),
    ("0", False, 0, ["False", "1000", "1", "1", "passed"]),
], ids=["on, with the lock", "on, without it", "off, without it"])
def test_a_store_history_written_without_its_lock(switch, with_lock, rc, out):
    proc = subprocess.run([sys.executable, "-c", SCRIPT, "1" if with_lock else "0"], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, PYTHONPATH=PKG_ROOT, PYTHONSAFEPATH="1",
                                                QYR_HELD_CHECK=switch))
    assert (proc.returncode, proc.stdout.split()) == (rc, out), proc.stderr[-3000:]
    named = [ln for ln in proc.stderr.splitlines() if ln.startswith("FTL: the lock dm_ is not held at ")]
    assert bool(named) is (rc != 0), proc.stderr[-3000:]
    assert rc == 0 or ("journalhubstore.cpp:" in named[0] and "(KeepInHistory)" in named[0])
