"""The framework task's entry points, self check, proxy binding, state change and the
hand-over of escaped exceptions, with a Python task whose hooks record their calls."""

import pytest

import qyrbelrte  # noqa: F401
from corejob_support import SCR, S, HostThread, Proxy, Task
from standins import StateNotingConn
from wording import text

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskApiContextID, _ETaskType, _ETaskXPhaseID
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID
from _raz.fwssys.fwerrh.qyrfault import _QyrBaseException

X = _EExecutionCmdID


@pytest.mark.parametrize("call,expected", [
    (lambda t: t.StartTask("sem", "check", "cur"), ("_StartTask", "sem", "check", "cur")),
    (lambda t: t.StartTask(), ("_StartTask", None, None, None)),
    (lambda t: t.StopTask(True, "sem", "check", "cur"), ("_StopTask", True, "sem", "check", "cur")),
    (lambda t: t.StopTask(), ("_StopTask", False, None, None, None)),
    (lambda t: t.JoinTask(2.5, "check", "cur"), ("_JoinTask", 2.5, "check", "cur")),
    (lambda t: t.JoinTask(tskOpPCheck_="check"), ("_JoinTask", None, "check", None)),
])
def test_the_entry_points_forward_their_arguments_in_order(call, expected):
    task = Task()
    answer = call(task)
    assert task.calls == [expected]
    assert answer == {"_StartTask": "started", "_StopTask": "stopped", "_JoinTask": "joined"}[expected[0]]


def test_the_component_id_comes_from_the_hook_also_for_an_invalid_task():
    task = Task()
    task.dm = None
    assert task.GetLcCompID() is _ELcCompID.eMiscComp


def test_the_proxy_is_propagated_on_every_call_that_leaves_one_bound(reports):
    task = Task()
    task._PcSetVitalBroker(None)
    assert task.calls == [] and not task._PcIsVitalBrokerSet()
    first, second = Proxy(), Proxy()
    task._PcSetVitalBroker(first)
    task._PcSetVitalBroker(second)         # changes nothing, still propagated
    task._PcSetVitalBroker(None)           # not forced: the proxy stays
    assert task.calls == [("_PropagateVitalBroker", None)] * 3 and task._PcIsVitalBrokerSet()
    task._PcSetVitalBroker(None, bForceUnset_=True)
    assert len(task.calls) == 3 and not task._PcIsVitalBrokerSet()
    assert reports.codes() == []


def test_a_wrong_proxy_is_reported_and_not_propagated(reports):
    task = Task()
    task._PcSetVitalBroker(object())
    assert task.calls == [] and reports.codes() == ["VFE_00381"]


def test_the_self_check_on_another_thread_keeps_the_stored_result():
    task = Task()
    task._PcSetVitalBroker(Proxy())
    task.run(S.eRunning)
    # The task's host thread is not set: every thread is another thread.
    assert task._SelfCheckTask() is SCR.eScrNA and task.SelfCheckTask() is SCR.eScrNA
    assert task.selfChecks == [] and task._selfCheckResult is SCR.eScrNA


def test_without_proxy_the_self_check_stops_and_stays_stopped():
    task = Task()
    assert task._SelfCheckTask() is SCR.eScrStop
    assert task._selfCheckResult is SCR.eScrStop
    task._PcSetVitalBroker(Proxy())
    assert task._SelfCheckTask() is SCR.eScrStop
    assert task.selfChecks == []


def test_the_task_check_runs_only_on_the_own_started_thread():
    host = HostThread()
    try:
        task = Task(hostThread=host.thread)
        task._PcSetVitalBroker(Proxy())
        # Own thread, not started yet: not asked.
        assert host.call(task._SelfCheckTask) is SCR.eScrNA and task.selfChecks == []
        task.run(S.ePendingRun)
        assert task._SelfCheckTask() is SCR.eScrNA and task.selfChecks == []   # not the own thread
        assert host.call(task._SelfCheckTask) is SCR.eScrOK
        assert task.selfChecks == [host.thread] and task._selfCheckResult is SCR.eScrOK
        task.selfCheckAnswer = SCR.eScrAbort
        assert host.call(task._SelfCheckTask) is SCR.eScrAbort
        task.selfCheckAnswer = SCR.eScrOK
        # A failure is sticky: neither the task's check nor any thread changes it again.
        assert host.call(task._SelfCheckTask) is SCR.eScrAbort and task._SelfCheckTask() is SCR.eScrAbort
        assert len(task.selfChecks) == 2
    finally:
        host.end()


def test_the_self_check_result_survives_the_clean_up():
    task = Task()
    task._SelfCheckTask()
    task.CleanUp()
    assert task._selfCheckResult is SCR.eScrStop


class Tracing(Task):
    """Records the state hook's callbacks into the task."""

    def _CheckNotifyLcFailure(self):
        self.calls.append(("_CheckNotifyLcFailure", self.dJobConditionID))
        return super()._CheckNotifyLcFailure()


def test_the_raw_state_change_answers_the_state_in_force():
    task = Task()
    assert task._SetGetJobCondition(S.eRunning) is S.eRunning
    assert task._SetGetJobCondition(S.eRunning) is S.eRunning
    assert task.isRunning and task.dJobConditionID is S.eRunning


@pytest.mark.parametrize("conn,setOnly,notified", [(True, False, True), (True, True, False), (False, False, False)])
def test_the_checked_state_change_lets_the_failure_check_run_first(conn, setOnly, notified, reports):
    task = Tracing()
    connection = StateNotingConn()
    task._utConn = connection if conn else None
    task.run(S.eRunning)
    assert task._CheckSetJobCondition(S.eFailedByXCmdReturn, setOnly) is S.eFailedByXCmdReturn
    expected = [("_CheckNotifyLcFailure", S.eRunning)] if notified else []
    assert [c for c in task.calls if c[0] == "_CheckNotifyLcFailure"] == expected
    assert connection.updates == ([S.eFailedByXCmdReturn] if conn else [])
    assert reports.codes() == []


@pytest.mark.parametrize("taskType,code", [(_ETaskType.eCoreWorker, "VFE_00220"), (_ETaskType.eCoreJob, "VFE_00202")])
def test_a_refused_state_change_is_reported(taskType, code, reports):
    task = Task(taskType=taskType)
    task.run(S.eProcessingAborted)
    # A stop request to a task that is past its stop requests is refused by the state record.
    assert task._CheckSetJobCondition(S.ePendingStopRequest) is S.eProcessingAborted
    assert reports.codes() == [code]
    assert task._CheckSetJobCondition(S.eProcessingAborted) is S.eProcessingAborted
    assert reports.codes() == [code]


def test_the_failure_notification_hands_a_fatal_log_over_once():
    task = Task()
    proxy = Proxy()
    task._PcSetVitalBroker(proxy)
    task.run(S.eRunning)
    assert task._CheckNotifyLcFailure() is False      # nothing to report while running
    task.run(S.eProcessingAborted)
    assert task._CheckNotifyLcFailure() is True
    [(comp, clone, atask)] = proxy.failures
    assert comp is _ELcCompID.eMiscComp and atask is task and clone.isFatalError
    assert task._CheckNotifyLcFailure() is False      # the component has its failure already


@pytest.mark.parametrize("caught,procErrors,state,answer", [
    (True, None, S.eRunning, X.eContinueOrOK),
    (False, X.eContinueOrOK, S.eRunning, X.eContinueOrOK),
    (False, X.eStopOrNOK, S.eProcessingStopped, X.eStopOrNOK),
    (False, X.eAbortOrFailed, S.eProcessingAborted, X.eAbortOrFailed),
])
def test_an_escaped_exception_becomes_the_command_of_the_state(caught, procErrors, state, answer):
    class Handler(Task):
        def _ProcErrors(self, bCheckForFEOnly_=False):
            self.calls.append("_ProcErrors")
            return procErrors

    task = Handler()
    task.run(S.eRunning)
    assert task._HandleXcp(ValueError("x"), caught) is answer
    assert task.dJobConditionID is state and task._tskXPhase is _ETaskXPhaseID.eFwHandling
    assert task.calls == ([] if caught else ["_ProcErrors"])


def test_a_wrapped_host_exception_aborts_the_task(reports):
    task = Task()
    task.run(S.eRunning)
    try:
        raise ValueError("boom")
    except ValueError as xcp:
        wrapped = _QyrBaseException(xcp)
    assert task._HandleXcp(wrapped) is X.eAbortOrFailed
    assert task.dJobConditionID is S.eProcessingAborted
    assert "FE_00018" in reports.codes()


@pytest.mark.parametrize("taskType,code,word", [
    (_ETaskType.eCoreWorker, "FE_00022", "thread"),
    (_ETaskType.eCoreJob, "FE_00924", None),
    (_ETaskType.eXTaskThread, "FE_00023", "task"),
    (_ETaskType.eXTaskTask, "FE_00923", "task"),
])
def test_a_failed_task_without_fatal_error_gets_one_made_by_its_kind(taskType, code, word, reports):
    task = Task(taskType=taskType)
    task._PcSetVitalBroker(Proxy())
    task.run(S.eFailed)
    assert task._CheckNotifyLcFailure() is True
    [(source, func, made, msg)] = [r for r in reports.all() if r[1].startswith("_CreateLogFatalEC")]
    assert (func, made) == ("_CreateLogFatalEC", code) and msg.startswith("t1")
    assert word is None or f"The {word} has failed." in msg


def test_an_abort_answer_names_the_api_context_of_the_failure(reports):
    class Aborted(Task):
        _hpKA = True

    task = Aborted()
    task._PcSetVitalBroker(Proxy())
    task._SetTaskApiContext(_ETaskApiContextID.eSetup)
    task.run(S.eProcessingAborted)
    assert task._CheckNotifyLcFailure() is True
    [(_, func, _, msg)] = [r for r in reports.all() if r[1].startswith("_CreateLogFatalEC")]
    assert func == "_CreateLogFatalEC(abort)" and msg == text("eLogMsg_Shared_TID_002", "t1", "setup")
