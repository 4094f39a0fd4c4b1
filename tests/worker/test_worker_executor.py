"""The executor of an application task's callback and the engine's result evaluation."""

import enum

import pytest
from workerkit import ST, App, Proxy, codes, text, xtask

from _raz.fwssys.fwcore.ipc.tsk.coreworker import _XTaskApiExecutor
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskSelfCheckResultID as Scr
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID as Phase
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EUTaskApiFuncTag as Tag
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _RUzarApiGuide
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID as Mode
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID as XC
from _raz.fwssys.fwerrh.qyrfault import _QyrBaseException, _QyrFault

from qyrbelrte.api import EExecutionCmdID as Cmd
from qyrbelrte.api import ITaskException


class Color(enum.IntEnum):
    RED = 2


def running(app, **kw):
    thrd, _ = xtask(app, **kw)
    proxy = Proxy()
    thrd._PcSetVitalBroker(proxy)
    thrd._CheckSetJobCondition(ST.eRunning)
    return thrd, proxy


def executor(thrd, tag=Tag.eXFTRunXTask):
    return thrd._CoreWorker__xtors._GetApiExecutor(tag)


@pytest.mark.parametrize("answer, cmd, state, report", [
    (True, XC.eContinueOrOK, ST.eRunning, []),
    (False, XC.eStopOrNOK, ST.eRunning, []),
    (Cmd.STOP, XC.eStopOrNOK, ST.eRunning, []),
    (Cmd.CONTINUE, XC.eContinueOrOK, ST.eRunning, []),
    (XC.eCancelOrNOK, XC.eCancelOrNOK, ST.eRunning, []),
    (None, XC.eAbortOrFailed, ST.eFailedByXCmdReturn, []),
    (Cmd.ABORT, XC.eAbortOrFailed, ST.eFailedByXCmdReturn, []),
    (2, XC.eStopOrNOK, ST.eRunning, ["UE_00258"]),
    (Color.RED, XC.eStopOrNOK, ST.eRunning, ["UE_00258"]),
    ("go", XC.eStopOrNOK, ST.eRunning, ["UE_00258"]),
], ids=repr)
def test_answers(reports, answer, cmd, state, report):
    app = App(run=(answer,))
    thrd, proxy = running(app)
    assert executor(thrd)._Execute(ST.eProcessingAborted) is cmd
    assert thrd.dJobConditionID is state
    assert thrd._CoreWorker__ag._xcmdReturn is cmd  # recorded converted
    assert [r[2] for r in reports.all() if r[1] == "_LogErrorEC"] == report
    assert len(proxy.failures) == (1 if state is ST.eFailedByXCmdReturn else 0)
    thrd.CleanUp()


def test_wrong_type_names_the_class_and_the_context(reports):
    thrd, _ = running(App(run=(2,)))
    from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskApiContextID as Ctx
    thrd._SetTaskApiContext(Ctx.eRun)
    executor(thrd)._Execute(ST.eProcessingAborted)
    [msg] = [r[3] for r in reports.all() if r[2] == "UE_00258"]
    assert msg == text("eMisc_Shared_BAD_XCMD_RETURN_TYPE", "int", "run")
    thrd.CleanUp()


def test_self_check_failure_replaces_the_answer():
    app = App(run=(None,))
    thrd, proxy = running(app)
    thrd._selfCheckResult = Scr.eScrStop
    # The running task stands for continue; no abort processing although none was answered.
    assert executor(thrd)._Execute(ST.eProcessingAborted) is XC.eContinueOrOK
    assert thrd.isRunning and proxy.failures == []
    thrd.CleanUp()


def test_tear_down_runs_once(reports):
    app = App(teardown=(ZeroDivisionError("td"),))
    thrd, _ = running(app)
    ex = executor(thrd, Tag.eXFTTearDownXTask)
    assert ex._XTaskApiExecutor__bTD is False
    ex._Execute(ST.eTeardownAborted)
    thrd._CheckSetJobCondition(ST.eRunning)
    assert ex._XTaskApiExecutor__bTD is True
    assert ex._Execute(ST.eTeardownAborted) is XC.eStopOrNOK
    assert app.count("TearDownXTask") == 1
    thrd.CleanUp()


class OtherTaskError(ITaskException):
    pass


@pytest.mark.parametrize("raised, kind, wrapped", [
    (ZeroDivisionError("x"), ZeroDivisionError, True),
    (KeyboardInterrupt(), KeyboardInterrupt, True),
    (OtherTaskError("x"), OtherTaskError, True),
    (_QyrFault("own"), _QyrFault, False),
], ids=["host", "interrupt", "foreign task exception", "runtime"])
def test_exception_routing(raised, kind, wrapped):
    app = App(run=(raised,))
    thrd, _ = running(app)
    got = []
    ex = _XTaskApiExecutor(thrd._CoreWorker__ag, Tag.eXFTRunXTask, lambda x: got.append(x) or XC.eStopOrNOK)
    assert ex._Execute(ST.eProcessingAborted) is XC.eStopOrNOK
    [xcp] = got
    if wrapped:
        assert isinstance(xcp, _QyrBaseException) and isinstance(xcp._enclosedXcp, kind)
        assert "Traceback" in xcp._tb and kind.__name__ in xcp._tb
    else:
        assert xcp is not None and isinstance(xcp, kind)
    ex.CleanUp()
    thrd.CleanUp()


class FakeThread:
    def __init__(self, conn):
        self._utConn = conn


@pytest.mark.parametrize("make, code", [
    (lambda t, g: _XTaskApiExecutor(g, 1, t._HandleXcp), "VFE_00236"),
    (lambda t, g: _XTaskApiExecutor(g, Tag.eXFTRunXTask, None), "VFE_00237"),
    (lambda t, g: _XTaskApiExecutor("guide", Tag.eXFTRunXTask, t._HandleXcp), "VFE_00238"),
    (lambda t, g: _XTaskApiExecutor(_RUzarApiGuide(FakeThread(t._utConn), None), Tag.eXFTRunXTask, t._HandleXcp),
     "VFE_00239"),
    (lambda t, g: _XTaskApiExecutor(g, Tag.eNone, t._HandleXcp), "VFE_00240"),
    (lambda t, g: _XTaskApiExecutor(g, Tag.eXFTRunXTask | Tag.eXFTSetUpXTask, t._HandleXcp), "VFE_00243"),
    (lambda t, g: _XTaskApiExecutor(g, Tag.eXFTSetUpXTask, t._HandleXcp), "VFE_00244"),
], ids=["tag no member", "no handler", "no guide", "guide of no thread", "eNone", "two tags", "no callback"])
def test_refused_construction(reports, make, code):
    app = App(run=(True,))
    thrd, _ = running(app)
    reports.clear()
    ex = make(thrd, thrd._CoreWorker__ag)
    assert codes(reports) == [code]
    assert ex._XTaskApiExecutor__isInvalid and ex._ToString() is None
    assert ex._Execute(ST.eProcessingAborted) is XC.eAbortOrFailed and app.calls == []
    thrd.CleanUp()


@pytest.mark.parametrize("name, tag", [
    ("_coreWorker", Tag.eXFTRunXTask), ("runXTask", Tag.eXFTRunXTask), ("setUpXTask", Tag.eXFTSetUpXTask),
    ("tearDownXTask", Tag.eXFTTearDownXTask),
])
def test_an_executor_asks_a_guide_property_replaced_on_its_class(monkeypatch, name, tag):
    # The guide's thread and callbacks are read in C++ only while its class keeps the properties.
    thrd, _ = running(App(setup=(True,), teardown=(True,)))
    seen, prop = [], _RUzarApiGuide.__dict__[name]
    monkeypatch.setattr(_RUzarApiGuide, name, property(lambda g: (seen.append(name), prop.fget(g))[1]))
    ex = _XTaskApiExecutor(thrd._CoreWorker__ag, tag, thrd._HandleXcp)
    monkeypatch.undo()
    assert seen and not ex._XTaskApiExecutor__isInvalid
    ex.CleanUp()
    thrd.CleanUp()


def execute_run(thrd):
    assert executor(thrd)._Execute(ST.eProcessingAborted) is XC.eContinueOrOK


def construct_run(thrd):
    _XTaskApiExecutor(thrd._CoreWorker__ag, Tag.eXFTRunXTask, thrd._HandleXcp).CleanUp()


@pytest.mark.parametrize("cls, name, op", [
    (Tag, "isXTaskExecutionAPI", construct_run), (Phase, "_isNA", construct_run),
    (XC, "isAbort", execute_run), (Scr, "_isScrNOK", execute_run),
    (_JobTimeSheet, "args", execute_run), (_JobTimeSheet, "kwargs", execute_run),
    (_RUzarApiGuide, "isProvidingSetUpXTask", execute_run),
], ids=lambda v: v if isinstance(v, str) else getattr(v, "__name__", None))
def test_a_member_replaced_on_its_class_is_asked(monkeypatch, cls, name, op):
    # The enumeration predicates, the card's start arguments and the guide's phase answer
    # are read in C++ only while their class keeps them.
    thrd, _ = running(App(run=(True,)))
    seen, prop = [], cls.__dict__[name]
    monkeypatch.setattr(cls, name, property(lambda m: (seen.append(m), prop.fget(m))[1]))
    op(thrd)
    monkeypatch.undo()
    assert seen
    thrd.CleanUp()


@pytest.mark.parametrize("answer, code", [(Phase.eFwHandling, None), (Phase.eNA, "VFE_00241")], ids=["kept", "NA"])
def test_a_phase_map_replaced_on_the_tag_class_is_called(monkeypatch, reports, answer, code):
    # The tag's phase is mapped in C++ only while its class keeps the runtime's own method;
    # the replacement's answer is the one the executor takes.
    thrd, _ = running(App(run=(True,)))
    reports.clear()
    seen = []
    monkeypatch.setattr(Tag, "MapToTaskExecutionPhaseID", lambda m: (seen.append(m), answer)[1])
    ex = _XTaskApiExecutor(thrd._CoreWorker__ag, Tag.eXFTRunXTask, thrd._HandleXcp)
    monkeypatch.undo()
    assert seen == [Tag.eXFTRunXTask]
    assert codes(reports) == ([code] if code else [])
    assert bool(ex._XTaskApiExecutor__isInvalid) == (code is not None)
    ex.CleanUp()
    thrd.CleanUp()


def test_a_dummy_test_of_the_dynamic_record_replaced_on_its_class_is_asked(monkeypatch):
    from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcDynamicTLB
    thrd, _ = xtask(App(run=(True,)))
    thrd._lcDynTLB = _LcDynamicTLB(None)
    assert thrd._CoreWorker__isCeaseCapable is True
    monkeypatch.setattr(_LcDynamicTLB, "_isDummyTLB", property(lambda r: True))
    assert thrd._CoreWorker__isCeaseCapable is False
    thrd.CleanUp()


@pytest.mark.parametrize("answers", [{"isErrorFree": True}, {"isErrorFree": False, "isUserError": True}],
                         ids=["error free", "user error"])
def test_the_error_record_members_replaced_on_its_class_are_asked(monkeypatch, answers):
    from _raz.fwssys.fwcore.ipc.tsk.corejobfault import _CoreJobFault
    thrd, _ = xtask(App(run=(True,)))
    seen = []
    for name, answer in answers.items():
        monkeypatch.setattr(_CoreJobFault, name, property(lambda r, n=name, a=answer: seen.append(n) or a))
    assert thrd._CoreWorker__ClearCurUserError() is True
    monkeypatch.undo()
    assert seen == list(answers)
    thrd.CleanUp()


def test_text_form_and_clean_up():
    thrd, _ = running(App())
    ex = executor(thrd)
    fn = Tag.eXFTRunXTask.functionName
    assert ex._ToString() == text("eMisc_Shared_FmtStr_002", "_XTaskApiExecutor", thrd.dtaskName, fn)
    assert ex._XTaskApiExecutor__logPrefix == text("eMisc_Shared_FmtStr_003", thrd.dtaskName, fn)
    ex.CleanUp()
    assert ex._ToString() is None and ex._Execute(ST.eProcessingAborted) is XC.eAbortOrFailed
    thrd.CleanUp()


def test_fields_as_held_and_emptied_by_clean_up():
    thrd, _ = running(App())
    table = thrd._CoreWorker__xtors
    ex = executor(thrd)
    assert table._XTaskExecutorTable__dx[Tag.eXFTRunXTask] is ex
    assert (ex._XTaskApiExecutor__fid, ex._XTaskApiExecutor__ag) == (Tag.eXFTRunXTask, thrd._CoreWorker__ag)
    assert ex._XTaskApiExecutor__xh is not None
    with pytest.raises(AttributeError):
        ex._XTaskApiExecutor__fid = None
    ex.CleanUp()
    assert all(getattr(ex, "_XTaskApiExecutor__" + n) is None for n in ("ag", "fid", "xh", "bTD"))
    thrd.CleanUp()


# ---- result evaluation ------------------------------------------------------------------

def evalxr(thrd, **kw):
    return thrd._CoreWorker__EvalXR(**kw)


def test_evaluation_refusals(reports):
    thrd, _ = running(App())
    assert evalxr(thrd, executor_="no executor") is XC.eAbortOrFailed
    assert evalxr(thrd, xres_=2) is XC.eAbortOrFailed
    assert codes(reports) == ["VFE_00227", "VFE_00228"]
    assert thrd._CoreWorker__ag._xcmdReturn is None and thrd.isRunning
    thrd.CleanUp()


@pytest.mark.parametrize("prepare, xres, cmd, state", [
    (None, True, XC.eContinueOrOK, ST.eRunning),
    (None, None, XC.eAbortOrFailed, ST.eProcessingAborted),
    (None, False, XC.eStopOrNOK, ST.eProcessingStopped),
    (ST.ePendingCancelRequest, False, XC.eCancelOrNOK, ST.eProcessingCanceled),
    (ST.eProcessingStopped, False, XC.eStopOrNOK, ST.eProcessingStopped),
    (ST.eFailedByXCmdReturn, None, XC.eAbortOrFailed, ST.eFailedByXCmdReturn),
])
def test_evaluation_of_a_result_at_hand(prepare, xres, cmd, state):
    thrd, _ = running(App())
    if prepare is not None:
        thrd._CheckSetJobCondition(prepare)
    assert evalxr(thrd, xres_=xres, bSkipErrProc_=True) is cmd
    assert thrd.dJobConditionID is state
    thrd.CleanUp()


def test_mode_change_before_the_callback_keeps_it_from_running():
    app = App(run=(True,))
    thrd, proxy = running(app)
    proxy.mode = Mode.eLcCeaseMode
    assert evalxr(thrd, executor_=executor(thrd), bCheckBefore_=True) is XC.eStopOrNOK
    assert app.calls == [] and thrd.dJobConditionID is ST.eProcessingStopped
    thrd.CleanUp()


def test_self_check_failure_keeps_the_state():
    thrd, _ = running(App())
    thrd._selfCheckResult = Scr.eScrAbort
    assert evalxr(thrd, xres_=None, bSkipErrProc_=True) is XC.eAbortOrFailed
    assert thrd.isRunning
    thrd.CleanUp()
