"""A callback's answer as the run loop's evaluation takes it from the runtime's own executor
(converted once in C++) and from an executor class of its own (asked through `_Execute`): the
same command, the same recorded command and the same task state; the front end's command
class read again after its module changed."""

import enum

import pytest

import qyrbelrte.api as api
from loopkit import ES, RUN, X, Proxy, Rbl, make_task

from _raz.fwssys.fwcore.ipc.fws.basestepper import _RunnableApiExecutor
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblApiFuncTag as T

F = api.EExecutionCmdID


@pytest.fixture
def bound():
    proxy = Proxy()
    rbl = Rbl(RUN)()
    task = make_task(rbl, proxy=proxy)
    task._CheckSetJobCondition(ES.eRunning)
    yield rbl, task
    task.CleanUp()


def evaluate(rbl, executor):
    return rbl._AbsRunnable__EvalXR(executor_=executor, bCheckBefore_=False)


class OwnExecute(_RunnableApiExecutor):
    """An executor class of its own: its `_Execute` is asked, and counted."""

    def __init__(self, *args):
        super().__init__(*args)
        self.runs = 0

    def _Execute(self):
        self.runs += 1
        return super()._Execute()


def executor_of(rbl, kind):
    own = rbl._AbsRunnable__xtors._GetApiExecutor(T.eRFTRunExecutable)
    if kind == "runtime's":
        return own
    return OwnExecute(False, rbl._AbsRunnable__ag, T.eRFTRunExecutable, rbl._HandleXcp)


# answer of the callback -> command, task state afterwards, report codes
ANSWERS = {
    "true": (True, X.eContinueOrOK, ES.eRunning, []),
    "false": (False, X.eStopOrNOK, ES.eProcessingStopped, []),
    "none": (None, X.eAbortOrFailed, ES.eFailedByXCmdReturn, ["FE_00924"]),
    "front end's continue": (F.CONTINUE, X.eContinueOrOK, ES.eRunning, []),
    "front end's stop": (F.STOP, X.eStopOrNOK, ES.eProcessingStopped, []),
    "front end's cancel": (F.CANCEL, X.eCancelOrNOK, ES.eProcessingCanceled, []),
    "front end's abort": (F.ABORT, X.eAbortOrFailed, ES.eFailedByXCmdReturn, ["FE_00924"]),
    "runtime's continue": (X.eContinueOrOK, X.eContinueOrOK, ES.eRunning, []),
    "plain integer": (2, X.eStopOrNOK, ES.eProcessingStopped, ["UE_00259"]),
    "raised": (ValueError("x"), X.eAbortOrFailed, ES.eProcessingAborted, None),
}


@pytest.mark.parametrize("kind", ["runtime's", "own class"])
@pytest.mark.parametrize("answer,cmd,state,expected", ANSWERS.values(), ids=ANSWERS.keys())
def test_an_answer_gives_the_same_command_through_either_executor(bound, reports, kind, answer, cmd, state,
                                                                   expected):
    rbl, task = bound
    x = executor_of(rbl, kind)
    rbl.answers[RUN] = answer
    reports.clear()
    assert evaluate(rbl, x) == cmd
    # What the executor and the guide recorded, as the Python surface reads it.
    assert x._RunnableApiExecutor__er is cmd
    if not isinstance(answer, BaseException):
        assert rbl._AbsRunnable__ag._xcmdReturn is cmd
    assert task.dJobConditionID == state
    if expected is not None:
        assert reports.codes() == expected
    assert getattr(x, "runs", 1) == 1


def test_a_cleaned_up_executor_answers_abort_through_either_executor(bound):
    rbl, _ = bound
    for kind in ("runtime's", "own class"):
        x = executor_of(rbl, kind)
        x.CleanUp()
        assert evaluate(rbl, x) == X.eAbortOrFailed
        assert x._Execute() is None and rbl.calls == []


def test_the_front_ends_command_class_is_read_again_after_its_module_changed(bound, reports, monkeypatch):
    rbl, task = bound
    x = executor_of(rbl, "runtime's")
    rbl.answers[RUN] = F.CONTINUE
    for _ in range(3):
        assert evaluate(rbl, x) == X.eContinueOrOK
    assert reports.codes() == []
    # Another class in the front end's place: the old class's members are no commands now,
    # the new class's are.
    Other = enum.IntEnum("EExecutionCmdID", [("ABORT", -1), ("CANCEL", 0), ("STOP", 1), ("CONTINUE", 2)])
    monkeypatch.setattr(api, "EExecutionCmdID", Other)
    assert evaluate(rbl, x) == X.eStopOrNOK
    assert reports.codes() == ["UE_00259"]
    task._CheckSetJobCondition(ES.eRunning)
    reports.clear()
    rbl.answers[RUN] = Other.CONTINUE
    assert evaluate(rbl, x) == X.eContinueOrOK
    assert reports.codes() == [] and task.isRunning
    # And back: the original class is a command again.
    monkeypatch.undo()
    rbl.answers[RUN] = F.CONTINUE
    assert evaluate(rbl, x) == X.eContinueOrOK
    rbl.answers[RUN] = Other.CONTINUE
    assert evaluate(rbl, x) == X.eStopOrNOK
    assert reports.codes() == ["UE_00259"]


# the task's self-check result while the callback answers stop, in turn -> the command, the
# task state afterwards (a result beyond OK answers the task's state command instead)
SELF_CHECK_TURNS = [
    ("eScrNA", X.eStopOrNOK, ES.eProcessingStopped),
    ("eScrStop", X.eContinueOrOK, ES.eRunning),
    ("eScrAbort", X.eContinueOrOK, ES.eRunning),
    ("eScrOK", X.eStopOrNOK, ES.eProcessingStopped),
    ("eScrStop", X.eContinueOrOK, ES.eRunning),
]


@pytest.mark.parametrize("kind", ["runtime's", "own class"])
def test_a_self_check_result_changed_between_two_callbacks_is_seen_by_the_next(bound, kind):
    from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskSelfCheckResultID as SCR
    rbl, task = bound
    x = executor_of(rbl, kind)
    rbl.answers[RUN] = False
    seen = []
    for name, _, _ in SELF_CHECK_TURNS:
        task._CheckSetJobCondition(ES.eRunning)
        task._selfCheckResult = getattr(SCR, name)
        seen.append((name, evaluate(rbl, x), task.dJobConditionID))
    assert seen == SELF_CHECK_TURNS
