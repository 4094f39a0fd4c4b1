"""What a runnable answers about itself: state predicates through its owning task, the
callbacks and queues it provides, the dispatch-agent queries, identity, accessors,
names, text form and log prefix, and the public face on top of them."""

import pytest

from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsFwXUnit, _AbsRunnable

from rblkit import (AC, CS, ES, IMSG, IQUEUE, RUN, XMSG, XP, XQUEUE, AppConn, Badge, K, Rbl, T, Task, X, bound,
                    text)

PREDICATES = ["_isStarted", "_isPendingRun", "_isRunning", "_isDone", "_isCanceled", "_isFailed", "_isTerminated",
              "_isTerminating", "_isStopping", "_isCanceling", "_isAborting", "_isPendingStopRequest",
              "_isPendingCancelRequest"]

# state -> predicates that hold
TRUE_IN = {
    ES.ePendingRun: {"_isStarted", "_isPendingRun"},
    ES.eRunning: {"_isStarted", "_isRunning"},
    ES.eDone: {"_isStarted", "_isDone", "_isTerminated"},
    ES.ePendingStopRequest: {"_isStarted", "_isPendingStopRequest", "_isStopping", "_isTerminating"},
    ES.ePendingCancelRequest: {"_isStarted", "_isPendingCancelRequest", "_isStopping", "_isCanceling",
                               "_isTerminating"},
    ES.eProcessingStopped: {"_isStarted", "_isStopping", "_isTerminating"},
    ES.eFailedByXCmdReturn: {"_isStarted", "_isAborting", "_isTerminating"},
    ES.eTimerProcessingAborted: {"_isStarted", "_isAborting", "_isTerminating"},
}


@pytest.mark.parametrize("state", TRUE_IN, ids=lambda s: s.name)
def test_state_predicates_follow_the_owning_task(reports, state):
    rbl = Rbl(RUN)()
    task = bound(rbl, state)
    assert {p for p in PREDICATES if getattr(rbl, p)} == TRUE_IN[state]
    # The public face answers the same; its isTerminating is stopping or aborting.
    public = [p for p in PREDICATES if "Pending" not in p or p == "_isPendingRun"]
    assert {p for p in public if getattr(rbl, p[1:])} == TRUE_IN[state] & set(public)
    assert rbl._isOperating is (state in (ES.ePendingRun, ES.eRunning))
    task.isValid = False  # an invalid task answers false to every predicate
    assert not any(getattr(rbl, p) for p in PREDICATES)


def test_an_unbound_runnable_answers_neutral_values(reports):
    rbl = Rbl(RUN)()
    assert not any(getattr(rbl, p) for p in PREDICATES + ["_isAlive", "_isInLcCeaseMode", "_isAttachedToFW"])
    assert (rbl.jobEmblem, rbl.taskError, rbl._taskUID, rbl._agentTaskID, rbl._dTask, rbl._taskConfig) == (None,) * 6
    assert rbl._isOperating and rbl.isDetachedFromFW and not rbl.isAttachedToFW
    assert (rbl._GetTaskXPhase(), rbl._GetTaskApiContext(), rbl._xrNumber) == (XP.eNA, AC.eDontCare, 0)
    assert (rbl._lcDynamicTLB, rbl._lcCeaseTLB, rbl._dtaskName) == (None, None, None)
    rbl._RblSetTaskXPhase(XP.eRblRun)
    rbl._RblSetTaskAContext(AC.eRun)
    rbl._IncEuRNumber()
    assert (rbl._GetTaskXPhase(), rbl._GetTaskApiContext(), rbl._xrNumber) == (XP.eNA, AC.eDontCare, 0)
    assert rbl._HandleXcp(ValueError()) is X.eStopOrNOK and not rbl._CheckNotifyLcFailure()


def test_accessors_forward_to_the_owning_task_and_the_connection(reports):
    conn = AppConn()
    rbl = Rbl(RUN)(K.eXTaskRbl, conn)
    task = bound(rbl)
    assert (rbl._utConn, rbl._utAgent, rbl._taskConfig) == (conn, conn._utAgent, "config")
    rbl._RblSetTaskXPhase(XP.eXTaskRun)
    rbl._RblSetTaskAContext(AC.eProcExtQueue)
    rbl._IncEuRNumber()
    assert (rbl._GetTaskXPhase(), rbl._GetTaskApiContext(), rbl._xrNumber, rbl.xrNumber) == \
        (XP.eXTaskRun, AC.eProcExtQueue, 1, 1)
    assert conn.names() == ["_IncEuRNumber"]
    assert (rbl.jobEmblem, rbl.taskError, rbl._taskUID, rbl._agentName) == \
        (task.jobEmblem, task.taskError, 5001, rbl._runnableName)
    assert rbl._isAttachedToFW and rbl._isXTaskAgent and not rbl._isFwAgent


# callbacks -> provided queues (internal, custom internal, auto internal, external, custom ext, auto ext)
QUEUES = {
    "internal messages": ((RUN, IMSG), (True, False, True, False, False, False)),
    "own internal queue": ((RUN, IQUEUE), (True, True, False, False, False, False)),
    "external messages": ((XMSG,), (False, False, False, True, False, True)),
    "own external queue": ((XQUEUE,), (False, False, False, True, True, False)),
}


@pytest.mark.parametrize("callbacks,answers", QUEUES.values(), ids=QUEUES.keys())
def test_queue_capabilities(reports, callbacks, answers):
    rbl = Rbl(*callbacks)()
    assert (rbl._isProvidingInternalQueue, rbl._isProvidingCustomManagedInternalQueue,
            rbl._isProvidingAutoManagedInternalQueue, rbl._isProvidingExternalQueue,
            rbl._isProvidingCustomManagedExternalQueue, rbl._isProvidingAutoManagedExternalQueue) == answers
    assert not rbl._isSelfManagingInternalQueue and not rbl._isSelfManagingExternalQueue
    rbl.CleanUp()
    assert not any((rbl._isProvidingInternalQueue, rbl._isProvidingExternalQueue, rbl._isProvidingRunExecutable))


def test_a_subclass_answers_self_management_itself(reports):
    rbl = Rbl(RUN, _isSelfManagingInternalQueue=True)()
    assert rbl._isSelfManagingInternalQueue


def test_identity_equality_and_hash(reports):
    cls = Rbl(RUN)
    a, b = cls(), cls()
    assert a == a and not a == b and a != b and not a == None  # noqa: E711
    assert a.__eq__(None) is False and len({a, b, a}) == 2 and {a: 1}[a] == 1


def test_is_a_dispatch_agent_and_an_execution_unit():
    from _raz.fwssys.fwmsg.disp.relayenvoyface import _IDispAgent
    from _raz.fwssys.fwerrh.faultcatcher import _FaultCatcher
    assert _AbsRunnable.__bases__ == (_IDispAgent, _FaultCatcher, _AbsFwXUnit)
    assert _AbsRunnable._RunnableExecutionPlan.__qualname__ == "_AbsRunnable._RunnableExecutionPlan"
    assert _AbsRunnable.GetMCApiMNL() is None and _AbsRunnable._GetMCApiMNL() is None


def test_startability_and_last_abort(reports):
    rbl = Rbl(RUN)()
    assert not rbl._isStartable and not rbl._hpKA
    task = bound(rbl, ES.eInitialized)
    assert rbl._isStartable
    task.state = ES.eRunning
    assert not rbl._isStartable
    task.state, task.isValid = ES.eInitialized, False
    assert not rbl._isStartable
    rbl._AbsRunnable__ag._SetGetReturnedExecCmd(None)
    assert rbl._hpKA
    rbl._AbsRunnable__ag._SetGetReturnedExecCmd(True)
    assert not rbl._hpKA


FIELDS = ["a", "s", "xq", "iq", "md", "ag", "t", "utc", "rn", "tp", "xp", "xtors", "xc", "cbr", "ft"]


def test_fields_are_read_only_views_that_follow_binding_and_clean_up(reports):
    conn = AppConn()
    rbl = Rbl(XMSG)(K.eXTaskRbl, conn)
    field = {n: (lambda n=n: getattr(rbl, "_AbsRunnable__" + n)) for n in FIELDS}
    assert (field["t"](), field["md"](), field["xc"](), field["utc"]()) == (K.eXTaskRbl, rbl._GetDataMutex(),
                                                                            rbl._xcard, conn)
    assert [n for n in FIELDS if field[n]() is None] == ["a", "s", "xq", "iq", "rn", "tp", "cbr", "ft"]
    task = bound(rbl)
    assert (field["ft"](), field["tp"](), field["xq"]()) == (task, task._daprofile, rbl._xqueue)
    assert field["xq"]() is not None and field["cbr"]() is not None and field["iq"]() is None
    assert field["rn"]() == rbl._runnableName
    with pytest.raises(AttributeError):
        rbl._AbsRunnable__ft = None
    rbl.CleanUp()
    assert all(field[n]() is None for n in FIELDS)


def test_runnable_name_follows_the_binding(reports):
    rbl = Rbl(RUN)()
    assert rbl._runnableName == type(rbl).__name__ and rbl._PcClientName() == rbl._runnableName
    from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile
    profile = _CoreJobProfile(rbl, taskName_="Named")
    assert rbl._runnableName == text("eMisc_TNPrefix_Runnable") + "Named"
    assert rbl._xcard.uniqueName == rbl._runnableName
    task = Task(profile, badge=Badge(name="Bound"))
    rbl._RblSetTask(task)
    assert rbl._runnableName == text("eMisc_TNPrefix_Runnable") + "Bound"
    rbl.CleanUp()
    assert rbl._runnableName == type(rbl).__name__


def test_text_form_and_log_prefix(reports):
    rbl = Rbl(RUN)()
    cls = type(rbl).__name__
    assert str(rbl) == rbl.ToString() == rbl._ToString() == cls
    from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile
    profile = _CoreJobProfile(rbl, taskName_="Named")
    assert str(rbl) == text("eMisc_TNPrefix_Runnable") + "Named"
    badge = Badge()
    task = Task(profile, badge=badge)
    rbl._RblSetTask(task)
    assert rbl._ToString(bCompact_=False) == text("eMisc_TNPrefix_Runnable") + "Job#5001"
    assert str(rbl) == rbl.ToString() and badge.compact == [False, True, True]
    prefix = rbl._logPrefixCtr
    assert prefix == text("eMisc_LogPrefix_Runnable") + text("eMisc_Shared_FmtStr_010", rbl._runnableName) + \
        text("eMisc_LogPrefix_ExecCounter", 0)
    task.xrNumber = 7
    assert rbl._logPrefixCtr.endswith(text("eMisc_LogPrefix_ExecCounter", 7))
    rbl.CleanUp()
    assert str(rbl) == cls


def test_cease_mode_ends_operating(reports):
    rbl = Rbl(RUN)()
    task = bound(rbl)
    rbl._CreateCeaseTLB()
    assert task.ceaseTLBState is CS.eRFTPrepareCeasing
    assert rbl._isInLcCeaseMode and not rbl._isOperating and rbl._isRunning
    assert rbl._AbsRunnable__lcCeaseState is CS.eRFTPrepareCeasing


def test_public_face_forwards_requests(reports):
    rbl = Rbl(RUN)()
    seen = []

    class Spy(type(rbl)):
        def _Start(self, *args, **kwargs):
            seen.append(("start", args, kwargs))
            return "started"

        def _Stop(self, bCancel_=False, bCleanupDriver_=True):
            seen.append(("stop", bCancel_, bCleanupDriver_))

        def _Join(self, timeout_=None):
            seen.append(("join", timeout_))

        @property
        def _isAttachedToFW(self):
            return None

    spy = Spy()
    assert spy.Start(1, key=2) == "started" and spy.isDetachedFromFW is True
    assert spy.Stop() is None and spy.Cancel() is None and spy.Join() is None and spy.Join(5) is None
    spy.Join(timeout_=5)
    assert seen == [("start", (1,), {"key": 2}), ("stop", False, True), ("stop", True, True), ("join", None),
                    ("join", 5), ("join", 5)]
    assert T.eRFTRunExecutable  # the tag enumeration of the guide
