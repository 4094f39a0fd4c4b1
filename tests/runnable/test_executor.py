"""The API executor: its construction checks, the call forms of each callback, the answer
rules (true continue, false stop, none abort without a report, other values UE_00259 and
stop), the self-check override, the single tear-down and the exception handling."""

import pytest

from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.fws.basestepper import _RunnableApiExecutor
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ARblApiGuide
from _raz.fwssys.fwerrh.qyrfault import _QyrBaseException, _QyrFault
from qyrbelrte.api import EExecutionCmdID, ITaskException

from rblkit import (AC, AppConn, ES, IMSG, PREP, PROGRESS, RUN, SCR, SETUP, TEARDOWN, TIMEOUT, XMSG, XP, K, Rbl, T, X, bound,
                    codes, text)


def executor(rbl, tag):
    return rbl._AbsRunnable__xtors._GetApiExecutor(tag)


# ---- construction ------------------------------------------------------------------------------

def guide_of(*callbacks):
    rbl = Rbl(*callbacks)()
    return rbl, rbl._AbsRunnable__ag


def handler(x):
    return X.eStopOrNOK


# (guide callbacks, tag, handler, guide override) -> code
CTOR = {
    "tag of another kind": ((RUN,), 1, handler, None, "VFE_00135"),
    "no handler": ((RUN,), T.eRFTRunExecutable, None, None, "VFE_00136"),
    "no handler and no guide: first check only": ((RUN,), T.eRFTRunExecutable, None, "none", "VFE_00136"),
    "guide of another kind": ((RUN,), T.eRFTRunExecutable, handler, "none", "VFE_00137"),
    "guide without runnable": ((RUN,), T.eRFTRunExecutable, handler, "cleaned", "VFE_00138"),
    "no tag": ((RUN,), T.eNone, handler, None, "VFE_00139"),
    "cease preparation": ((RUN, PREP), T.eRFTPrepareCeasing, handler, None, "VFE_00139"),
    "error-handler callback": ((RUN,), T.eRFTProcFwcErrorHandlerCallback, handler, None, "VFE_00139"),
    "two tags at once": ((RUN, SETUP), T.eRFTRunExecutable | T.eRFTSetUpExecutable, handler, None, "VFE_00146"),
    "callback not provided": ((RUN,), T.eRFTSetUpExecutable, handler, None, "VFE_00147"),
}


@pytest.mark.parametrize("callbacks,tag,hdlr,guide,code", CTOR.values(), ids=CTOR.keys())
def test_construction_checks(reports, callbacks, tag, hdlr, guide, code):
    rbl, g = guide_of(*callbacks)
    if guide == "none":
        g = None
    elif guide == "cleaned":
        g = _ARblApiGuide(object(), None)
    reports.clear()
    x = _RunnableApiExecutor(False, g, tag, hdlr)
    assert codes(reports) == [code]
    fields = ["r", "er", "ag", "af", "fid", "xh", "p1", "p2", "aa", "ak", "bTD", "xph"]
    assert all(getattr(x, "_RunnableApiExecutor__" + f) is None for f in fields)
    assert x._Execute() is None and x._ToString() is None and str(x) == ""
    x._SetExecutorParams(1, 2)
    assert x._RunnableApiExecutor__p1 is None


@pytest.mark.parametrize("tag,app,phase", [
    (T.eRFTRunExecutable, True, XP.eXTaskRun), (T.eRFTRunExecutable, False, XP.eRblRun),
    (T.eRFTProcessExternalMsg, True, XP.eXTaskProcExtMsg), (T.eRFTOnTimeoutExpired, True, XP.eRblMisc),
    (T.eRFTOnRunProgressNotification, False, XP.eRblMisc)])
def test_phase_of_an_executor(reports, tag, app, phase):
    rbl, g = guide_of(RUN, XMSG, TIMEOUT, PROGRESS)
    x = _RunnableApiExecutor(app, g, tag, rbl._HandleXcp)
    assert reports.all() == [] and x._RunnableApiExecutor__xph is phase and x._RunnableApiExecutor__r is rbl
    assert x._ToString() == text("eMisc_Shared_FmtStr_002", "_RunnableApiExecutor", rbl._runnableName,
                                 tag.functionName)
    assert x._RunnableApiExecutor__logPrefix == text("eMisc_Shared_FmtStr_003", rbl._runnableName, tag.functionName)


def test_parameters_are_replaced_together(reports):
    rbl = Rbl(XMSG)()
    x = executor(rbl, T.eRFTProcessExternalMsg)
    x._SetExecutorParams(param1_="a", param2_="b")
    x._SetExecutorParams(param1_="m")
    assert (x._RunnableApiExecutor__p1, x._RunnableApiExecutor__p2) == ("m", None)
    x._SetExecutorParams()
    assert x._RunnableApiExecutor__p1 is None


# ---- answers ---------------------------------------------------------------------------------

# answer of the callback -> command, task state afterwards, codes, recorded command
ANSWERS = {
    "true": (True, X.eContinueOrOK, ES.eRunning, []),
    "false": (False, X.eStopOrNOK, ES.eRunning, []),
    "none": (None, X.eAbortOrFailed, ES.eFailedByXCmdReturn, []),
    "plain integer": (2, X.eStopOrNOK, ES.eRunning, ["UE_00259"]),
    "public command": (EExecutionCmdID(1), X.eStopOrNOK, ES.eRunning, []),
    "runtime command": (X.eContinueOrOK, X.eContinueOrOK, ES.eRunning, []),
    "abort command": (X.eAbortOrFailed, X.eAbortOrFailed, ES.eFailedByXCmdReturn, []),
}


@pytest.mark.parametrize("answer,cmd,state,expected", ANSWERS.values(), ids=ANSWERS.keys())
def test_answers_of_a_queue_callback(reports, answer, cmd, state, expected):
    from rblkit import XQUEUE
    rbl = Rbl(XQUEUE)()
    task = bound(rbl)
    task.taskApiContext = AC.eProcExtQueue
    rbl.answers[XQUEUE] = answer
    reports.clear()
    r = executor(rbl, T.eRFTProcessExternalQueue)._Execute()
    assert r is cmd and rbl._AbsRunnable__ag._xcmdReturn is cmd
    assert codes(reports) == expected and task.state is state
    if expected:
        assert reports.all()[0][3] == text("eMisc_Shared_BAD_XCMD_RETURN_TYPE", "int", "procExtQueue")
    # The phase is the callback's, then handling by the framework.
    assert [p for k, p, *_ in task.requests if k == "phase"] == [XP.eRblProcExtQueue, XP.eFwHandling]
    # An abort asks for the failure check with the abort state already set.
    assert (("notify", ES.eFailedByXCmdReturn) in task.requests) is (cmd is X.eAbortOrFailed)
    assert rbl._hpKA is (cmd is X.eAbortOrFailed)


def test_a_failed_self_check_replaces_the_answer_without_abort_processing(reports):
    rbl = Rbl(RUN)()
    task = bound(rbl, ES.eProcessingAborted)
    task._selfCheckResult = SCR.eScrAbort
    assert executor(rbl, T.eRFTRunExecutable)._Execute() is X.eAbortOrFailed
    # The state mapping answered abort, but nothing was set and no failure checked.
    assert not any(r[0] in ("state", "notify") for r in task.requests)
    task._selfCheckResult = SCR.eScrStop
    task.state = ES.eProcessingStopped
    assert executor(rbl, T.eRFTRunExecutable)._Execute() is X.eStopOrNOK


@pytest.mark.parametrize("app,expected", [(False, ((1, "x"), {"k": 2})), (True, ((), {}))])
def test_start_arguments_of_run_and_set_up(reports, app, expected):
    cls = Rbl(SETUP, RUN)
    rbl = cls(K.eXTaskRbl, AppConn()) if app else cls()
    bound(rbl, args_=[1, "x"], kwargs_={"k": 2})
    for tag, name in ((T.eRFTSetUpExecutable, SETUP), (T.eRFTRunExecutable, RUN)):
        executor(rbl, tag)._Execute()
        assert rbl.calls[-1] == (name,) + expected


def test_tear_down_runs_once(reports):
    rbl = Rbl(RUN, TEARDOWN)()
    bound(rbl)
    rbl.answers[TEARDOWN] = ZeroDivisionError("first")
    x = executor(rbl, T.eRFTTearDownExecutable)
    x._Execute()  # raised: handled, and counted as done
    assert x._Execute() is X.eStopOrNOK and x._Execute() is X.eStopOrNOK
    assert [c[0] for c in rbl.calls] == [TEARDOWN]


# tag, parameters -> code (callback not called, abort unless the self check says otherwise)
PRECONDITIONS = {
    "time-out without positional arguments": (T.eRFTOnTimeoutExpired, dict(param1_="t", kwargs_={}), "VFE_00142"),
    "message without message": (T.eRFTProcessExternalMsg, dict(param2_=None), "VFE_00143"),
    "message with a plain function": (T.eRFTProcessInternalMsg, dict(param1_="m", param2_=print), "VFE_00144"),
    "message with an invalid wrapper": (T.eRFTProcessExternalMsg, dict(param1_="m", param2_="invalid"), "VFE_00144"),
    "progress without id": (T.eRFTOnRunProgressNotification, dict(), "VFE_00145"),
}


@pytest.mark.parametrize("tag,params,code", PRECONDITIONS.values(), ids=PRECONDITIONS.keys())
def test_call_preconditions(reports, tag, params, code):
    rbl = Rbl(RUN, XMSG, IMSG, TIMEOUT, PROGRESS)()
    task = bound(rbl)
    if params.get("param2_") == "invalid":
        inv = _CoreInvocable(print)
        inv.CleanUp()
        params["param2_"] = inv
    x = executor(rbl, tag)
    x._SetExecutorParams(**params)
    reports.clear()
    assert x._Execute() is X.eAbortOrFailed
    assert codes(reports) == [code] and rbl.calls == [] and task.state is ES.eFailedByXCmdReturn


def test_call_forms_with_parameters(reports):
    rbl = Rbl(RUN, XMSG, TIMEOUT, PROGRESS)()
    bound(rbl)
    cb = _CoreInvocable(print)
    for tag, params, call in [
            (T.eRFTProcessExternalMsg, dict(param1_="m", param2_=cb), ("m", cb)),
            (T.eRFTProcessExternalMsg, dict(param1_="m"), ("m", None)),
            (T.eRFTOnTimeoutExpired, dict(param1_="t", args_=(1, 2), kwargs_={"k": 3}), ("t", 1, 2)),
            (T.eRFTOnRunProgressNotification, dict(param1_=7), (7,))]:
        x = executor(rbl, tag)
        x._SetExecutorParams(**params)
        assert x._Execute() is X.eContinueOrOK and rbl.calls[-1][1] == call
        # The first parameter and the arguments are used up; the second one stays.
        assert (x._RunnableApiExecutor__p1, x._RunnableApiExecutor__aa, x._RunnableApiExecutor__ak) == (None,) * 3
    assert rbl.calls[2][2] == {"k": 3} and reports.all() == []
    x = executor(rbl, T.eRFTProcessExternalMsg)
    assert x._RunnableApiExecutor__p2 is cb or x._RunnableApiExecutor__p2 is None
    reports.clear()
    assert x._Execute() is X.eAbortOrFailed and codes(reports) == ["VFE_00143"]


# ---- exceptions --------------------------------------------------------------------------------

@pytest.mark.parametrize("raised", [ZeroDivisionError("zero"), KeyboardInterrupt(), SystemExit(3),
                                    ITaskException("public")], ids=lambda x: type(x).__name__)
def test_host_and_public_exceptions_are_wrapped_with_their_traceback(reports, raised):
    rbl = Rbl(RUN)()
    task = bound(rbl)
    task.handleXcpAnswer = X.eCancelOrNOK
    rbl.answers[RUN] = raised
    assert executor(rbl, T.eRFTRunExecutable)._Execute() is X.eCancelOrNOK
    kind, xcp, caught = task.requests[-1]
    assert kind == "xcp" and caught is True and isinstance(xcp, _QyrBaseException)
    assert xcp._enclosedXcp is raised
    assert type(raised).__name__ in xcp._tb and "raise answer" in xcp._tb
    # The phase stays the callback's; nothing was recorded in the guide.
    assert task.taskXPhase is XP.eRblRun and rbl._AbsRunnable__ag._xcmdReturn is None


def test_a_runtime_exception_reaches_the_handler_as_it_is(reports):
    rbl = Rbl(RUN)()
    task = bound(rbl)
    err = _QyrFault(xcpMsg_="runtime")
    rbl.answers[RUN] = err
    executor(rbl, T.eRFTRunExecutable)._Execute()
    assert task.requests[-1][1] is err


def test_without_task_the_handler_maps_the_runnable_state(reports):
    rbl = Rbl(RUN)()
    rbl.answers[RUN] = ValueError("x")
    assert executor(rbl, T.eRFTRunExecutable)._Execute() is X.eStopOrNOK


def test_an_exception_of_the_handler_passes_with_the_result_settled(reports):
    rbl = Rbl(RUN)()
    task = bound(rbl)

    def failing(xcp_, bCaughtByApiXtor_=True):
        raise RuntimeError("handler")
    task._HandleXcp = failing
    rbl.answers[RUN] = ValueError("x")
    x = executor(rbl, T.eRFTRunExecutable)
    with pytest.raises(RuntimeError, match="handler"):
        x._Execute()
    assert x._RunnableApiExecutor__er is X.eAbortOrFailed


def test_clean_up_of_the_table_cleans_every_executor(reports):
    rbl = Rbl(RUN, XMSG)()
    table = rbl._AbsRunnable__xtors
    xs = [executor(rbl, T.eRFTRunExecutable), executor(rbl, T.eRFTProcessExternalMsg)]
    table.CleanUp()
    assert all(x._RunnableApiExecutor__fid is None and x._Execute() is None for x in xs)
    assert table._GetApiExecutor(T.eRFTRunExecutable) is None and rbl.calls == []
    table.CleanUp()
