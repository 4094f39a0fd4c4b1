"""A framework thread towards the lifecycle: operation-mode changes and cease records, the
cease walk through the gates, the error-handler callbacks and notifications, the proxy
hand-over and the self check."""

import threading
import time

import pytest
from standins import StateNotingConn
from workerkit import ST, WAIT, App, ErrLog, codes, finish, start, timeout_ms, xtask

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex

from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EProcessingFeasibilityID as Feas
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskApiContextID as Ctx
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskSelfCheckResultID as Scr
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID as Mode
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState as CS
from _raz.fwssys.fwcore.logging.journalterms import _EErrorImpact as EI
from _raz.fwssys.fwcore.logging.journalterms import _ELogType
from _raz.fwssys.fwerrh.logs.faultjournal import _FaultJournal
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID as XC
from _raz.fwssys.fwerrh.faultcatcher import _EFaultCatcherCBID as CB


def running(proxy, monitor=None, **kw):
    """An application task's framework thread put into the running state by hand, with its
    lifecycle record (a real one when a monitor is linked)."""
    thrd, conn = xtask(App(), **kw)
    thrd._PcSetVitalBroker(proxy)
    thrd._CheckSetJobCondition(ST.eRunning)
    thrd.CreateLcTLB()
    return thrd


def until(predicate, what):
    """Polls `predicate` (bounded) while another thread brings it about."""
    deadline = time.monotonic() + WAIT
    while not predicate():
        assert time.monotonic() < deadline, f"never: {what}"
        time.sleep(0.002)


ABORT = lambda t, p: t._CheckSetJobCondition(ST.eProcessingAborted)  # noqa: E731
NOTHING = lambda t, p: None  # noqa: E731


class View:
    """A failure root-cause view; the feasibility check cleans it up."""

    cleaned = 0

    def CleanUp(self):
        View.cleaned += 1


@pytest.mark.parametrize("prepare, modes, cmd, state", [
    (NOTHING, [Mode.eIdle], XC.eContinueOrOK, CS.eNone),
    (NOTHING, [Mode.eLcNormal], XC.eContinueOrOK, CS.eNone),
    (NOTHING, [Mode.eLcCeaseMode], XC.eStopOrNOK, CS.eRFTPrepareCeasing),
    (ABORT, [Mode.eLcCeaseMode], XC.eAbortOrFailed, CS.eEndingCease),
    (NOTHING, [Mode.eLcCeaseMode, Mode.eLcPreShutdown], XC.eStopOrNOK, CS.eRFTPrepareCeasing),
    (NOTHING, [Mode.eLcShutdown], XC.eStopOrNOK, CS.eEndingCease),
    (NOTHING, [Mode.eLcCeaseMode, Mode.eLcShutdown], XC.eStopOrNOK, CS.eEndingCease),
    (lambda t, p: setattr(p, "coreOperable", False), [Mode.eLcPreShutdown], XC.eAbortOrFailed, CS.eEndingCease),
    (lambda t, p: p.__dict__.update(failure=True, compFailure=True), [Mode.eLcPreShutdown], XC.eAbortOrFailed,
     CS.eEndingCease),
    (lambda t, p: setattr(p, "failure", True), [Mode.eLcPreShutdown], XC.eStopOrNOK, CS.eRFTPrepareCeasing),
    (lambda t, p: setattr(p, "frcView", View()), [Mode.eLcPreShutdown], XC.eStopOrNOK, CS.eRFTPrepareCeasing),
])
def test_mode_change_reaction(proxy, monitor, prepare, modes, cmd, state):
    thrd = running(proxy)
    prepare(thrd, proxy)
    for m in modes:
        answer = thrd._HMPKME(m)
    assert answer is cmd
    assert thrd.ceaseTLBState is state and thrd._isInLcCeaseMode is (state is not CS.eNone)
    thrd.CleanUp()


def test_mode_change_without_monitor_or_after_clean_up(proxy):
    thrd = running(proxy)  # no monitor: the dummy record, never a cease record
    assert thrd._HMPKME(Mode.eLcCeaseMode) is XC.eStopOrNOK and thrd.ceaseTLBState is CS.eNone
    assert thrd._CreateCeaseTLB(bEnding_=True) is None
    thrd.CleanUp()
    answers = [thrd._HMPKME(m) for m in (Mode.eLcCeaseMode, Mode.eLcPreShutdown, Mode.eLcShutdown, Mode.eLcNormal)]
    assert answers == [XC.eAbortOrFailed] * 3 + [XC.eContinueOrOK]
    assert thrd._isInLcCeaseMode is False


def test_cease_record_is_created_once(proxy, monitor):
    thrd = running(proxy)
    rec = thrd._CreateCeaseTLB()
    assert rec is not None and rec.ceaseState is CS.eRFTPrepareCeasing
    assert thrd._CreateCeaseTLB(bEnding_=True) is rec and rec.ceaseState is CS.eRFTPrepareCeasing
    assert len(monitor.ceaseRecords) == 1
    thrd.CleanUp()


def test_mode_change_is_seen_once_per_mode(proxy, monitor):
    thrd = running(proxy)
    assert thrd._PcIsMonitoringLcModeChange()
    assert thrd._HMPKMU() is XC.eContinueOrOK  # the mode seen when the proxy was set
    proxy.mode = Mode.eLcCeaseMode
    assert thrd._HMPKMU() is XC.eStopOrNOK and thrd._HMPKMU() is XC.eContinueOrOK
    proxy.shutdown = True
    assert thrd._HMPKMU() is XC.eStopOrNOK and thrd.ceaseTLBState is CS.eEndingCease
    thrd.CleanUp()
    assert not thrd._PcIsMonitoringLcModeChange()


class Gates:
    """Opens the gates of the thread's cease record as the task reaches their states."""

    def __init__(self, thrd, monitor, opened):
        self.thrd, self.monitor, self.opened = thrd, monitor, opened

    def __call__(self):
        rec = None

        def record():
            nonlocal rec
            rec = self.thrd._lcCeaseTLB
            return rec is not None

        until(record, "a cease record")
        for state, gate in self.opened:
            until(lambda: rec.ceaseState is state, f"the state {state.name}")
            getattr(rec, gate)()


@pytest.mark.parametrize("failure, opened, end, torn, report", [
    (False, [(CS.eRFTPrepareCeasing, "_OpenCeasingGate"), (CS.ePreShutdownPhase, "_OpenPreShutdownGate"),
             (CS.eShutdownPhase, "_OpenShutdownGate")], CS.eDeceased, 1, []),
    (True, [(CS.eRFTPrepareCeasing, "_OpenCeasingGate"), (CS.ePreShutdownPhase, "_OpenPreShutdownGate"),
            (CS.eShutdownPhase, "_OpenShutdownGate")], CS.eDeceased, 0, []),
    (False, [(CS.eRFTPrepareCeasing, "_OpenCeasingGate"), (CS.ePreShutdownPhase, "_OpenShutdownGate")],
     CS.eShutdownPhase, 0, ["VFE_00232"]),
], ids=["gates in order", "after a lifecycle failure", "shutdown gate first"])
def test_cease_walk(proxy, monitor, reports, failure, opened, end, torn, report):
    monitor._isCsdsEnabled = monitor._isCsdsRunning = True
    app = App(run=(True,), teardown=(True,))
    thrd, _ = xtask(app, period=10)
    thrd._PcSetVitalBroker(proxy)
    start(thrd)
    until(lambda: app.count("RunXTask") > 0, "a run cycle")
    proxy.failure = failure
    proxy.mode = Mode.eLcCeaseMode  # the next run step sees the change and stops
    opener = threading.Thread(target=Gates(thrd, monitor, opened))
    opener.start()
    # A join answers false at once while the coordinated shutdown runs: the host thread
    # is waited for instead.
    assert not thrd.JoinTask(timeout_ms(WAIT * 1000))
    thrd.dHThrd.join(WAIT)
    opener.join(WAIT)
    assert not thrd.dHThrd.is_alive() and not opener.is_alive()
    rec = monitor.ceaseRecords[0]
    assert rec.ceaseState is end and rec.ceaseAliveCounter > 0
    assert app.count("TearDownXTask") == torn and thrd.dJobConditionID is ST.eDone
    assert codes(reports) == report
    finish(thrd)


def test_aborting_task_ends_its_cease_when_the_shutdown_runs_no_more(proxy, monitor):
    monitor._isCsdsEnabled = monitor._isCsdsRunning = True
    app = App(run=(True, None))  # the second cycle asks for an abort
    thrd, _ = xtask(app, period=10)
    thrd._PcSetVitalBroker(proxy)
    start(thrd)
    until(lambda: thrd._lcCeaseTLB is not None, "a cease record")
    rec = thrd._lcCeaseTLB
    assert rec.ceaseState is CS.eEndingCease
    monitor._isCsdsRunning = False  # the ending step waits for this
    assert thrd.JoinTask(timeout_ms(WAIT * 1000))
    assert rec.ceaseState is CS.eDeceased and thrd.dJobConditionID is ST.eFailed
    finish(thrd)


# ---- error-handler callbacks ------------------------------------------------------------

def test_observer_callbacks_decide_by_aborting(proxy):
    thrd = running(proxy)
    # Ids are compared by value: the plain numbers count as well.
    for cb in (CB.eProcessCoreHeadLcFailure, CB.eProcessObservedForeignFatalErrors, 3052, 3061):
        assert thrd._ProcErrorHandlerCallback(cb, lstFFE_=["ignored"]) is XC.eContinueOrOK
    thrd._CheckSetJobCondition(ST.eProcessingAborted)
    assert thrd._ProcErrorHandlerCallback(CB.eProcessCoreHeadLcFailure) is XC.eAbortOrFailed
    assert proxy.failures == []
    thrd.CleanUp()


@pytest.mark.parametrize("cb", [CB.eAbortTaskDueToLcFailure, CB.eAbortTaskDueToUnexpectedCall,
                                9999, None])  # any other id is decided like a lifecycle failure
@pytest.mark.parametrize("impact, after", [(EI.eByFatalError, EI.eNIByFrcLinkage),
                                           (EI.eByAbortCmd, EI.eNIByFrcLinkageDueAbortCmd)])
def test_own_fatal_error_is_notified_once(proxy, reports, cb, impact, after):
    thrd = running(proxy)
    log = ErrLog(impact, taskID=thrd.dtaskUID)
    assert thrd._ProcErrorHandlerCallback(cb, curFE_=log) is XC.eAbortOrFailed
    [(comp, copy, task)] = proxy.failures
    assert (comp, copy.original, copy.impact, task) == (_ELcCompID.eXTask, log, impact, thrd)
    assert log.impact is after and log.mutex.TakeNowait()  # the instance mutex was given back
    log.mutex.Give()
    # Without impact the error is no longer feasible: nothing more, and the task goes on.
    assert thrd._ProcErrorHandlerCallback(cb, curFE_=log) is XC.eContinueOrOK
    assert len(proxy.failures) == 1 and log.impact is EI.eNIByOwnerCondition
    assert codes(reports) == []
    thrd.CleanUp()


@pytest.mark.parametrize("setup, code", [
    (lambda t, log: setattr(t._xcard, "isLcFailureReportPermissionEnabled", False), "VUE_00024"),
    (lambda t, log: setattr(log, "cloneable", False), "VFE_00219"),
])
def test_own_fatal_error_that_is_not_notified(proxy, reports, setup, code):
    thrd = running(proxy)
    log = ErrLog(EI.eByFatalError, taskID=thrd.dtaskUID, lock=code != "VFE_00219")
    setup(thrd, log)
    for _ in range(2):
        assert thrd._ProcErrorHandlerCallback(CB.eAbortTaskDueToLcFailure, curFE_=log) is XC.eAbortOrFailed
    assert proxy.failures == [] and log.impact is EI.eByFatalError
    assert codes(reports) == [code, code]
    thrd.CleanUp()


def test_unfeasible_processing(proxy):
    thrd = running(proxy)
    proxy.coreOperable = False
    log = ErrLog(EI.eByFatalError, taskID=thrd.dtaskUID)
    assert thrd._CoreWorker__GetProcessingFeasibility(log) is Feas.eLcCoreInoperable
    assert log.impact is EI.eNIByOwnerCondition
    other = ErrLog(EI.eByFatalError, taskID=4711)
    assert thrd._ProcErrorHandlerCallback(CB.eAbortTaskDueToLcFailure, curFE_=other) is XC.eAbortOrFailed
    assert other.impact is EI.eByFatalError and proxy.failures == []
    thrd.CleanUp()
    assert thrd._CoreWorker__GetProcessingFeasibility() is Feas.eUnfeasible


@pytest.mark.parametrize("answers, expected", [
    ({}, Feas.eFeasible),
    ({"shutdown": True}, Feas.eVitalBrokerUnavailable),
    ({"coreOperable": False}, Feas.eLcCoreInoperable),
    ({"failure": True, "frcView": View()}, Feas.eOwnLcCompFailureSet),
    ({"failure": True}, Feas.eFeasible),
])
def test_processing_feasibility(proxy, answers, expected):
    thrd = running(proxy)
    proxy.__dict__.update(answers)
    assert thrd._CoreWorker__GetProcessingFeasibility() is expected
    thrd.CleanUp()


def test_error_notification_target(proxy, monitor):
    thrd = running(proxy)
    log = _FaultJournal(_ELogType.ERR, taskName_=thrd.dtaskName, taskID_=thrd.dtaskUID, shortMsg_="failed")
    log._Adapt(uniqueID_=4711)
    log._SetErrorImpact(EI.eByUserError)
    assert thrd._OnTENotification(log) is True and thrd._curOwnError is log
    thrd._CreateCeaseTLB()
    assert thrd._OnTENotification(log) is False
    thrd.CleanUp()
    assert thrd._OnTENotification(log) is False


# ---- proxy hand-over and self check ------------------------------------------------------

def test_proxy_reaches_the_connection(proxy):
    thrd, conn = xtask(App())
    thrd._PcSetVitalBroker(proxy)
    assert conn.proxies == [thrd]
    thrd._PropagateVitalBroker(proxy)
    assert conn.proxies == [thrd, proxy]
    thrd.CleanUp()
    thrd._PropagateVitalBroker(proxy)
    assert conn.proxies == [thrd, proxy]


@pytest.fixture
def shutdown_running():
    saved = _CoreCommons._HMDivCE()
    rs = _HCLZ()
    rs._HMLZBC(False, False, False, True, False)  # the coordinated shutdown runs
    _CoreCommons._HMDivCG(rs)
    yield rs
    _CoreCommons._HMDivCG(saved)


def test_self_check(proxy, monitor):
    thrd = running(proxy, sync=True)
    check = thrd._PcSelfCheck
    assert check() is Scr.eScrOK  # running, no coordinated shutdown: at once
    thrd._CreateCeaseTLB()
    assert check() is Scr.eScrStop  # in cease mode
    thrd.CleanUp()
    assert check() is Scr.eScrStop


@pytest.mark.parametrize("holdersMutex", [True, False], ids=["holders-mutex", "another-mutex"])
@pytest.mark.parametrize("first, request_, answer, updates, code", [
    (ST.eRunning, ST.eRunning, ST.eRunning, [], None),                       # in force: nothing written
    (ST.eRunning, ST.ePendingStopRequest, ST.ePendingStopRequest, [ST.ePendingStopRequest], None),
    (ST.eProcessingStopped, ST.ePendingCancelRequest, ST.eProcessingStopped, [], "VFE_00220"),  # refused
])
def test_a_state_change_is_written_once_and_offered_to_the_connection(reports, holdersMutex, first, request_, answer,
                                                                     updates, code):
    thrd, _ = xtask(App())
    thrd._CheckSetJobCondition(first)
    conn = StateNotingConn()
    thrd._utConn = conn
    if not holdersMutex:
        thrd._tstMtx = _Mutex()     # the hook then holds a mutex that is not the state holder's
    assert thrd._CheckSetJobCondition(request_) is answer
    assert thrd.dJobConditionID is answer and conn.updates == updates
    assert codes(reports) == ([code] if code else [])
    thrd.CleanUp()


@pytest.mark.parametrize("replaced, withdrawn", [(False, True), (True, False)], ids=["own", "replaced"])
def test_the_main_application_thread_ending_asks_the_state_predicate_of_its_class(proxy, monkeypatch, replaced,
                                                                                 withdrawn):
    thrd = running(proxy, main=True)
    thrd._utConn = StateNotingConn()
    if replaced:
        monkeypatch.setattr(ST, "isTerminated", property(lambda m: False))
    assert thrd._CheckSetJobCondition(ST.eDone) is ST.eDone
    assert [s[:2] for s in proxy.states if s[1] is False] == ([(_ELcCompID.eMainXTask, False)] if withdrawn else [])
    thrd.CleanUp()


@pytest.mark.parametrize("state, ctx, expected", [
    (ST.eProcessingStopped, Ctx.eTeardown, Scr.eScrOK),
    (ST.eProcessingStopped, Ctx.eRun, Scr.eScrStop),
    (ST.eProcessingAborted, Ctx.eRun, Scr.eScrAbort),
])
def test_self_check_of_a_thread_that_left_running(proxy, state, ctx, expected):
    thrd = running(proxy)
    thrd._SetTaskApiContext(ctx)
    thrd._CheckSetJobCondition(state)
    assert thrd._PcSelfCheck() is expected
    thrd.CleanUp()


def test_self_check_during_the_coordinated_shutdown(proxy, shutdown_running):
    thrd = running(proxy)
    # Still running after the bounded wait: the task may go on.
    assert thrd._PcSelfCheck() is Scr.eScrOK
    thrd.StopTask()
    assert thrd._PcSelfCheck() is Scr.eScrStop
    thrd.CleanUp()
