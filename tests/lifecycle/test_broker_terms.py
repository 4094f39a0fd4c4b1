"""Shutdown requests, operation-mode flags, and the task and proxy views: a task's view
follows its task; a pair is complete only for a usable calling task and main task."""

import threading

import pytest

import qyrbelrte  # noqa: F401
from threadkit import Worker
from vitaltools import M, R, Job

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcOpModeBitFlag, _ProxyInfo, _TaskInfo

F = _ELcOpModeBitFlag


def test_shutdown_requests_are_no_integers():
    assert [(r.name, r.value, r.compactName) for r in R] == [
        ("eRLcFailure", 40, "RLcFailure"), ("eRPreShutdown", 51, "RPreShutdown"), ("eRShutdown", 52, "RShutdown")]
    assert R.eRLcFailure != 40 and R.eRShutdown != 52
    assert [(r.isFailureHandling, r.isPreShutdown, r.isShutdown) for r in R] == [
        (True, False, False), (False, True, False), (False, False, True)]


@pytest.mark.parametrize("value,mode,request_,name", [
    (F.ebfIdle, M.eIdle, None, "Idle"),
    (F.ebfLcNormal, M.eLcNormal, None, "LcNormal"),
    (F.ebfLcPreShutdown, M.eLcPreShutdown, R.eRPreShutdown, "LcPreShutdown"),
    (F.ebfLcShutdown, M.eLcShutdown, R.eRShutdown, "LcShutdown"),
    (F.ebfLcNormal | F.ebfLcPreShutdown, M.eIdle, None, "LcNormal|LcPreShutdown"),
])
def test_op_mode_conversions(value, mode, request_, name):
    assert value._toLcOperationModeID is mode and value._toLcShutdownRequest is request_
    assert value.compactName == name


def test_op_mode_masks():
    mask = F.DefaultMask()
    assert mask is F.ebfIdle and not (F.IsNormal(mask) or F.IsPreShutdown(mask) or F.IsShutdown(mask))
    assert [int(f) for f in (F.ebfLcNormal, F.ebfLcPreShutdown, F.ebfLcShutdown)] == [1 << m for m in (0, 1, 2)]
    mask = F.AddBitFlag(F.AddBitFlag(mask, F.ebfLcNormal), F.ebfLcPreShutdown)
    assert (mask, F.IsNormal(mask), F.IsPreShutdown(mask), F.IsShutdown(mask)) == (3, True, True, False)
    assert F.AddBitFlag(mask, F.ebfLcNormal) == mask and F.RemoveBitFlag(mask, F.ebfLcShutdown) == mask
    assert F.RemoveBitFlag(F.ebfLcNormal, F.ebfLcNormal) is F.ebfIdle
    assert not any(F.IsBitFlagSet(m, F.ebfIdle) for m in (F.ebfIdle, F.ebfLcNormal, mask))
    assert isinstance(F.AddBitFlag(F.ebfIdle, F.ebfLcShutdown), F)


INVALID_VIEW = dict(_isInvalid=True, isInLcCeaseMode=False, isCoreHead=False, isAutoEnclosed=False,
                    isEnclosingPyThread=False, isDrivingXTask=False, dtaskUID=None, dtaskName=None, taskError=None,
                    jobEmblem=None, utConn=None, xrNumber=None, _errorImpactSyncMutex=None, _isResponsive=False)


def view(info):
    return {k: getattr(info, k) for k in INVALID_VIEW}


def test_a_view_of_no_task_is_invalid():
    info = _TaskInfo(None, None)
    assert view(info) == INVALID_VIEW and info.taskXPhase is _ETaskXPhaseID.eNA and info._taskInst is None
    assert info.ToString() == "_TaskInfo"


def test_a_view_follows_its_task_and_is_emptied_by_its_clean_up():
    mtx = _Mutex()
    job = Job(5, thread=threading.current_thread(), cease=True)
    info = _TaskInfo(taskInst_=job, mm_=mtx)
    assert (info._isInvalid, info.isCoreHead, info.dtaskUID, info.dtaskName, info.isInLcCeaseMode) == (
        False, True, 5, "t5", True)
    assert (info.jobEmblem, info.taskError, info._errorImpactSyncMutex, info._isResponsive) == (
        job.jobEmblem, job.taskError, mtx, True)
    job.cease = False
    assert info.isInLcCeaseMode is False
    job.CleanUp()                      # drops badge and error record: the view turns invalid
    assert view(info) == INVALID_VIEW and info._TaskInfo__m is mtx and info._taskInst is job
    info.CleanUp()
    info.CleanUp()
    assert (info._taskInst, info._TaskInfo__m) == (None, None)


def test_a_view_without_error_record_is_invalid_yet_responsive_while_its_thread_lives():
    job = Job(6, thread=threading.current_thread())
    job._tskError = None
    info = _TaskInfo(job, None)
    assert info._isInvalid and info._isResponsive
    job._dHThrd = None                 # midway through a clean-up: no host thread
    assert not info._isResponsive


@pytest.fixture
def main_task():
    """The framework main task on its own live host thread, and its view with the mutex."""
    host = threading.Event()
    worker = Worker(host.wait, 10)
    job = Job(1, thread=worker.thread, threadUID=11)
    info = _TaskInfo(job, _Mutex())
    yield job, info
    host.set()
    worker.join()


def test_a_pair_asked_on_the_main_tasks_thread_is_the_main_tasks_own_view(main_task):
    job, info = main_task
    pair = _ProxyInfo(job, info)
    assert pair.curTaskInfo is info and pair.coreHeadInfo is None and info.isCoreHead
    assert pair.ToString() == "" and pair._ToString() is None
    pair.CleanUp()
    assert pair.curTaskInfo is None and not info._isInvalid


def test_a_pair_of_another_task_has_its_own_view_without_mutex(main_task):
    job, info = main_task
    other = Job(2, thread=threading.current_thread(), threadUID=22)
    pair = _ProxyInfo(curTaskInst_=other, coreHeadTaskInfo_=info)
    cur = pair.curTaskInfo
    assert pair.coreHeadInfo is info and cur._taskInst is other
    assert (cur.isCoreHead, cur._errorImpactSyncMutex) == (False, None)
    pair.CleanUp()
    assert (pair.curTaskInfo, pair.coreHeadInfo) == (None, None)
    assert cur._isInvalid and cur._taskInst is None and not info._isInvalid


def ended_thread():
    t = threading.Thread(target=lambda: None)
    t.start()
    t.join()
    return t


@pytest.mark.parametrize("make", [
    lambda job, info: (None, info),
    lambda job, info: (object(), info),
    lambda job, info: (Job(2, thread=threading.current_thread(), threadUID=22), object()),
    lambda job, info: (Job(2, thread=ended_thread(), threadUID=22), info),          # the calling task's thread ended
    lambda job, info: (Job(2, thread=threading.current_thread(), threadUID=11), _TaskInfo(None, None)),
])
def test_an_unusable_pair_is_empty(main_task, make):
    job, info = main_task
    pair = _ProxyInfo(*make(job, info))
    assert (pair.curTaskInfo, pair.coreHeadInfo) == (None, None)


def test_a_main_task_whose_thread_ended_gives_an_empty_pair():
    job = Job(1, thread=ended_thread(), threadUID=11)
    info = _TaskInfo(job, _Mutex())
    other = Job(2, thread=threading.current_thread(), threadUID=22)
    assert _ProxyInfo(other, info).curTaskInfo is None
    assert _ProxyInfo(job, info).curTaskInfo is None


@pytest.mark.parametrize("curCease,mainCease,ignore,complete", [
    (True, False, True, True),
    (False, True, True, True),
    (True, False, False, False),
    (False, True, False, False),
    (False, False, False, True),
])
def test_the_cease_rule(main_task, curCease, mainCease, ignore, complete):
    job, info = main_task
    job.cease = mainCease
    other = Job(2, thread=threading.current_thread(), threadUID=22, cease=curCease)
    pair = _ProxyInfo(other, info, bIgnoreCeaseMode_=ignore)
    assert (pair.curTaskInfo is not None) == complete
    assert not info._isInvalid         # a pair never cleans the main task's view up


def test_the_main_task_in_cease_mode_asking_itself_keeps_its_pair(main_task):
    job, info = main_task
    job.cease = True
    # Asked on the main task's thread, only the calling task's cease mode counts.
    assert _ProxyInfo(job, info, False).curTaskInfo is None
    job.cease = False
    assert _ProxyInfo(job, info, False).curTaskInfo is info


# ---- members the views reach in C++, replaced in Python ------------------------------------

def _own_view():
    job = Job(5, thread=threading.current_thread(), threadUID=11)
    return _TaskInfo(job, None)


def _pair_is_the_main_view():
    """Whether another task's pair is the main task's own view (their threads' UIDs agree)."""
    main = _TaskInfo(Job(1, thread=threading.current_thread(), threadUID=11), _Mutex())
    other = Job(2, thread=threading.current_thread(), threadUID=22)
    return _ProxyInfo(other, main).curTaskInfo is main


# (class, member, Python replacement, probe, answer as built, answer replaced)
REPLACED = {
    "task jobEmblem": (Job, "jobEmblem", property(lambda s: None), lambda: _own_view()._isInvalid, False, True),
    "task taskError": (Job, "taskError", property(lambda s: None), lambda: _own_view()._isInvalid, False, True),
    "task xrNumber": (Job, "xrNumber", property(lambda s: 42), lambda: _own_view().xrNumber, -1, 42),
    "task taskXPhase": (Job, "taskXPhase", property(lambda s: "phase"), lambda: _own_view().taskXPhase,
                        _ETaskXPhaseID.eNA, "phase"),
    "task _utConn": (Job, "_utConn", property(lambda s: "conn"), lambda: _own_view().utConn, None, "conn"),
    "task threadUID": (Job, "threadUID", property(lambda s: 11), _pair_is_the_main_view, False, True),
    "badge isAutoEnclosed": (_JobEmblem, "isAutoEnclosed", property(lambda s: True),
                             lambda: _own_view().isAutoEnclosed, False, True),
    "badge dtaskName": (_JobEmblem, "dtaskName", property(lambda s: "renamed"), lambda: _own_view().dtaskName,
                        "t5", "renamed"),
}


@pytest.mark.parametrize("row", REPLACED)
def test_a_member_replaced_in_python_is_what_the_views_ask(row, monkeypatch):
    cls, name, replacement, probe, built, replaced = REPLACED[row]
    assert probe() == built
    monkeypatch.setattr(cls, name, replacement)
    assert probe() == replaced
