"""The hooks of the proxy client on Python test tasks: the task-state hook, the failure
hook and the exception hook, and the state hook racing a stop from another thread."""

import sys
import threading

import pytest

import qyrbelrte  # noqa: F401
from threadkit import Worker
from standins import StateNotingConn
from vitaltools import CTX, EI, C, FatalLog, HookTask, Proxy, S, X

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID
from _raz.fwssys.fwcore.lc.vitalbrokeruser import _VitalBrokerUser
from _raz.fwssys.fwcore.logging import journalface
from _raz.fwssys.fwerrh import qyrfault as qf
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey

U = _VitalBrokerUser


def text(key, *args):
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


# ---- the task-state hook ------------------------------------------------------------------

def test_an_invalid_task_has_no_state():
    task = HookTask(conn=StateNotingConn())
    task.invalid = True
    assert U._HMPKUSTZ(task, S.eDone) is None and task.calls == [] and task._utConn.updates == []


@pytest.mark.parametrize("worker,code", [(True, "VFE_00220"), (False, "VFE_00202")])
def test_a_refused_state_is_reported_and_left_alone(reports, worker, code):
    task = HookTask(conn=StateNotingConn(), worker=worker)
    task.refuse.add(S.ePendingStopRequest)
    assert U._HMPKUSTZ(task, S.ePendingStopRequest) is S.eRunning
    assert reports.codes() == [code] and task._utConn.updates == []


def test_the_state_in_force_is_answered_without_a_set(reports):
    task = HookTask(conn=StateNotingConn())
    assert U._HMPKUSTZ(task, S.eRunning) is S.eRunning
    assert ("set", S.eRunning) not in task.calls and task._utConn.updates == [] and reports.codes() == []


@pytest.mark.parametrize("conn,setOnly,failureHook", [(True, False, True), (True, True, False), (False, False, False)])
def test_an_abort_by_command_lets_the_failure_hook_run_first(conn, setOnly, failureHook):
    task = HookTask(conn=StateNotingConn() if conn else None)
    assert U._HMPKUSTZ(task, S.eFailedByXCmdReturn, bSetOnly_=setOnly) is S.eFailedByXCmdReturn
    assert [c for c in task.calls if c[0] == "failure"] == ([("failure", S.eRunning)] if failureHook else [])
    assert (task._utConn.updates if conn else []) == ([S.eFailedByXCmdReturn] if conn else [])


@pytest.mark.parametrize("comp,state,setOnly,stopped,withdrawn", [
    (C.eMainXTask, S.eDone, False, False, True),
    (C.eMainXTask, S.eCanceled, False, False, True),
    (C.eMainXTask, S.eDone, False, True, False),        # the lifecycle sees it stopped already
    (C.eMainXTask, S.eDone, True, False, False),
    (C.eMainXTask, S.eFailed, False, False, False),
    (C.eXTask, S.eDone, False, False, False),
])
def test_the_main_application_task_ending_withdraws_its_operational_state(comp, state, setOnly, stopped, withdrawn):
    proxy = Proxy(mainStopped=stopped)
    task = HookTask(comp=comp, conn=StateNotingConn(), proxy=proxy)
    assert U._HMPKUSTZ(task, state, bSetOnly_=setOnly) is state
    assert task._utConn.updates == [state]
    expected = [("_PxySetLcOperationalState", (comp, False, task), {})] if withdrawn else []
    assert proxy.called("_PxySetLcOperationalState") == expected


@pytest.mark.parametrize("cls,name,answer,comp,withdrawn", [
    (S, "isTerminated", False, C.eMainXTask, False),
    (S, "isFailed", True, C.eMainXTask, False),
    (C, "isMainXtask", True, C.eXTask, True),
])
def test_a_replaced_state_or_component_predicate_is_asked(monkeypatch, cls, name, answer, comp, withdrawn):
    monkeypatch.setattr(cls, name, property(lambda m: answer))
    proxy = Proxy()
    task = HookTask(comp=comp, conn=StateNotingConn(), proxy=proxy)
    assert U._HMPKUSTZ(task, S.eDone) is S.eDone
    assert bool(proxy.called("_PxySetLcOperationalState")) is withdrawn


def test_without_application_task_the_main_task_keeps_its_state():
    proxy = Proxy()
    task = HookTask(comp=C.eMainXTask, proxy=proxy)
    assert U._HMPKUSTZ(task, S.eDone) is S.eDone and not proxy.called("_PxySetLcOperationalState")


def test_the_request_is_compared_with_the_state_under_the_state_mutex(parked, reports):
    task = HookTask(conn=StateNotingConn())
    taken, release = threading.Event(), threading.Event()

    def stop_meanwhile():
        task._tstMtx.Take()
        taken.set()
        release.wait(10)
        task.state = S.eProcessingStopped      # another thread's change, under the mutex
        task._tstMtx.Give()

    other = Worker(stop_meanwhile)
    assert taken.wait(10)
    hook = Worker(U._HMPKUSTZ, task, S.eProcessingStopped)
    parked(task._tstMtx)
    release.set()
    assert hook.join() is S.eProcessingStopped and other.join() is None
    assert ("set", S.eProcessingStopped) not in task.calls and task._utConn.updates == [] and reports.codes() == []


def test_an_abort_by_command_with_a_pending_fatal_error_while_another_thread_stops_the_task():
    stops, seen = [], []

    def on_failure(comp, clone, atask):
        # The failure's reporter waits while another thread stops the task, as the
        # lifecycle's reaction to the failure stops the tasks.
        stop = Worker(U._HMPKUSTZ, task, S.ePendingStopRequest)
        stop.thread.join(10)
        seen.append(stop.alive)
        stops.append(stop)

    fatal = FatalLog()
    proxy = Proxy()
    proxy.onFailure = on_failure
    task = HookTask(conn=StateNotingConn(), fatal=fatal, proxy=proxy)
    hook = Worker(U._HMPKUSTZ, task, S.eFailedByXCmdReturn)
    assert hook.join() is S.eFailedByXCmdReturn
    assert seen == [False] and stops[0].join() is S.ePendingStopRequest
    assert fatal.impacts == [EI.eNIByFrcLinkage] and fatal.lock.taken == 0


# ---- the failure hook -----------------------------------------------------------------------

def test_a_pending_fatal_error_is_handed_over_once():
    proxy, fatal = Proxy(), FatalLog()
    task = HookTask(fatal=fatal, proxy=proxy)
    assert U._HMPKUSLF(task) is True
    assert proxy.called("_PxyNotifyLcFailure") == [("_PxyNotifyLcFailure", (C.eXTask, "clone"), {"atask_": task})]
    assert fatal.impacts == [EI.eNIByFrcLinkage] and fatal.lock.taken == 0
    assert U._HMPKUSLF(task) is False and len(proxy.called("_PxyNotifyLcFailure")) == 1


@pytest.mark.parametrize("make", [
    lambda t: setattr(t, "invalid", True),
    lambda t: t.taskError._currentErrorEntry.__setattr__("isPendingResolution", False),
    lambda t: t.taskError._currentErrorEntry.__setattr__("isInvalid", True),
    lambda t: setattr(t, "taskError", None),
])
def test_a_running_task_without_a_pending_fatal_error_reports_nothing(make, reports):
    proxy = Proxy()
    task = HookTask(fatal=FatalLog(), proxy=proxy)
    make(task)
    assert U._HMPKUSLF(task) is False
    assert not proxy.called("_PxyNotifyLcFailure") and reports.all() == []
    entry = task.taskError and task.taskError._currentErrorEntry
    assert entry is None or (entry.lock.taken == 0 and entry.impacts == [])


def test_a_component_with_a_failure_root_cause_is_not_reported_again(reports):
    proxy = Proxy(compFailure=True)
    task = HookTask(state=S.eProcessingAborted, proxy=proxy)
    assert U._HMPKUSLF(task) is False and reports.all() == []
    assert proxy.called("_PxyHasLcCompAnyFailureState") == [
        ("_PxyHasLcCompAnyFailureState", (C.eXTask,), {"atask_": task})]


@pytest.mark.parametrize("driving,worker,code,word", [
    (True, True, "FE_00023", "eMisc_Task"),
    (True, False, "FE_00923", "eMisc_Task"),
    (False, True, "FE_00022", "eMisc_Thread"),
    (False, False, "FE_00924", "eMisc_TNPrefix_Runnable"),
])
@pytest.mark.parametrize("abort", [False, True])
def test_a_failed_or_aborting_task_gets_a_fatal_log_made_for_it(reports, monkeypatch, driving, worker, code, word,
                                                                 abort):
    made = []
    create = journalface._CreateLogFatalEC

    def recording(*args, **kw):
        log = create(*args, **kw)
        made.append((args[0], kw, log))
        return log

    monkeypatch.setattr(journalface, "_CreateLogFatalEC", recording)
    proxy = Proxy()
    task = HookTask(state=S.eFailed, driving=driving, worker=worker, proxy=proxy)
    task.hpKA, task.ctx = abort, CTX.eSetup
    assert U._HMPKUSLF(task) is True
    msg = (text("eLogMsg_Shared_TID_002", "Tsk_t1 #1", "setup") if abort
           else text("eLogMsg_Shared_TID_001", "Tsk_t1 #1", text(word)))
    [(_, func, got, line)] = [r for r in reports.all() if r[1].startswith("_CreateLogFatalEC")]
    assert (func, got, line) == ("_CreateLogFatalEC(abort)" if abort else "_CreateLogFatalEC", code, msg)
    [(flag, kw, log)] = made
    assert flag is (not driving) and kw == {"bDueToXCmdAbort_": abort}
    [(_, (comp, clone), _)] = proxy.called("_PxyNotifyLcFailure")
    assert comp is C.eXTask and clone.isClone and not log.isClone
    # The log came with its first impact, which the hook then lowered to the linkage.
    assert log.errorImpact is (EI.eNIByFrcLinkageDueAbortCmd if abort else EI.eNIByFrcLinkage)
    assert not [c for c in reports.codes() if c.startswith("VFE_")]


def test_no_fatal_log_made_reports_nothing(monkeypatch, reports):
    monkeypatch.setattr(journalface, "_CreateLogFatalEC", lambda *a, **k: None)
    proxy = Proxy()
    task = HookTask(state=S.eProcessingAborted, proxy=proxy)
    assert U._HMPKUSLF(task) is False and reports.all() == [] and not proxy.called("_PxyNotifyLcFailure")


@pytest.mark.parametrize("worker,code", [(True, "VFE_00221"), (False, "VFE_00115")])
def test_a_clone_that_comes_out_none_is_reported(reports, worker, code):
    proxy, fatal = Proxy(), FatalLog(clone=None)
    task = HookTask(fatal=fatal, worker=worker, proxy=proxy)
    assert U._HMPKUSLF(task) is False
    assert reports.codes() == [code] and fatal.lock.taken == 0 and fatal.impacts == []
    assert not proxy.called("_PxyNotifyLcFailure")


def test_a_clone_that_raises_gives_the_instance_mutex_back():
    def fail():
        raise RuntimeError("clone")

    fatal = FatalLog(clone=fail)
    task = HookTask(fatal=fatal, proxy=Proxy())
    with pytest.raises(RuntimeError, match="clone"):
        U._HMPKUSLF(task)
    assert fatal.lock.taken == 0


def test_a_give_that_raises_after_a_raising_clone_is_shown_not_thrown(monkeypatch):
    # The clone's exception goes on; the instance mutex's give, made on the way out, raises
    # too: shown as the host shows an error it cannot raise, never in place of the first.
    def fail():
        raise RuntimeError("clone")

    def give():
        raise LookupError("give")

    shown = []
    monkeypatch.setattr(sys, "unraisablehook", shown.append)
    fatal = FatalLog(clone=fail)
    fatal.lock.Give = give
    with pytest.raises(RuntimeError, match="clone"):
        U._HMPKUSLF(HookTask(fatal=fatal, proxy=Proxy()))
    assert [(type(u.exc_value), str(u.exc_value)) for u in shown] == [(LookupError, "give")]
    assert shown[0].object is fatal.lock


def test_without_a_proxy_the_failure_stays_with_the_task(reports):
    fatal = FatalLog()
    task = HookTask(fatal=fatal)
    assert U._HMPKUSLF(task) is False
    assert fatal.impacts == [] and fatal.lock.taken == 0 and reports.codes() == []


# ---- the exception hook ---------------------------------------------------------------------

def task_xcp():
    return qf._XTaskXcpBase(qf._XTaskXcpImpl())


def wrapped_xcp():
    return qf._QyrBaseException(ValueError("bad"))


@pytest.mark.parametrize("state,xcp,caught,unhandled,procErrors,after,answer", [
    (S.eRunning, task_xcp, True, False, None, S.eFailed, X.eStopOrNOK),
    (S.eFailed, task_xcp, True, False, None, S.eFailed, X.eStopOrNOK),
    (S.eProcessingAborted, task_xcp, True, False, None, S.eProcessingAborted, X.eAbortOrFailed),
    (S.eProcessingAborted, wrapped_xcp, False, True, None, S.eProcessingAborted, X.eAbortOrFailed),
    (S.eRunning, wrapped_xcp, True, True, None, S.eProcessingAborted, X.eAbortOrFailed),
    (S.eRunning, wrapped_xcp, False, True, None, S.eProcessingAborted, X.eAbortOrFailed),
    (S.eRunning, lambda: ValueError("x"), True, True, None, S.eRunning, X.eContinueOrOK),
    (S.eRunning, lambda: None, True, True, None, S.eRunning, X.eContinueOrOK),
    (S.eRunning, lambda: None, False, False, X.eContinueOrOK, S.eRunning, X.eContinueOrOK),
    (S.eRunning, lambda: None, False, False, X.eStopOrNOK, S.eProcessingStopped, X.eStopOrNOK),
    (S.eRunning, lambda: None, False, False, X.eAbortOrFailed, S.eProcessingAborted, X.eAbortOrFailed),
    (S.ePendingCancelRequest, lambda: None, False, False, X.eStopOrNOK, S.eProcessingCanceled, X.eCancelOrNOK),
])
def test_an_exception_becomes_the_command_of_the_state(state, xcp, caught, unhandled, procErrors, after, answer):
    task = HookTask(state=state)
    task.unhandled, task.procErrors = unhandled, procErrors
    x = xcp()
    assert U._HMPKBA(task, x, bCaughtByApiXtor_=caught) is answer and task.state is after
    assert ("phase", _ETaskXPhaseID.eFwHandling) in task.calls
    handled = [c[0] for c in task.calls if c[0] in ("unhandled", "procErrors")]
    expected = (["unhandled"] if isinstance(x, qf._QyrBaseException) and not state.isAborting else [])
    if not caught and not state.isAborting and not (unhandled and expected):
        expected.append("procErrors")
    assert handled == expected


def test_a_task_exception_is_recorded_as_failed_only(monkeypatch):
    task = HookTask()
    checks = []
    monkeypatch.setattr(HookTask, "_CheckSetJobCondition",
                        lambda self, newState_, bSetOnly_=False: checks.append((newState_, bSetOnly_)))
    U._HMPKBA(task, task_xcp())
    assert checks == [(S.eFailed, True)]


def test_an_invalid_task_aborts_without_asking_anything():
    task = HookTask()
    task.invalid = True
    assert U._HMPKBA(task, wrapped_xcp()) is X.eAbortOrFailed and task.calls == []
