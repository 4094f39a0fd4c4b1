"""The task table row: a view on its task, read anew at every query."""

import threading

import pytest

from rosterkit import ST, WAIT, PyTask, text

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType, _JobKit
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _TaskEntry

EMPTY = dict(teTaskID=None, teTaskName=None, teJobEmblem=None, teTaskInst=None, teIsAutoEnclosedEntry=False,
             teIsJoinableEntry=False, teIsXTaskEntry=False, teUTAgent=None)


def values(entry):
    return {k: getattr(entry, k) for k in EMPTY}


@pytest.fixture
def task():
    t = PyTask(4242, name="worker", state=ST.eRunning)
    yield t
    t.CleanUp()


def test_row_of_a_task_reads_its_badge(task):
    entry = _TaskEntry(task)
    assert entry.teTaskInst is task and entry._TaskEntry__ti is task and entry.teJobEmblem is task.jobEmblem
    assert (entry.teTaskID, entry.teTaskName) == (4242, "worker")
    assert not entry.teIsAutoEnclosedEntry and not entry.teIsXTaskEntry and entry.teUTAgent is None


@pytest.mark.parametrize("arg", [None, 42, "task", object()])
def test_row_of_anything_else_is_empty(arg, reports):
    entry = _TaskEntry(arg)
    assert reports.codes() == ["FE_00103"]
    assert values(entry) == EMPTY and entry._ToString() is None and entry._ToString(True, True) is None


def test_clean_up_empties_the_row_and_leaves_the_task(task):
    entry = _TaskEntry(task)
    entry.CleanUp()
    assert values(entry) == EMPTY and entry._TaskEntry__ti is None
    assert task.isValid and task.jobEmblem is not None and task.isRunning


def test_a_driving_badge_makes_an_application_task_row_without_agent_when_unconnected():
    t = PyTask(502900, taskType=_ETaskType.eXTaskThread, state=ST.eRunning)
    entry = _TaskEntry(t)
    assert entry.teIsXTaskEntry and entry.teUTAgent is None  # no connection
    t.CleanUp()


def test_joinable_only_from_another_thread_and_never_the_startup_thread(task):
    host = threading.Thread(target=lambda: None)
    t = PyTask(4343, host=host)
    entry = _TaskEntry(t)
    assert entry.teIsJoinableEntry  # not started yet: a thread object all the same
    seen = {}

    def ask():
        seen["own"] = _TaskEntry(PyTask(4545, host=threading.current_thread())).teIsJoinableEntry

    runner = threading.Thread(target=ask)
    runner.start()
    runner.join(WAIT)
    assert seen["own"] is False
    startup = _TaskEntry(PyTask(4646, host=_JobKit.GetCurPyThread()))
    assert not startup.teIsJoinableEntry
    host.start()
    host.join(WAIT)
    assert entry.teIsJoinableEntry  # ended threads stay joinable
    for e in (entry, startup):
        e.teTaskInst.CleanUp()


def test_text_forms(task):
    entry = _TaskEntry(task)
    badge = task.jobEmblem
    short = text("eLogMsg_JobRoster_TID_015", 4242, "worker", False, False, "running")
    assert entry.ToString() == short and entry._ToString() == short
    assert entry._ToString(True, False) == text("eLogMsg_JobRoster_TID_013", 4242, badge.threadUID, "worker", False,
                                                 False, "running")
    task._SetGetJobCondition(ST.eProcessingStopped)
    assert entry._ToString().endswith("processingstopped")
    if _JobKit.IsNativeThreadIdSupported():
        assert entry._ToString(False, True) == text("eLogMsg_JobRoster_TID_014", 4242, badge.threadNID, "worker",
                                                    False, False, "processingstopped")


def test_text_form_of_a_row_whose_task_was_cleaned_up(task):
    entry = _TaskEntry(task)
    task.CleanUp()
    # Neither badge nor state is left to show: no text, and no failure.
    assert entry._ToString() is None and entry.ToString() == ""
