"""The runnable as a lifecycle-proxy client and error-handler owner: processing
feasibility, the task states it sets, cease records, the lifecycle-mode mapping, the self
check, the error-handler callback and error notifications."""

import pytest

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EProcessingFeasibilityID
from _raz.fwssys.fwcore.logging.journalterms import _EErrorImpact
from _raz.fwssys.fwerrh.faultcatcher import _EFaultCatcherCBID

from rblkit import (AC, CS, ES, FWCEH, HEAD, MODE, RUN, SCR, XMSG, AppConn, K, Proxy, Rbl, View, bound, codes)

F = _EProcessingFeasibilityID
CB = _EFaultCatcherCBID


class Record:
    """A cease record in a given state."""

    def __init__(self, state):
        self.ceaseState = state
        self.updates = []

    def UpdateCeaseState(self, bEnding_):
        self.updates.append(bEnding_)


class ErrorEntry:
    def __init__(self, impact=True, mine=True):
        self.hasNoErrorImpact = not impact
        self.mine = mine
        self.impacts = []

    def IsMyTaskError(self, myTID_):
        self.asked = myTID_
        return self.mine

    def _UpdateErrorImpact(self, eErrImpact_):
        self.impacts.append(eErrImpact_)


def client(callbacks=(RUN,), state=ES.eRunning, kind=None, proxy=True):
    rbl = Rbl(*callbacks)(kind) if kind else Rbl(*callbacks)()
    task = bound(rbl, state)
    px = Proxy()
    if proxy:
        rbl._PcSetVitalBroker(px)
    return rbl, task, px


# ---- processing feasibility -------------------------------------------------------------------

def ceasing(state, head=False):
    def setup(rbl, task, px):
        task.lcCeaseTLB = Record(state)
    return setup


# setup (rbl, task, proxy), head runnable -> answer; every row also breaks the rows below it
FEASIBILITY = {
    "feasible": (lambda r, t, p: None, False, F.eFeasible),
    "invalid, proxy in shutdown": (lambda r, t, p: (setattr(p, "shutdown", True), r.CleanUp()), False,
                                   F.eUnfeasible),
    "proxy in shutdown, aborting": (lambda r, t, p: (setattr(p, "shutdown", True),
                                                     setattr(t, "state", ES.eProcessingAborted)), False,
                                    F.eVitalBrokerUnavailable),
    "core not operable, aborting": (lambda r, t, p: (setattr(p, "coreOperable", False),
                                                     setattr(t, "state", ES.eProcessingAborted)), False,
                                    F.eLcCoreInoperable),
    "aborting, ceasing": (lambda r, t, p: (setattr(t, "state", ES.eProcessingAborted),
                                           ceasing(CS.eShutdownPhase)(r, t, p)), False, F.eAborting),
    "ceasing": (ceasing(CS.eShutdownPhase), False, F.eInCeaseMode),
    "main runnable in pre-shutdown": (ceasing(CS.ePreShutdownPhase), True, F.eFeasible),
    "main runnable in shutdown": (ceasing(CS.eShutdownPhase), True, F.eFeasible),
    "main runnable preparing": (ceasing(CS.eRFTPrepareCeasing), True, F.eInCeaseMode),
    "main runnable ending": (ceasing(CS.eEndingCease), True, F.eInCeaseMode),
    "main runnable deceased": (ceasing(CS.eDeceased), True, F.eInCeaseMode),
}


@pytest.mark.parametrize("setup,head,answer", FEASIBILITY.values(), ids=FEASIBILITY.keys())
def test_feasibility_order(reports, setup, head, answer):
    rbl, task, px = client((RUN,) + HEAD, kind=K.eCoreHeadRbl) if head else client()
    setup(rbl, task, px)
    assert rbl._GetProcessingFeasibility() is answer


def test_feasibility_without_proxy(reports):
    rbl, task, px = client(proxy=False)
    assert rbl._GetProcessingFeasibility() is F.eLcCoreInoperable


def test_own_component_failure_releases_the_view(reports):
    rbl, task, px = client()
    px.failure, px.frcView = True, View()
    assert rbl._GetProcessingFeasibility() is F.eOwnLcCompFailureSet and px.frcView.released == 1
    px.frcView = None  # a failure of another component only
    assert rbl._GetProcessingFeasibility() is F.eFeasible


@pytest.mark.parametrize("impact,mine,shutdown,answer,marked", [
    (False, True, False, F.eUnfeasible, True), (False, False, False, F.eUnfeasible, False),
    (True, True, False, F.eFeasible, False), (True, True, True, F.eVitalBrokerUnavailable, True)])
def test_error_entry_decides_and_is_marked(reports, impact, mine, shutdown, answer, marked):
    rbl, task, px = client()
    px.shutdown = shutdown
    entry = ErrorEntry(impact, mine)
    assert rbl._GetProcessingFeasibility(entry) is answer
    assert entry.impacts == ([_EErrorImpact.eNIByOwnerCondition] if marked else [])


# ---- task state and cease records ---------------------------------------------------------------

def test_set_job_condition_checks(reports):
    rbl, task, px = client()
    assert rbl._SetJobCondition(ES.eRunning) is None and codes(reports) == ["VFE_00110"]
    reports.clear()
    assert rbl._SetJobCondition(9) is None and codes(reports) == ["FE_00103"]
    assert task.state is ES.eRunning and not any(r[0] == "state" for r in task.requests)
    assert rbl._SetJobCondition(ES.eProcessingStopped) is ES.eProcessingStopped and task.state is ES.eProcessingStopped
    assert Rbl(RUN)()._SetJobCondition(ES.eProcessingStopped) is None


def test_cease_record_created_once_and_advanced(reports):
    rbl, task, px = client()
    assert Rbl(RUN)()._CreateCeaseTLB(True) is None
    rbl._UpdateCeaseTLB(True)  # no record yet: nothing
    assert task.lcCeaseTLB is None
    rec = rbl._CreateCeaseTLB(True)
    assert rec.ceaseState is CS.eEndingCease and rbl._CreateCeaseTLB(False) is rec
    rbl2, task2, _ = client()
    rec2 = rbl2._CreateCeaseTLB()
    assert rec2.md is rbl2._GetDataMutex()  # the record is guarded by the runnable's data mutex
    rbl2._UpdateCeaseTLB(False)
    assert rec2.ceaseState is CS.eRFTPrepareCeasing and rec2.updates == 1
    rbl2._UpdateCeaseTLB(True)
    assert rec2.ceaseState is CS.eEndingCease


# ---- lifecycle-mode mapping -----------------------------------------------------------------------

# mode, setup -> answer, cease request ("create", bEnding) or ("update", bEnding) or none
MODES = {
    "normal": (MODE.eLcNormal, None, "continue", None),
    "idle": (MODE.eIdle, None, "continue", None),
    "unknown value": (7, None, "continue", None),
    "cease mode": (MODE.eLcCeaseMode, None, "stop", ("create", False)),
    "cease mode, aborting": (MODE.eLcCeaseMode, "aborting", "abort", ("create", True)),
    "pre-shutdown": (MODE.eLcPreShutdown, None, "stop", ("create", False)),
    "pre-shutdown, other component failed": (MODE.eLcPreShutdown, "other", "stop", ("create", False)),
    "pre-shutdown, own component failed": (MODE.eLcPreShutdown, "own", "abort", ("create", True)),
    "pre-shutdown, own failure view": (MODE.eLcPreShutdown, "view", "abort", ("create", True)),
    "pre-shutdown, core inoperable": (MODE.eLcPreShutdown, "inoperable", "abort", ("create", True)),
    "pre-shutdown, ceasing": (MODE.eLcPreShutdown, "ceasing", "stop", ("update", False)),
    "shutdown": (MODE.eLcShutdown, None, "stop", ("create", True)),
    "shutdown, ceasing": (MODE.eLcShutdown, "ceasing", "stop", ("update", False)),
    "shutdown, ceasing and aborting": (MODE.eLcShutdown, "ceasing aborting", "abort", ("update", True)),
}


@pytest.mark.parametrize("mode,setup,answer,cease", MODES.values(), ids=MODES.keys())
def test_mode_mapping(reports, mode, setup, answer, cease):
    from rblkit import X
    rbl, task, px = client()
    setup = setup or ""
    if "aborting" in setup:
        task.state = ES.eProcessingAborted
    if setup == "other":
        px.failure = True
    if setup == "own":
        px.failure = px.compFailure = True
    if setup == "view":
        px.failure, px.frcView = True, View()
    if setup == "inoperable":
        px.coreOperable = False
    record = None
    if "ceasing" in setup:
        record = task.lcCeaseTLB = Record(CS.eEnterCeasing)
    expected = {"continue": X.eContinueOrOK, "stop": X.eStopOrNOK, "abort": X.eAbortOrFailed}[answer]
    assert rbl._HMPKME(mode) is expected
    creates = [r for r in task.requests if r[0] == "cease"]
    if cease is None:
        assert creates == [] and task.lcCeaseTLB is None
    elif cease[0] == "create":
        assert creates == [("cease", cease[1])]
    else:
        assert creates == [] and record.updates == [cease[1]]


def test_invalid_runnable_maps_every_mode_to_abort(reports):
    from rblkit import X
    rbl, task, px = client()
    rbl.CleanUp()
    assert [rbl._HMPKME(m) for m in MODE] == [X.eAbortOrFailed, X.eContinueOrOK, X.eContinueOrOK,
                                              X.eAbortOrFailed, X.eAbortOrFailed]


def test_mode_changes_are_evaluated_once_while_running_or_stopping(reports):
    from rblkit import X
    rbl, task, px = client()
    assert rbl._PcIsMonitoringLcModeChange() and rbl._HMPKMU() is X.eContinueOrOK
    px.mode = MODE.eLcPreShutdown
    assert rbl._HMPKMU() is X.eStopOrNOK and rbl._HMPKMU() is X.eContinueOrOK
    px.shutdown = True  # shutdown mode counts as eLcShutdown
    assert rbl._HMPKMU() is X.eStopOrNOK
    task.state = ES.eDone
    px.shutdown, px.mode = False, MODE.eLcNormal
    assert not rbl._PcIsMonitoringLcModeChange() and rbl._HMPKMU() is X.eContinueOrOK


# ---- self check ---------------------------------------------------------------------------------

@pytest.mark.parametrize("state,stored,context,ceasing,answer", [
    (ES.eRunning, SCR.eScrNA, AC.eRun, False, SCR.eScrOK),
    (ES.eRunning, SCR.eScrStop, AC.eRun, False, SCR.eScrStop),
    (ES.eInitialized, SCR.eScrNA, AC.eDontCare, False, SCR.eScrNA),
    (ES.eRunning, SCR.eScrOK, AC.eRun, True, SCR.eScrStop),
    (ES.eProcessingAborted, SCR.eScrOK, AC.eRun, False, SCR.eScrAbort),
    (ES.eFailed, SCR.eScrOK, AC.eRun, False, SCR.eScrAbort),
    (ES.eProcessingStopped, SCR.eScrOK, AC.eTeardown, False, SCR.eScrOK),
    (ES.eProcessingStopped, SCR.eScrOK, AC.eRun, False, SCR.eScrStop)])
def test_self_check(reports, state, stored, context, ceasing, answer):
    rbl, task, px = client(state=state)
    task._selfCheckResult, task.taskApiContext = stored, context
    if ceasing:
        task.lcCeaseTLB = Record(CS.eEnterCeasing)
    assert rbl._PcSelfCheck() is answer


def test_self_check_of_an_invalid_runnable(reports):
    rbl = Rbl(RUN)(doSkipSetup_=True)
    assert rbl._PcSelfCheck() is SCR.eScrStop and rbl.SelfCheck() is False
    assert Rbl(RUN)().SelfCheck() is True


# ---- proxy -------------------------------------------------------------------------------------

def test_proxy_is_set_once_and_handed_to_the_connection(reports):
    conn = AppConn()
    rbl = Rbl(RUN)(K.eXTaskRbl, conn)
    px = Proxy()
    rbl._PcSetVitalBroker(px)
    assert rbl._PcIsVitalBrokerSet() and conn.calls == [("_PcSetVitalBroker", rbl, False)]
    rbl._PcSetVitalBroker(None, bForceUnset_=True)
    rbl._PcSetVitalBroker(Proxy())
    assert rbl._PcIsVitalBrokerSet() and len(conn.calls) == 1
    refused = Rbl(RUN)(K.eXTaskRbl, AppConn())
    px2 = Proxy()
    px2.shutdown = True
    refused._PcSetVitalBroker(px2)
    assert codes(reports) == ["VFE_00382"] and refused._utConn.calls == []


# ---- error-handler callback and notifications -------------------------------------------------------

def test_a_class_callback_takes_over(reports):
    from rblkit import X
    rbl, task, px = client((RUN,) + HEAD, kind=K.eCoreHeadRbl)
    rbl.answers[FWCEH] = X.eCancelOrNOK
    for cb in CB:
        assert rbl._ProcErrorHandlerCallback(cb, curFE_="e", lstFFE_=["f"]) is X.eCancelOrNOK
    assert rbl.calls[0] == (FWCEH, (), {"cbID_": CB.eAbortTaskDueToUnexpectedCall, "curFE_": "e", "lstFFE_": ["f"]})
    assert px.failures == [] and reports.all() == []


# id, aborting, setup -> answer, notified, code
CALLBACKS = {
    "core head failure": (CB.eProcessCoreHeadLcFailure, False, None, "continue", False, None),
    "foreign errors, aborting": (CB.eProcessObservedForeignFatalErrors, True, None, "abort", False, None),
    "lifecycle failure": (CB.eAbortTaskDueToLcFailure, False, None, "abort", True, None),
    "lifecycle failure, reports forbidden": (CB.eAbortTaskDueToLcFailure, False, "forbid", "abort", False,
                                             "VUE_00009"),
    "error without impact": (CB.eAbortTaskDueToLcFailure, False, "no impact", "continue", False, None),
    "error without impact, aborting": (CB.eAbortTaskDueToUnexpectedCall, True, "no impact", "abort", False, None),
    "ceasing": (CB.eAbortTaskDueToLcFailure, False, "ceasing", "abort", False, None),
    "core inoperable": (CB.eAbortTaskDueToLcFailure, False, "inoperable", "abort", False, None),
}


@pytest.mark.parametrize("cb,aborting,setup,answer,notified,code", CALLBACKS.values(), ids=CALLBACKS.keys())
def test_error_handler_callback(reports, cb, aborting, setup, answer, notified, code):
    from rblkit import X
    rbl, task, px = client()
    if aborting:
        task.state = ES.eProcessingAborted
    entry = ErrorEntry(impact=setup != "no impact", mine=False)
    if setup == "forbid":
        rbl._xcard.isLcFailureReportPermissionEnabled = False
    if setup == "ceasing":
        task.lcCeaseTLB = Record(CS.eEnterCeasing)
    if setup == "inoperable":
        px.coreOperable = False
    expected = {"continue": X.eContinueOrOK, "abort": X.eAbortOrFailed}[answer]
    assert rbl._ProcErrorHandlerCallback(cb, curFE_=entry) is expected
    from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
    assert px.failures == ([(_ELcCompID.eMiscComp, entry, task)] if notified else [])
    assert codes(reports) == ([code] if code else [])


def test_error_notifications(reports):
    rbl, task, px = client()
    entry = ErrorEntry(impact=False)
    assert rbl._OnTENotification(entry) is False
    task.lcCeaseTLB = Record(CS.eEnterCeasing)
    assert rbl._OnTENotification(ErrorEntry()) is False
    rbl.CleanUp()
    assert rbl._OnTENotification(ErrorEntry()) is False


def test_failure_check_and_exceptions_go_to_the_task(reports):
    from rblkit import X
    rbl, task, px = client()
    task.notifyAnswer = True
    assert rbl._CheckNotifyLcFailure() is True
    err = ValueError("x")
    task.handleXcpAnswer = X.eCancelOrNOK
    assert rbl._HandleXcp(err, bCaughtByApiXtor_=False) is X.eCancelOrNOK
    assert task.requests[-1] == ("xcp", err, False)
    assert rbl.OnTimeoutExpired("timer", 1, 2, 3) is X.eStopOrNOK
    assert XMSG  # message callbacks are not involved here


# cease state's property replaced on the enumeration, its answer, head runnable -> answer
@pytest.mark.parametrize("prop,value,head,answer", [
    ("_isNone", False, False, F.eInCeaseMode),  # no cease record, yet the state says otherwise
    ("_isCeasing", False, True, F.eInCeaseMode),
])
def test_feasibility_asks_the_cease_states_replaced_properties(reports, monkeypatch, prop, value, head, answer):
    rbl, task, px = client((RUN,) + HEAD, kind=K.eCoreHeadRbl) if head else client()
    if head:
        ceasing(CS.eShutdownPhase)(rbl, task, px)
    before = rbl._GetProcessingFeasibility()
    monkeypatch.setattr(type(CS.eNone), prop, property(lambda s: value))
    assert before is F.eFeasible and rbl._GetProcessingFeasibility() is answer
