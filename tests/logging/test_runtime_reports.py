"""The runtime's own reports through the logging interfaces' stand-ins while no log manager is
published: the plain logging front prints each with its framework log type and the signed
code, a fatal one is not taken for the run's first fatal error (that record steers the next
start), the tap keeps every report, and reports from many threads at once all end."""

import threading

import pytest
from logtools import pjf

from _raz.fwssys.fwcore.logging import journalface as jf
from _raz.fwssys.fwcore.logging.basejournalhub import _AbsJournalHub
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _rfwpia import twinjournalface as twin


@pytest.fixture
def plain(vlog):
    assert _AbsJournalHub._sgltn is None, "a log manager left published by an earlier test"
    vlog.pjf._TakeLineTap()
    return vlog


def printed():
    return [text for text, _, _ in pjf._TakeLineTap()]


@pytest.mark.parametrize("func,args,kind,code", [
    ("_LogErrorEC", (EC.UE_00203, "the send was refused"), "ERR", EC.UE_00203),
    ("_LogFatalEC", (EC.FE_00045, "the payload cannot be serialised"), "FTL", EC.FE_00045),
    ("_LogBadUseEC", (EC.FE_00103, "a bad argument"), "FTL", EC.FE_00103),
    ("_LogImplErrorEC", (EC.FE_00002, "no match"), "FTL", EC.FE_00002),
    ("_LogSysErrorEC", (EC.FE_00006, "the system call failed"), "FTL", EC.FE_00006),
    ("_LogWarning", ("a default phase callback",), "WNG", None),
    ("_LogInfo", ("a peer connected",), "INF", None),
])
def test_a_report_without_a_manager_is_printed_plainly(plain, reports, func, args, kind, code):
    getattr(jf, func)(*args)
    lines = printed()
    assert len(lines) == 1 and f"[{kind}" in lines[0] and lines[0].endswith(args[-1]), lines
    if code is not None:
        assert str(code.toSInt) in lines[0]
    assert [r[1] for r in reports.all()] == [func]
    assert pjf._GetFirstFatalError() is None


def test_a_system_exception_report_names_the_exception(plain, reports):
    try:
        raise OSError("disk full")
    except OSError as e:
        jf._LogSysExceptionEC(EC.FE_00008, "the file cannot be written", e, None)
    lines = printed()
    assert len(lines) == 1 and "OSError: disk full" in lines[0] and str(EC.FE_00008.toSInt) in lines[0]
    assert pjf._GetFirstFatalError() is None


@pytest.mark.parametrize("call,kind,text", [
    (lambda: twin._LogOEC(True, EC.FE_00420), "FTL", str(EC.FE_00420.toSInt)),
    (lambda: twin._LogErrorEC(EC.UE_00071, "a mutex given by a thread that holds none"), "ERR", "holds none"),
    (lambda: twin._LogWarning("a callable without a name"), "WNG", "without a name"),
])
def test_reduced_interface_reports_are_printed_too(plain, reports, call, kind, text):
    call()
    lines = printed()
    assert len(lines) == 1 and f"[{kind}" in lines[0] and text in lines[0], lines
    assert [r[0] for r in reports.all()] == ["twinjournalface"] and pjf._GetFirstFatalError() is None


def test_reports_from_many_threads_all_end_and_all_print(plain, reports):
    """Eight threads report while the main thread prints through the plain front: every
    thread ends, every report is in the tap and on the way to the console."""
    n = 100

    def reporter(k):
        for i in range(n):
            if i % 2:
                jf._LogWarning(f"w {k} {i}")
            else:
                jf._LogErrorEC(EC.UE_00203, f"e {k} {i}")

    threads = [threading.Thread(target=reporter, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for i in range(n):
        pjf._LogWarning(f"main {i}", False)
    for t in threads:
        t.join(60)
        assert not t.is_alive(), "a reporting thread hung"
    lines = printed()
    assert sum(1 for line in lines if line.endswith(tuple(f" {k} {i}" for k in range(8) for i in range(n)))) == 8 * n
    assert len([r for r in reports.all() if r[1] in ("_LogWarning", "_LogErrorEC")]) == 8 * n
