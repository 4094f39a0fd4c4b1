"""Helpers of the tests of a run's execution phases and failure record.

`Front` stands in for the plain logging front's report and print functions (the module's
reports and banner go through them) and records what reaches them; `reset` puts the
failure record's class-level state back as a new process has it.
"""

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.lc import runvitality as rv
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault

R = rv._ERunVitality
KPI = rv._ELcKpiID
D = rv._RunVitalityDriver
H = rv._RunVitalityHistory
SF = rv._LcSetupFailure
V = rv._LcFailureIFImpl
F = rv._LcFailure
PASS = 4711


def text(key, *args):
    t = _CoreWordingVault.GetText(key)
    return t.format(*args) if args else t


def pair(code, key, *args):
    """The two calls of a report with a text: _XLogFatalEC, then _LogOEC."""
    return [("X", code, text(key, *args)), ("O", code)]


class Pane:
    """A failure root-cause view as far as the failure record reads it."""

    def __init__(self, msg="boom", code=-1234):
        self.errorMessage = msg
        self.errorCode = code


class Front:
    """Records the calls of _XLogFatalEC ("X", code name, message), _LogOEC ("O", code
    name) and _PutLR ("P", text, colour, record type; colour and type by keyword only)."""

    def __init__(self, monkeypatch):
        self.calls = []
        monkeypatch.setattr(pjf, "_XLogFatalEC", self._x)
        monkeypatch.setattr(pjf, "_LogOEC", self._o)
        monkeypatch.setattr(pjf, "_PutLR", self._p)

    def _x(self, errCode_, msg_=None, bECSM_=False):
        self.calls.append(("X", EC(errCode_).name, msg_))

    def _o(self, bFatal_, errCode_):
        assert bFatal_ is True
        self.calls.append(("O", EC(errCode_).name))

    def _p(self, lrec_, *, color_, logType_):
        self.calls.append(("P", lrec_, color_.name, logType_.name))

    def take(self):
        out, self.calls = self.calls, []
        return out

    def codes(self):
        """The codes reported so far, in order (taken)."""
        return [c[1] for c in self.take() if c[0] in ("X", "O")]


def reset():
    F._ClearInstance()
    F._LcFailure__theRunVitalityHist = None
    F._LcFailure__theVitality = None
    F._LcFailure__theLcFRC = None
    F._LcFailure__bFWLLSM = False
    F._LcFailure__bLcResultPrinted = False


def install_history():
    hist = H(PASS)
    F._SetRunVitalityHistory(hist)
    return hist


def view():
    """The failure view as a tuple (text form, message, code), or None."""
    v = F._GetLcFailure()
    return None if v is None else (str(v), v.errorMessage, v.errorCode)


def run_fresh(code):
    """Runs `code` in a new interpreter (with these helpers importable); its last line of
    output is one JSON document, which is returned."""
    import json
    import os
    import subprocess
    import sys
    import textwrap
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), here]))
    res = subprocess.run([sys.executable, "-c", "import json\n" + textwrap.dedent(code)], capture_output=True,
                         text=True, timeout=120, env=env)
    assert res.returncode == 0, res.stderr
    return json.loads(res.stdout.strip().splitlines()[-1])
