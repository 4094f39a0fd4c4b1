"""The handler's processing of exceptions that escaped task code."""

import pytest

from _raz.fwssys.fwcore.logging import journalface
from _raz.fwssys.fwerrh import qyrfault as qf
from _raz.fwssys.fwerrh.logs import journalfault as jfx
from catchertools import Emblem, Owner, bound, codes, entry

K = qf._EQyrXcpType


@pytest.fixture
def current_xtask_entry():
    """The entry that the logging interface answers for the current task's unique id."""
    yield journalface._SetCurrentXTaskErrorEntry
    journalface._SetCurrentXTaskErrorEntry(None)


def log_xcp(task, uid):
    x = jfx._JournalFaultFatal(taskID_=task, shortMsg_="logged")
    x._enclosedFatalEntry._Adapt(uniqueID_=uid)
    return x


def test_unbound_handler_answers_false_silently(reports):
    assert Owner()._ProcUnhandledXcp(qf._QyrBaseException(ValueError())) is False
    assert codes(reports) == [] and codes(reports, "journalface") == []


@pytest.mark.parametrize("make, code", [
    (lambda: KeyboardInterrupt(), "VFE_00491"),
    (lambda: ValueError("host"), "VFE_00491"),
    (lambda: "text", "VFE_00491"),
    (lambda: qf._XTaskXcpImpl(), "VFE_00492"),
    (lambda: qf._QyrXcpRootImpl(), "VFE_00492"),
    (lambda: qf._QyrFault(K.eInternalErrorException, "x"), "VFE_00493"),
], ids=["keyboard", "host", "no-exception", "task-impl", "root", "other-kind"])
def test_objects_of_no_handled_kind_are_reported(reports, make, code):
    o = bound()
    assert o._ProcUnhandledXcp(make()) is False and codes(reports) == [code]


def test_wrapped_host_exception_is_logged_as_unhandled_each_time(reports):
    o = bound()
    own = entry(7, fatal=True)
    o._AddError(own)
    x = qf._QyrBaseException(ValueError("boom"))
    assert o._ProcUnhandledXcp(x) is True and o._ProcUnhandledXcp(x) is True
    assert codes(reports, "journalface") == ["FE_00018", "FE_00018"]
    assert [r[1] for r in reports.all() if r[0] == "journalface"] == ["_LogUnhandledQyrBaseXcpEC"] * 2


@pytest.mark.parametrize("own, xcp_task, same_uid, expected", [
    (None, 7, True, ["VFE_00496"]),
    ("user", 7, True, []),
    ("user", 7, False, ["VFE_00497"]),
    ("fatal", 7, False, []),
    ("user", 8, True, ["VFE_00495"]),
], ids=["no-own-error", "same", "other-not-fatal", "other-but-fatal", "other-task"])
def test_log_exception_must_match_the_own_current_error(reports, own, xcp_task, same_uid, expected):
    o = bound(Emblem(tid=7))
    uid = 424242
    if own is not None:
        e = entry(7, fatal=own == "fatal")
        o._AddError(e)
        uid = e.uniqueID
    reports.clear()
    x = log_xcp(xcp_task, uid if same_uid else uid + 1)
    assert o._ProcUnhandledXcp(x) is False and codes(reports) == expected


def test_die_exception_raised_outside_the_task_is_foreign(reports):
    o = bound(Emblem(tid=7))
    x = qf._QyrFault(K.eDieException, "die")
    assert o._ProcUnhandledXcp(x) is False and codes(reports) == ["VFE_00495"]


@pytest.mark.parametrize("registered, own_same, expected", [
    (False, True, ["VFE_00494"]),
    (True, True, []),
    (True, False, ["VFE_00497"]),
], ids=["no-entry", "matches", "other"])
def test_task_exception_is_checked_by_its_current_entry(reports, current_xtask_entry, registered, own_same, expected):
    o = bound(Emblem(tid=7))
    own = entry(7)
    o._AddError(own)
    logged = own if own_same else entry(7)
    if registered:
        current_xtask_entry(logged)
    reports.clear()
    x = qf._XTaskXcpBase(qf._XTaskXcpImpl(uid_=logged.uniqueID, xm_="task failed"))
    assert o._ProcUnhandledXcp(x) is False and codes(reports) == expected


# A fault class's own answer to a kind flag is what the handler goes by: (flag, handled,
# reports that follow).
@pytest.mark.parametrize("flag, handled, expected", [
    ("isQyrBaseXcp", True, ["FE_00018"]),
    ("_isDieXcp", False, ["VFE_00495"]),
    ("_isLogXcp", False, ["VFE_00495"]),
])
def test_kind_flags_answered_by_the_class_decide(reports, flag, handled, expected):
    o = bound(Emblem(tid=7))
    x = type("Claims", (qf._QyrFault,), {flag: property(lambda self: True)})(K.eInternalErrorException, "x")
    assert o._ProcUnhandledXcp(x) is handled
    assert codes(reports) + codes(reports, "journalface") == expected
