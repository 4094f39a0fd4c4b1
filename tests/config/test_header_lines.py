"""The log header formats of the logging configuration applied to real log lines: the
formats are handed to the log entries as the logging deputy hands them over (framework
format, then user format), and the lines of entries made afterwards show the header
fields that the start-up policy and the start options ask for."""

import re

import pytest

from cfgtools import L, PASS, valid_policy
from _raz.fwssys.fwcore.config.corebootsettings import _CoreBootSettings
from _raz.fwssys.fwcore.config.corewardsettings import _SSConfigLogging
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID as PH
from _raz.fwssys.fwcore.logging.journalitem import _JournalItem as JI
from _raz.fwssys.fwcore.logging.journalterms import _ELogType as LT
from _raz.fwssys.fwerrh import qyrfault as qf
from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D

OWN = 99
TS = r"\d\d:\d\d:\d\d\.\d{3}"
ENTRY_SWITCHES = ["UniqueID", "Timestamp", "TaskName", "TaskID", "FuncName", "FileName", "LineNo", "Callstack",
                  "RaisedByInfo", "EuNum", "ErrorImpact", "TExecPhase"]
# The entry's injection keyword for each accessor of a header format.
HANDED = {
    "includeUniqueID_": "isUniqueIDEnabled", "includeTimestamp_": "isTimestampEnabled",
    "includeTaskName_": "isTaskNameEnabled", "includeTaskID_": "isTaskIDEnabled",
    "includeFuncName_": "isFuncNameEnabled", "includeFileName_": "isFileNameEnabled",
    "includeLineNo_": "isLineNoEnabled", "includeCallstack_": "isCallstackEnabled",
    "includeRaisedByInfo_": "isRaisedByInfoEnabled", "includeEuNum_": "isExecUnitNumEnabled",
    "includeErrImp_": "isErrorImpactEnabled", "includeExecPhase_": "isTaskExecutionPhaseEnabled",
}


class DevelopmentRule:
    """A start-up policy outside release mode."""

    isValid = True
    _isReleaseModeEnabled = False


def entry_switches(user):
    prefix = "_JournalItem__ufmttagIncl" if user else "_JournalItem__fmttagIncl"
    return [getattr(JI, prefix + s) for s in ENTRY_SWITCHES]


def hand_over(fmt, user):
    JI._DepInjection(D.eInject, None, user, **{kw: getattr(fmt, acc) for kw, acc in HANDED.items()})


@pytest.fixture
def configure():
    saved = {user: entry_switches(user) for user in (False, True)}

    def apply(options, development=False):
        rule = valid_policy()
        policy = DevelopmentRule() if development else rule
        lg = _SSConfigLogging(OWN, policy, _CoreBootSettings(PASS, policy, L(PASS, rule, options)))
        assert lg.isValid
        hand_over(lg.fwLogHeaderFormat, False)
        hand_over(lg.userLogHeaderFormat, True)
        return lg

    yield apply
    for user, values in saved.items():
        JI._DepInjection(D.eInject, None, user, **dict(zip(HANDED, values)))


def error_entry(phase):
    e = JI(LT.ERR, shortMsg_="bad", taskID_=7, xrn_=3)
    e._Adapt(uniqueID_=42, eTaskExecPhaseID_=phase)
    return e


def line_of(make):
    return str(make())


LINES = [
    # (case, options, development, entry, expected line)
    ("release", [], False, lambda: error_entry(PH.eRblRun), "[{TS}][ERR][MainThread] bad"),
    ("release, no time stamps", ["--disable-log-timestamp"], False, lambda: error_entry(PH.eRblRun),
     "[ERR][MainThread] bad"),
    ("release, compact", [], False, lambda: JI(LT.INF, shortMsg_="hello"), "[{TS}][INF][MainThread] hello"),
    ("release, compact, no time stamps", ["--disable-log-timestamp"], False,
     lambda: JI(LT.INF, shortMsg_="hello"), "[INF][MainThread] hello"),
    ("development, framework format", [], True, lambda: error_entry(PH.eRblRun),
     "[42][{TS}][ERR][MainThread#3@33] bad"),
    ("development, user format", [], True, lambda: error_entry(None), "[42][{TS}][ERR][MainThread] bad"),
]


@pytest.mark.parametrize("options, development, make, expected", [c[1:] for c in LINES],
                         ids=[c[0] for c in LINES])
def test_header_of_a_line(configure, options, development, make, expected):
    configure(options, development)
    line = line_of(make)
    assert re.fullmatch(re.escape(expected).replace(re.escape("{TS}"), TS), line), line


@pytest.mark.parametrize("options, parts", [([], ["Call stack:", "Raised by:"]), (["--disable-log-callstack"], [])],
                         ids=["call-stacks", "no-call-stacks"])
def test_call_stack_and_raised_by_parts_of_a_fatal_line(configure, options, parts):
    configure(options)
    cause = qf._QyrBaseException(OSError("disk full"), tb_="Traceback line 1\n")
    line = str(_FatalLog(LT.FTL_SOX, None, shortMsg_="io", qyrBaseXcp_=cause, taskID_=7))
    assert [p for p in ("Call stack:", "Raised by:") if p in line] == parts
