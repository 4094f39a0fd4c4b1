"""Failure root-cause records: who reported them, matching and adoption by a task, views;
the list of records: its checks, look-up, text form and clean-up."""

import threading

import pytest

from threadkit import Worker
from vitalkit import C, EC, Task, W, fatal, oec, other_thread, text, vy
from _raz.fwssys.fwerrh.vitalcausepane import _VitalCausePane

pytestmark = pytest.mark.timeout(60)


def clone(**kw):
    return fatal(**kw).Clone()


def record(cid=C.eXTask, task=None, **kw):
    return vy._FrcRecord(cid, clone(**kw), task)


@pytest.mark.parametrize("task, by_pythread, by_corejob", [
    (lambda: None, True, False),
    (lambda: Task(core=False), False, False),
    (lambda: Task(core=True), False, True),
    (lambda: Task(thread=None), True, False),  # a valid task without host thread counts as none
], ids=["no task", "framework thread", "framework task", "task without host thread"])
def test_who_reported_a_record(task, by_pythread, by_corejob):
    me = threading.current_thread()
    r = record(task=task())
    assert (r.isReportedByPyThread, r.isReportedByCoreJob) == (by_pythread, by_corejob)
    assert (r.hostThreadName, r.hostThreadID, r.lcCompID) == (me.name, id(me), C.eXTask)
    assert r._feClone.isClone and r.__hash__() == vy._FrcRecord._FrcRecord__GetHash(C.eXTask, id(me))


def test_a_record_of_a_task_on_another_host_thread_names_that_thread():
    t = other_thread("far")
    r = record(task=Task(thread=t))
    assert (r.hostThreadName, r.hostThreadID) == ("far", id(t))


@pytest.mark.parametrize("error_uid, ffe", [(7, False), (8, True), (None, True)])
def test_foreign_error_flag(error_uid, ffe):
    assert record(task=Task(uid=7), uid=error_uid)._isFFE is ffe
    assert record(uid=8)._isFFE is False  # a plain host thread reports no foreign error


def test_matching_by_component_and_thread():
    r = record()
    invalid = Task()
    invalid.valid = False
    assert r._IsMatching(C.eXTask) and r._IsMatching(C.eXTask, atask_=Task(thread=None))
    assert not r._IsMatching(C.eMainXTask) and not r._IsMatching(C.eXTask, invalid)
    assert not Worker(r._IsMatching, C.eXTask).join()  # asked on another thread
    assert not r._IsMatching(C.eXTask, Task(thread=other_thread()))
    assert r.isReportedByPyThread  # none of these adopted it


def test_a_task_on_the_reporting_thread_adopts_the_record_once():
    r = record(uid=None, name=None)
    assert r._IsMatching(C.eXTask, Task(name="T1", uid=7))
    assert (r.isReportedByPyThread, r.isReportedByCoreJob, r._feClone.dtaskName, r._feClone.dtaskUID) == (
        False, True, "T1", 7)
    assert r._IsMatching(C.eXTask, Task(name="T2", uid=9, core=False))
    assert (r.isReportedByCoreJob, r._feClone.dtaskName) == (True, "T1")


def test_views_are_independent_copies():
    r = record(task=Task())
    a, b = r._CloneFrcView(), r._CloneFrcView()
    assert type(a) is _VitalCausePane and a is not b and a._feClone is not r._feClone
    assert (a.lcCompID, a.hostThreadID, a.isReportedByCoreJob, a._isFFE) == (
        r.lcCompID, r.hostThreadID, True, r._isFFE)
    r.CleanUp()
    a.CleanUp()
    assert r.__hash__() is None and not r.isValid and b.isValid and b.errorMessage == "disk full"


# ---- the list ------------------------------------------------------------------------------

def test_a_new_list_is_empty():
    lst = vy._FrcRecMgr()
    assert (lst.size, lst.firstFrcRecord, lst.ToString(), str(lst), lst._FrcRecMgr__ar) == (0, None, None, "", None)
    assert lst.FindFrcRecord(C.eXTask) is None


@pytest.mark.parametrize("cid, ferr", [
    (None, lambda: clone()), (C.eXTask, lambda: fatal()), (C.eXTask, lambda: "error"),
], ids=["no component", "not a clone", "not a fatal error"])
def test_refused_additions(cid, ferr, reports, sysexit):
    lst = vy._FrcRecMgr()
    e = ferr()
    sysexit(False)
    assert lst.AddFrcRecord(cid, e) is False and lst.size == 0
    assert oec(reports) == ["VFE_00408", "VFE_00413"]
    sysexit(True)
    with pytest.raises(SystemExit) as xi:
        lst.AddFrcRecord(cid, e)
    assert xi.value.args == (text(W.eLogMsg_VitalityImpl_TID_002, cid, e),)


def test_an_error_tied_to_a_task_needs_a_task(reports, no_sysexit):
    e = clone(uid=7, name="T1")
    e._SetTaskInstance(Task())
    lst = vy._FrcRecMgr()
    assert lst.AddFrcRecord(C.eXTask, e) is False and oec(reports) == ["VFE_00409"]
    assert lst.AddFrcRecord(C.eXTask, e, atask_=Task(uid=99)) is True and lst.size == 1


def test_the_last_match_is_found_and_the_first_is_the_root_cause():
    lst = vy._FrcRecMgr()
    assert lst.AddFrcRecord(C.eXTask, clone()) and lst.AddFrcRecord(C.eXTask, clone())
    first, second = lst._FrcRecMgr__ar
    assert lst.size == 2 and lst.firstFrcRecord is first and lst.FindFrcRecord(C.eXTask) is second
    invalid = Task()
    invalid.valid = False
    assert lst.FindFrcRecord(C.eXTask, atask_=invalid) is None


def test_a_look_up_without_component(reports, sysexit):
    lst = vy._FrcRecMgr()
    sysexit(False)
    assert lst.FindFrcRecord(None) is None and oec(reports) == ["VFE_00413"]
    sysexit(True)
    with pytest.raises(SystemExit) as xi:
        lst.FindFrcRecord(None)
    assert xi.value.args == (text(W.eLogMsg_VitalityImpl_TID_001),)


def test_text_of_three_records_and_clean_up():
    lst = vy._FrcRecMgr()
    for cid in (C.eXTask, C.eFwDspr, C.eMiscComp):
        assert lst.AddFrcRecord(cid, clone(code=EC.VFE_00454))
    recs = lst._FrcRecMgr__ar
    assert lst.ToString() == str(lst) == "".join([
        recs[0].ToString(), text(W.eVitalityImpl_FrcList_ToString_001),
        text(W.eVitalityImpl_FrcList_ToString_002, 1), recs[1].ToString(),
        text(W.eVitalityImpl_FrcList_ToString_002, 2), recs[2].ToString()])
    lst.CleanUp()
    lst.CleanUp()
    assert lst.size == 0 and lst._FrcRecMgr__ar is None and all(not r.isValid for r in recs)
    assert lst.AddFrcRecord(C.eXTask, clone()) and lst.size == 1
