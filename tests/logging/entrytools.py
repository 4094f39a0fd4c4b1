"""Helpers of the log entry's tests."""

import re
import threading

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID as PH
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging.journalitem import _JournalItem as JI
from _raz.fwssys.fwcore.logrd.journalline import _EColorCode as C, _ELRType as LR, _JournalLine
from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog, _FaultJournal

LT = jt._ELogType
EI = jt._EErrorImpact
TS = r"\d\d:\d\d:\d\d\.\d{3}"
SWITCHES = ["UniqueID", "Timestamp", "TaskName", "TaskID", "FuncName", "FileName", "LineNo", "Callstack",
            "RaisedByInfo", "EuNum", "ErrorImpact", "TExecPhase"]
PARAMS = ["includeUniqueID_", "includeTimestamp_", "includeTaskName_", "includeTaskID_", "includeFuncName_",
          "includeFileName_", "includeLineNo_", "includeCallstack_", "includeRaisedByInfo_", "includeEuNum_",
          "includeErrImp_", "includeExecPhase_"]


def switch_set(user):
    """The twelve switches of a set, in their order, as the class holds them."""
    prefix = "_JournalItem__ufmttagIncl" if user else "_JournalItem__fmttagIncl"
    return tuple(getattr(JI, prefix + s) for s in SWITCHES)


def inject(user, **on):
    """Sets one switch set: the named switches (by their short names) as given, the rest as they are."""
    values = dict(zip(SWITCHES, switch_set(user)))
    values.update(on)
    JI._DepInjection(0, None, user, **{p: values[s] for p, s in zip(PARAMS, SWITCHES)})


def matches(pattern, line):
    """Full match of a line against a pattern in which {TS} stands for the time stamp."""
    return re.fullmatch(re.escape(pattern).replace(re.escape("{TS}"), TS), line, re.S) is not None


def made_on_thread(name, fn):
    """Runs fn on a thread of the given name and answers its result."""
    out = {}
    t = threading.Thread(target=lambda: out.setdefault("r", fn()), name=name)
    t.start()
    t.join(timeout=30)
    assert not t.is_alive()
    return out["r"]


__all__ = ["C", "EI", "JI", "LR", "LT", "PH", "_FatalLog", "_FaultJournal", "_JournalLine", "inject", "made_on_thread",
           "matches", "switch_set", "jt"]
