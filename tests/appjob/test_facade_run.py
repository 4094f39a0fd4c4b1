"""Facade and agent tasks run by a real task manager: a callback-defined task on its own
thread, a task class with the default set-up and tear-down, a main task on the caller's
thread, and the sleep with self check. Every wait is bounded."""

import threading

import pytest

from appjobkit import until

from _raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgent
from _rfwg.gatejobs import _XMainTask, _XTask, _XTaskConfig
from qyrbelrte.api import EExecutionCmdID as X, IRCTask

pytestmark = pytest.mark.timeout(120)


class Runs:
    """A run callback that continues `n` times, then stops; records its threads."""

    def __init__(self, n):
        self.n, self.threads = n, []

    def __call__(self, *args, **kwargs):
        self.threads.append(threading.current_thread())
        return X.CONTINUE if len(self.threads) <= self.n else X.STOP


def test_a_callback_task_runs_on_its_own_thread_to_its_end(jr, reports):
    run = Runs(3)
    agent = _RCTAgent(None, IRCTask(), cbRun_=run, runFreq_=1)
    assert agent._RcStart() is True
    until(agent._RcIsDone, "the task's end")
    assert agent._RcJoin() is True
    assert len(run.threads) == 4 and len(set(run.threads)) == 1 and run.threads[0] is not threading.current_thread()
    assert [c for c in reports.codes() if c] == []


def test_a_task_class_with_default_set_up_and_tear_down(jr, reports):
    class Job(_XTask):
        def RunXTask(self, *args_, **kwargs_):
            return X.STOP

    cfg = _XTaskConfig()
    cfg.isSetupPhaseEnabled = cfg.isTeardownPhaseEnabled = True
    job = Job(cfg)
    assert job.isAttachedToFW and [c for c in reports.codes() if c] == []
    assert job.Start() is True and job.Join() is True and job.isDone
    warnings = [r[3] for r in reports.all() if r[1] == "_LogWarning"]
    assert warnings == ["Default impl of the setup phase, nothig to do, continue with run phase.",
                        "Default impl of the tear down phase, nothig to do."]


def test_a_main_task_without_configuration_runs_once_on_the_caller_thread(jr, reports):
    class Main(_XMainTask):
        def __init__(self):
            super().__init__()
            self.threads = []

        def RunXTask(self, *args_, **kwargs_):
            self.threads.append(threading.current_thread())
            return X.CONTINUE

    main = Main()
    assert main.isSyncTask and main.isMainTask
    assert main.Start() is True
    assert main.threads == [threading.current_thread()] and main.isDone


@pytest.mark.parametrize("value, ok, reported", [(0, False, "UE_00257"), (0.0004, False, "UE_00257"),
                                                 (-5, False, "UE_00257"), ("10", False, "UE_00257"),
                                                 (None, True, None), (0.001, True, None), (1, True, None)])
def test_sleep_with_self_check(jr, reports, value, ok, reported):
    class Job(_XTask):
        def RunXTask(self, *args_, **kwargs_):
            return X.STOP

    job = Job()
    reports.clear()
    assert job.SelfCheckSleep(value) is ok
    assert [c for c in reports.codes() if c] == ([reported] if reported else [])
