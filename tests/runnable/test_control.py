"""Start, stop, cancel, join and self check of a runnable, forwarded to the task manager
or the owning task."""

import pytest

from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile

from rblkit import ES, RUN, SCR, Badge, Rbl, Task, bound, codes


def test_start_of_a_bound_task_answers_the_task_managers_truth(reports, tmgr):
    rbl = Rbl(RUN)()
    bound(rbl, ES.eInitialized)
    assert rbl.Start(1, 2, x=3) is True
    assert tmgr.requests == [("StartTask", (5001,), {})]
    tmgr.answer = False  # a refused start is no success
    assert rbl._Start() is False


def test_start_from_the_profile_creates_the_task(reports, tmgr):
    rbl = Rbl(RUN)()
    profile = _CoreJobProfile(rbl)
    assert rbl.Start() is True
    assert tmgr.requests == [("CreateTask", (), {"fwtPrf_": profile, "bStart_": True})]
    tmgr.answer = False
    assert rbl.Start() is False


@pytest.mark.parametrize("prepare", ["unbound", "started", "cleaned"])
def test_start_refused_when_not_startable(reports, tmgr, prepare):
    rbl = Rbl(RUN)()
    if prepare == "started":
        bound(rbl, ES.eRunning)
    if prepare == "cleaned":
        rbl.CleanUp()
    assert rbl.Start() is None and codes(reports) == ["VUE_00007"] and tmgr.requests == []


def test_without_task_manager_nothing_is_started_or_stopped(reports):
    rbl = Rbl(RUN)()
    bound(rbl, ES.eInitialized)
    assert rbl.Start() is False
    assert rbl.Stop() is None and rbl.Join(10) is None and reports.all() == []


def test_stop_cancel_and_join_arguments(reports, tmgr):
    rbl = Rbl(RUN)()
    bound(rbl, ES.eRunning)
    assert rbl.Stop() is None and rbl.Cancel() is None and rbl.Join() is None
    rbl.Join(250)
    assert tmgr.requests[:3] == [("StopTask", (5001,), {"bCancel_": False, "bRemoveTask_": True}),
                                 ("StopTask", (5001,), {"bCancel_": True, "bRemoveTask_": True}),
                                 ("JoinTask", (5001,), {"timeout_": None})]
    name, args, kw = tmgr.requests[3]
    assert (name, args) == ("JoinTask", (5001,)) and isinstance(kw["timeout_"], _Timeout)
    assert kw["timeout_"].toMSec == 250


def test_join_with_a_refused_span_does_not_join(reports, tmgr):
    rbl = Rbl(RUN)()
    bound(rbl, ES.eRunning)
    rbl.Join(-5)
    assert tmgr.requests == [] and codes(reports)  # the factory reported the span


def test_join_of_the_start_up_thread_task_is_refused(reports, tmgr):
    rbl = Rbl(RUN)()
    profile = _CoreJobProfile(rbl)
    rbl._RblSetTask(Task(profile, ES.eRunning, badge=Badge(startup=True)))
    rbl.Join(250)
    assert codes(reports) == ["VUE_00008"] and tmgr.requests == []


def test_stop_and_join_without_owning_task_do_nothing(reports, tmgr):
    rbl = Rbl(RUN)()
    _CoreJobProfile(rbl)
    rbl.Stop()
    rbl.Cancel()
    rbl.Join(1)
    assert tmgr.requests == [] and reports.all() == []


@pytest.mark.parametrize("answer,ok", [(SCR.eScrNA, True), (SCR.eScrOK, True), (SCR.eScrStop, False),
                                       (SCR.eScrAbort, False)])
def test_self_check_answers_the_tasks(reports, answer, ok):
    rbl = Rbl(RUN)()
    task = bound(rbl)
    task.selfCheckAnswer = answer
    assert rbl.SelfCheck() is ok
