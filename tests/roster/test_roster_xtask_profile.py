"""The profile the task manager makes for an application task's connection: its answers,
its refusals with their codes and texts, and the class's handler list as it is at each
profile (a record replaced, added, or given another key list is seen by the next one)."""

import threading

import pytest

from rosterkit import App, text, xtask

from _raz.fwssys.fwcore.ipc.tsk.coreworkerplan import _CoreWorkerProfile as W
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag as TR
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsFwProfile

VS = _AbsFwProfile._EValidationStatus
Rec = _AbsFwProfile._ProfileAttributeHandler
make = _JobRosterCore._JobRosterCore__CreateXTaskProfile
RIGHTS = TR.eAppJob | TR.eXTaskTask


@pytest.mark.parametrize("sync", [False, True], ids=["asynchronous", "synchronous"])
def test_a_connection_profile_answers_what_it_was_made_of(sync):
    conn = xtask(App(), sync=sync)
    encl = threading.current_thread() if sync else None
    for _ in range(2):                                   # the second one along the kept way
        p = make(conn, encl)
        assert type(p) is W and p.profileStatus is VS.eValid
        assert p.utConn is conn and p.taskRightsMask is RIGHTS and p.enclosedPyThread is encl
        assert p.dtaskName == (encl.name if sync else None)
        assert p.isAutoStartEnclHThrdEnabled is (False if sync else None)


def _detached(conn):
    conn.agent.isAttachedToFW = False
    return conn


# id: (connection, with the caller's thread enclosed, the refusal's code)
REFUSALS = {
    "agent not attached": (lambda: _detached(xtask(App())), False, "FE_00355"),
    "synchronous task without its thread": (lambda: xtask(App(), sync=True), False, "FE_00358"),
    "asynchronous task with a thread": (lambda: xtask(App()), True, "FE_00358"),
}


@pytest.mark.parametrize("case", list(REFUSALS))
def test_a_refused_connection_answers_none_with_its_code_and_text(reports, case):
    conn, encl, code = REFUSALS[case]
    for _ in range(2):
        reports.clear()
        assert make(conn(), threading.current_thread() if encl else None) is None
        assert code in reports.codes()
        assert [r for r in reports.all() if r[2] == "UE_00098"] == [
            ("twinjournalface", "_LogErrorEC", "UE_00098", text("eLogMsg_ThreadProfile_TID_004"))]


@pytest.fixture
def handlers():
    """The class's own handler list (made by a first profile), as it was after the test."""
    assert make(xtask(App())) is not None
    table = _AbsFwProfile._AbsFwProfile__GetProfileHandlersList(W.__name__)
    kept = list(table)
    opts = [None if r.optAttrsNames is None else list(r.optAttrsNames) for r in kept]
    yield table
    table[:] = kept
    for r, o in zip(kept, opts):
        if o is not None:
            r.optAttrsNames[:] = o


def _at(table, key):
    return next(i for i, r in enumerate(table) if r.attrName == key)


def test_a_replaced_record_is_called_by_the_next_profile_and_the_own_one_after_it_is_back(handlers):
    seen = []

    def conn_handler(self, *args):
        seen.append(args)
        return W.SetXTaskConn(self, *args)

    conn = xtask(App())
    assert make(conn) is not None and seen == []
    i = _at(handlers, W._ATTR_KEY_XTASK_CONN)
    own = handlers[i]
    handlers[i] = Rec(own.attrName, conn_handler, list(own.optAttrsNames))
    p = make(conn)
    assert seen == [(conn, None, RIGHTS)] and p.profileStatus is VS.eValid
    handlers[i] = own
    assert make(conn) is not None and len(seen) == 1


def test_a_changed_key_list_is_seen_by_the_next_profile(handlers):
    conn = xtask(App())
    assert make(conn) is not None
    opt = handlers[_at(handlers, W._ATTR_KEY_XTASK_CONN)].optAttrsNames
    opt.append(W._ATTR_KEY_ARGS)                          # one positional argument more than the member takes
    with pytest.raises(TypeError, match="incompatible function arguments"):
        make(conn)
    opt.pop()
    assert make(conn).profileStatus is VS.eValid


@pytest.mark.parametrize("when", ["before the walk", "by the walk's handler"])
def test_a_record_added_is_called_after_the_connection_record(handlers, when):
    seen = []

    def rights_handler(self, rights):
        seen.append(("rights", rights))

    added = Rec(W._ATTR_KEY_TASK_RIGHTS, rights_handler)

    def conn_handler(self, *args):
        seen.append(("conn",) + args)
        if when != "before the walk" and added not in handlers:
            handlers.append(added)
        return W.SetXTaskConn(self, *args)

    conn = xtask(App())
    assert make(conn) is not None
    i = _at(handlers, W._ATTR_KEY_XTASK_CONN)
    handlers[i] = Rec(handlers[i].attrName, conn_handler, list(handlers[i].optAttrsNames))
    if when == "before the walk":
        handlers.append(added)
    assert make(conn) is not None
    assert seen == [("conn", conn, None, RIGHTS), ("rights", RIGHTS)]
