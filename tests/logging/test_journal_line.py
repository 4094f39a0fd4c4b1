"""The text form of a log line: header switches, compact and full header, message and fatal parts."""

import pytest

from entrytools import EI, JI, LT, PH, _FatalLog, _FaultJournal, matches
from _raz.fwssys.fwerrh import qyrfault as qf
from _raz.fwssys.fwerrh.logs import journalfault as jf


def entry(lt=LT.ERR, msg="bad", uid=None, phase=None, impact=None, cls=JI, **kw):
    e = cls(lt, shortMsg_=msg, **kw) if cls is JI else cls(lt, kw.pop("errCode_", None), shortMsg_=msg, **kw)
    e._Adapt(uniqueID_=uid, eTaskExecPhaseID_=phase)
    if impact is not None:
        e._SetErrorImpact(impact)
    return e


# (case, entry, switches of the framework set, switches of the user set, expected line)
LINES = [
    ("compact", lambda: entry(LT.INF, "hello", taskID_=3, xrn_=2), {}, {}, "[{TS}][INF][MainThread] hello"),
    ("compact, own task name", lambda: entry(LT.INF, "hello", taskName_="T"), {}, {}, "[{TS}][INF][T] hello"),
    ("compact, API type", lambda: entry(LT.XINF, "hello"), {"Timestamp": False}, {}, "[{TS}][XINF][MainThread] hello"),
    ("compact, no time stamp", lambda: entry(LT.INF, "hello"), {"Timestamp": False}, {}, "[INF][MainThread] hello"),
    ("compact, group only", lambda: entry(LT.WNG, "w"), {"Timestamp": False, "TaskName": False}, {}, "[WNG] w"),
    ("compact, no message", lambda: entry(LT.INF, None), {}, {}, "[{TS}][INF][MainThread] "),
    ("short and long message", lambda: entry(LT.INF, "s", longMsg_="l"), {}, {}, "[{TS}][INF][MainThread] s l"),
    ("free", lambda: entry(LT.FREE, "  free  "), {}, {}, "free  "),
    ("free, no message", lambda: entry(LT.FREE, None), {}, {}, ""),
    ("full, framework set", lambda: entry(uid=42, taskID_=7, xrn_=3, phase=PH.eRblRun), {}, {},
     "[42][{TS}][ERR][MainThread:7#3@33] bad"),
    ("full, no phase: user set", lambda: entry(uid=42, taskID_=7, xrn_=3), {}, {}, "[{TS}][ERR][MainThread:7] bad"),
    ("full, other phase: user set", lambda: entry(uid=42, taskID_=7, xrn_=3, phase=PH.eDummyRunningAutoEnclThread),
     {}, {}, "[{TS}][ERR][MainThread:7] bad"),
    ("full, invalid id, no run number", lambda: entry(uid=0, taskID_=7, phase=PH.eFwHandling), {}, {},
     "[{TS}][ERR][MainThread:7#-@21] bad"),
    ("full, no task id", lambda: entry(uid=42, xrn_=3, phase=PH.eRblRun), {}, {}, "[42][{TS}][ERR][MainThread#3@33] bad"),
    ("full, short form", lambda: entry(uid=42, taskID_=7, xrn_=3, phase=PH.eRblRun),
     {"Timestamp": False, "TaskName": False, "TaskID": False}, {}, "[42][ERR] bad"),
    ("full, no task block", lambda: entry(uid=42, taskID_=7, xrn_=3, phase=PH.eRblRun),
     {"TaskName": False, "TaskID": False}, {}, "[42][{TS}][ERR] bad"),
    ("full, no time stamp", lambda: entry(uid=42, taskID_=7, xrn_=3, phase=PH.eRblRun), {"Timestamp": False}, {},
     "[42][ERR][MainThread:7#3@33] bad"),
    ("full, user set by switches", lambda: entry(uid=42, taskID_=7, xrn_=3), {}, {"UniqueID": True, "EuNum": True},
     "[42][{TS}][ERR][MainThread:7#3] bad"),
    ("error log: impact and code", lambda: entry(cls=_FaultJournal, errCode_=20005, uid=42, taskID_=7,
                                                 phase=PH.eRblRun, impact=EI.eByUserError), {}, {},
     "[42][{TS}][ERR(014)][20005][MainThread:7#-@33] bad"),
    ("error log, API type: no impact", lambda: entry(LT.XERR, "api", cls=_FaultJournal, errCode_=20005, uid=42,
                                                     taskID_=7, phase=PH.eRblRun, impact=EI.eByUserError), {}, {},
     "[{TS}][XERR][20005][MainThread:7] api"),
    ("error log, anonymous code", lambda: entry(cls=_FaultJournal, uid=42, taskID_=7), {}, {},
     "[{TS}][ERR][MainThread:7] bad"),
    ("error log, impact switch off", lambda: entry(cls=_FaultJournal, errCode_=20005, phase=PH.eRblRun,
                                                   impact=EI.eByUserError), {"ErrorImpact": False}, {},
     "[{TS}][ERR][20005][MainThread#-@33] bad"),
    ("fatal log of the error group: no fatal parts", lambda: entry(cls=_FatalLog, errCode_=20005, taskID_=7), {}, {},
     "[{TS}][ERR][20005][MainThread:7] bad"),
    ("fatal log of the API: the call stack by its own switch", lambda: entry(LT.XFTL, "api", cls=_FatalLog, taskID_=7),
     {"Callstack": True}, {"Callstack": False}, "[{TS}][XFTL][MainThread:7] api"),
]


@pytest.mark.parametrize("make, fw, user, expected", [c[1:] for c in LINES], ids=[c[0] for c in LINES])
def test_log_line(make, fw, user, expected, switches):
    switches(False, **fw)
    switches(True, **user)
    e = make()
    line = str(e)
    assert matches(expected, line), line
    assert e._recStr == e._journalLine._recToStr == line
    header = e.header
    assert header == e._JournalItem__GetHeader() and (header is None) == (e.isFreeLog)
    if header is not None:
        assert line.startswith(header)


@pytest.mark.parametrize("impact, tag", [(EI.eNIByExistingFatalError, "FTL(00A)"), (EI.eByFatalError, "FTL(015)")])
def test_error_impact_in_hexadecimal(impact, tag):
    e = entry(LT.FTL_BU, "boom", cls=_FatalLog, errCode_=-10021, uid=5, taskID_=7, phase=PH.eRblRun, impact=impact)
    assert matches("[5][{TS}][" + tag + "][-10021][MainThread:7#-@33] boom\nCall stack:\n" + e.callstack, str(e))


def test_switches_apply_when_the_line_is_printed(switches):
    e = entry(LT.INF, "m")
    before = str(e)
    switches(False, TaskName=False)
    assert matches("[{TS}][INF] m", str(e)) and before.endswith("[MainThread] m")


def fatal_with_cause():
    host = OSError("disk full")
    wrapper = qf._QyrBaseException(host, tb_="Traceback line 1\n  line 2\n")
    return entry(LT.FTL_SOX, "io", cls=_FatalLog, qyrBaseXcp_=wrapper, taskID_=7), wrapper


def test_fatal_parts():
    e, wrapper = fatal_with_cause()
    head = str(e).split("\nCall stack:\n")[0]
    raised = "\t" + str(wrapper).rstrip().replace("\n", "\n\t")
    assert str(e) == head + "\nCall stack:\n" + e.callstack + "\nRaised by:\n" + raised
    assert raised.endswith("\t  line 2")  # every line behind one tab, no trailing line break or tab


@pytest.mark.parametrize("off, parts", [({"Callstack": False}, ["Raised by:"]),
                                        ({"RaisedByInfo": False}, ["Call stack:"]),
                                        ({"Callstack": False, "RaisedByInfo": False}, [])])
def test_fatal_parts_follow_their_switches(off, parts, switches):
    switches(False, **off)
    e, _ = fatal_with_cause()
    assert [p for p in ("Call stack:", "Raised by:") if p in str(e)] == parts


def test_nested_exception_part_is_shown_whatever_the_switches(switches):
    switches(False, Callstack=False, RaisedByInfo=False)
    main = jf._JournalFaultBadUse(shortMsg_="first")
    nested = jf._JournalFaultFatal(shortMsg_="second\nthird")
    n = jf._JournalFaultNestedError(main, nested)
    line = str(n._enclosedFatalEntry)
    assert line.endswith("\nNested error:\n\t" + str(nested).replace("\n", "\n\t"))
    assert "_JournalFaultNestedError: first" in line.split("\n")[0]


class OwnFatal(JI):
    """An entry class of Python that supplies the queries a plain entry answers with none."""

    parts = {}
    permissions = []

    def _part(self, name):
        return self.parts.get(name)

    callstack = property(lambda self: self._part("callstack"))
    _causedBySystemException = property(lambda self: self._part("raised"))
    _nestedLogXcp = property(lambda self: self._part("nested"))
    _errorCode2String = property(lambda self: self._part("code"))
    errorImpact = property(lambda self: self._part("impact"))
    # Asks its base, which answers none.
    errorCode = property(lambda self: super(OwnFatal, self).errorCode)

    def _SetCleanUpPermission(self, bCleanupPermitted_):
        self.permissions.append(bCleanupPermitted_)
        return super()._SetCleanUpPermission(bCleanupPermitted_)


@pytest.mark.parametrize("parts, expected", [
    ({}, "[{TS}][FTL][MainThread:7] m"),
    (dict(callstack="a\nb \n", raised="r1\nr2\n", nested="n1\nn2\nn3"),
     "[{TS}][FTL][MainThread:7] m\nCall stack:\na\nb\nRaised by:\n\tr1\n\tr2\nNested error:\n\tn1\n\tn2\n\tn3"),
    (dict(code="1234", impact=EI.eNIByExistingFatalError), "[{TS}][FTL(00A)][1234][MainThread:7] m"),
])
def test_a_python_entry_class_supplies_the_parts_of_its_line(parts, expected, monkeypatch):
    monkeypatch.setattr(OwnFatal, "parts", parts)
    e = OwnFatal(LT.FTL, shortMsg_="m", taskID_=7)
    assert matches(expected, str(e)), str(e)
    assert e.errorCode is None


def test_adapt_reaches_the_permission_hook_of_a_python_entry_class(monkeypatch):
    monkeypatch.setattr(OwnFatal, "permissions", [])
    e = OwnFatal(LT.FTL, shortMsg_="m")
    e._Adapt(bCleanupPermitted_=False)
    assert OwnFatal.permissions == [False]


class CallSite(JI):
    """An entry class of Python that knows the call site, which no construction fills, and
    an error code."""

    site = {}
    functionName = property(lambda self: self.site.get("fn"))
    filePath = property(lambda self: self.site.get("fp"))
    _errorCode2String = "5"


OFF = {"Timestamp": False, "TaskName": False, "TaskID": False}


@pytest.mark.parametrize("site, fw, expected", [
    ({}, OFF, "[42][ERR] bad"),
    # A call site only decides for the long form (the one with the error code); it is never shown itself.
    (dict(fn="work"), OFF, "[42][ERR][5] bad"),
    (dict(fp="/tmp/x/mod.py"), dict(OFF, FuncName=False), "[42][ERR][5] bad"),
    (dict(fn="work"), dict(OFF, FuncName=False), "[42][ERR] bad"),
])
def test_the_call_site_decides_the_long_form(site, fw, expected, switches, monkeypatch):
    monkeypatch.setattr(CallSite, "site", site)
    switches(False, **fw)
    e = CallSite(LT.ERR, shortMsg_="bad", taskID_=7)
    e._Adapt(uniqueID_=42, eTaskExecPhaseID_=PH.eRblRun)
    assert e.fileName == (None if "fp" not in site else "mod.py")
    assert str(e) == expected
