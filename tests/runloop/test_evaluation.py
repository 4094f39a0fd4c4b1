"""The evaluation of callback answers and computed commands of a runnable, on a task that
is bound and running (no thread of its own)."""

import pytest

from loopkit import ES, MODE, RUN, X, Proxy, Rbl, make_task

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblApiFuncTag as T


@pytest.fixture
def bound():
    proxy = Proxy()
    rbl = Rbl(RUN)()
    task = make_task(rbl, proxy=proxy)
    task._CheckSetJobCondition(ES.eRunning)
    yield rbl, task, proxy
    task.CleanUp()


def evaluate(rbl, **kw):
    return rbl._AbsRunnable__EvalXR(**kw)


VALUES = [
    # value, extra state before, command, state after
    (True, None, X.eContinueOrOK, ES.eRunning),
    (False, None, X.eStopOrNOK, ES.eProcessingStopped),
    (X.eCancelOrNOK, None, X.eCancelOrNOK, ES.eProcessingCanceled),
    (False, ES.ePendingCancelRequest, X.eCancelOrNOK, ES.eProcessingCanceled),
    (None, None, X.eAbortOrFailed, ES.eProcessingAborted),
    (X.eAbortOrFailed, ES.eFailedByXCmdReturn, X.eAbortOrFailed, ES.eFailedByXCmdReturn),
    (False, ES.eProcessingStopped, X.eStopOrNOK, ES.eProcessingStopped),
]


@pytest.mark.parametrize("value, before, cmd, after", VALUES,
                         ids=["true", "false", "cancel", "stop while canceling", "nothing", "abort while aborting",
                              "stop when stopped"])
def test_values(bound, reports, value, before, cmd, after):
    rbl, task, _ = bound
    if before is not None:
        task._CheckSetJobCondition(before)
    assert evaluate(rbl, xres_=value, bSkipErrProc_=True) == cmd
    assert task.dJobConditionID == after
    assert reports.codes() == []


def test_the_abort_state_is_the_callers(bound):
    rbl, task, _ = bound
    assert evaluate(rbl, xres_=None, abortState_=ES.eSetupAborted) == X.eAbortOrFailed
    assert task.dJobConditionID == ES.eSetupAborted


@pytest.mark.parametrize("kw, code", [({"executor_": object()}, "VFE_00972"), ({"xres_": 2}, "VFE_00973"),
                                      ({"xres_": X.eContinueOrOK.value}, "VFE_00973")],
                         ids=["executor of a wrong type", "integer", "member value"])
def test_arguments_of_a_wrong_type(bound, reports, kw, code):
    rbl, task, _ = bound
    assert evaluate(rbl, **kw) == X.eAbortOrFailed
    assert reports.codes() == [code] and task.isRunning


def test_an_executor_runs_its_callback(bound):
    rbl, task, _ = bound
    rbl.answers["_RunExecutable"] = X.eStopOrNOK
    executor = rbl._AbsRunnable__xtors._GetApiExecutor(T.eRFTRunExecutable)
    assert evaluate(rbl, executor_=executor, bCheckBefore_=True) == X.eStopOrNOK
    assert [c[0] for c in rbl.calls] == [RUN] and task.dJobConditionID == ES.eProcessingStopped


@pytest.mark.parametrize("before", [True, False], ids=["check before", "check after"])
def test_a_changed_lifecycle_mode_stops_the_task(bound, before):
    rbl, task, proxy = bound
    executor = rbl._AbsRunnable__xtors._GetApiExecutor(T.eRFTRunExecutable)
    proxy.mode = MODE.eLcCeaseMode
    assert evaluate(rbl, executor_=executor, bCheckBefore_=before) == X.eStopOrNOK
    # The check before keeps the callback from running; the check after follows it.
    assert [c[0] for c in rbl.calls] == ([] if before else [RUN])
    assert task.dJobConditionID == ES.eProcessingStopped
    # Seen once: the next evaluation is not stopped by the same mode.
    task._CheckSetJobCondition(ES.eRunning)
    assert evaluate(rbl, xres_=True, bCheckBefore_=True) == X.eContinueOrOK


def test_a_task_without_error_goes_on_after_the_error_processing(bound):
    rbl, task, _ = bound
    assert evaluate(rbl, xres_=True) == X.eContinueOrOK and task.isRunning
    assert rbl._AbsRunnable__ClearCurUserError() is True


def test_the_tear_down_entry_of_the_main_service(bound):
    rbl, task, _ = bound
    assert rbl._ExecuteTeardown() == X.eContinueOrOK  # no tear-down planned: nothing called
    assert rbl.calls == []
    rbl.CleanUp()
    assert rbl._ExecuteTeardown() == X.eStopOrNOK
