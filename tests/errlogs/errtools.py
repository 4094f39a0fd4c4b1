"""Helpers of the error log, report processing and log manager tests."""

import threading

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging.journalitem import _JournalItem
from _raz.fwssys.fwerrh import qyrfault as qf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwssys.fwerrh.logs import journalfault as jf
from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog, _FaultJournal
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey as W

LT = jt._ELogType
EI = jt._EErrorImpact
ANON = jt._LogErrorCode._GetAnonymousErrorCode()
INVALID = jt._LogErrorCode._GetInvalidErrorCode()


def text(key, *args):
    """The text of a text identifier, filled as the runtime fills it."""
    return _CoreWordingVault.GetText(key).format(*args)


def oec(reports):
    """The codes of the internal fatal reports received so far."""
    return [r[2] for r in reports.all() if r[1] == "_LogOEC(fatal)"]


class Task:
    """A framework task as an error log sees it."""

    def __init__(self, name="T1", uid=7, valid=True):
        self.dtaskName, self.dtaskUID, self.isValid = name, uid, valid


def run_on_thread(fn, timeout=30):
    """Starts fn on another thread; answers the thread and a dict that gets its result."""
    out = {}

    def body():
        try:
            out["r"] = fn()
        except BaseException as e:  # noqa: BLE001  (the test looks at what escaped)
            out["e"] = e

    t = threading.Thread(target=body, daemon=True)
    t.start()
    return t, out


__all__ = ["ANON", "EC", "EI", "INVALID", "LT", "Task", "W", "_FatalLog", "_FaultJournal", "_JournalItem", "_Mutex",
           "jf", "jt", "oec", "qf", "run_on_thread", "text"]
