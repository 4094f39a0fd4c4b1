"""The interface classes: the answers of a bare object and of a subclass that overrides
nothing, the defaults an override receives when it is reached through the interface, the
setters that ignore their value, and the host's argument check."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.assys.ifs.coregatelinkface import _ICoreGateLink
from _raz.fwssys.assys.ifs.corejobface import _ICoreJob
from _raz.fwssys.assys.ifs.forkweaveface import _ICoreForkRoster, _IForkEnvoy, _IXProcConn
from _raz.fwssys.assys.ifs.jobrosterface import _ITMgrImpl
from _raz.fwssys.assys.ifs.jobweaveface import (_IAppJob, _ITaskConfig, _ITTMgr, _IUTAgent, _IUTaskConn, _IXTask,
                                                 _IXUnit)
from _raz.fwssys.fwmsg.msg.coreletterface import _ICoreLetter
from qyrbelrte.api import EXmsgPredefinedID, ITask

DC = EXmsgPredefinedID.DontCare

# Each interface: how an object is made (the class given), its read properties, the
# writable ones, and its operations with the arguments of a minimal call.
XUNIT_PROPS = ["_isAttachedToFW", "_isStarted", "_isPendingRun", "_isRunning", "_isDone", "_isCanceled", "_isFailed",
               "_isStopping", "_isCanceling", "_isAborting", "_isTerminated", "_isTerminating", "_taskUID",
               "_taskName", "_taskConfig"]
XUNIT_OPS = {"_Start": (1, 2), "_Stop": (), "_Join": (), "_SelfCheck": (), "_ToString": (True,)}
XTASK_OPS = {"SendMessage": (7,), "BroadcastMessage": (3,), "TriggerExternalQueueProcessing": (),
             "SelfCheckSleep": ()}
CONFIG_RW = ["isPrivilegedTask", "isSyncTask", "aliasName", "isSetupPhaseEnabled", "isTeardownPhaseEnabled",
             "isExternalQueueEnabled", "isExternalQueueBlocking", "runPhaseFrequencyMS", "runPhaseMaxProcessingTimeMS"]

IFACES = {
    _ITaskConfig: (lambda c: c(),
                   ["isValid", "isFrozen", "isMainTask", "isRunPhaseEnabled", "isInternalQueueEnabled",
                    "isCyclicRunPhase", "isSingleCycleRunPhase"] + CONFIG_RW,
                   CONFIG_RW, {"ToString": (), "CloneProfile": (), "_AssignProfile": (1,)}),
    _IXUnit: (lambda c: c(), XUNIT_PROPS, [], XUNIT_OPS),
    _IAppJob: (lambda c: c(),
               XUNIT_PROPS + ["_isSyncTask", "_isErrorFree", "_isFatalErrorFree", "_taskAliasName", "_currentError",
                              "_curRunPhaseIterationNo", "_taskCompUID"], [],
               {**XUNIT_OPS, "_DetachFromFW": (), "_GetTaskOwnedData": (), "_SetTaskOwnedData": (b"d",),
                "_ClearCurrentError": (), "_SetTaskError": (False, "m"), "_TriggerQueueProcessing": (True,)}),
    _IXTask: (lambda c: c(), ["isAborting", "isMainTask", "taskConfig"], [], XTASK_OPS),
    _IUTAgent: (lambda c: c(), ["isAborting", "isMainTask", "taskConfig", "_xUnit", "_xtInst", "_rUzar"], ["_rUzar"],
                XTASK_OPS),
    _IUTaskConn: (lambda c: c(), ["_isUTConnected", "_taskUID", "_taskConfig", "_xCard", "_utAgent"], [],
                  {"_IncEuRNumber": (), "_UpdateUTD": (1,), "_PcSetVitalBroker": (1,), "_DisconnectRUzar": (),
                   "CleanUp": (), "__str__": ()}),
    _ITTMgr: (lambda c: c(), [], [],
              {"_HMDivCH": (), "_GetCurTask": (), "_GetXTasks": (), "_GetProxyInfoReplacementData": (),
               "_GetTaskErrorByTID": (1,), "_SetLcMonitorImpl": (1,), "_InjectVitalBroker": (1,),
               "_StopAllTasks": (), "_HMDivCB": (), "_AddTaskEntry": (1,), "_DetachTask": (1,)}),
    _ITMgrImpl: (lambda c: c(), ["_isTMgrAvailable"], [],
                 {"_IsCurTask": (1,), "_CreateTask": (), "_CreateThread": (), "_GetCurJobEmblem": (),
                  "_GetTask": (1,), "_GetTaskID": ("n",), "_GetJobEmblem": (1,), "_GetTaskError": (),
                  "_StartTask": (1,), "_StopTask": (1,), "_JoinTask": (1,), "_SelfCheckTask": (1,),
                  "_StartRUzar": (1,), "_StopRUzar": (1,), "_JoinRUzar": (1,)}),
    _ICoreGateLink: (lambda c: c(5), [], [],
                     {"_IsLcErrorFree": (), "_IsXTaskRunning": (1,), "_GetLcFailure": (), "_GetXTask": (),
                      "_GetCurXTask": (), "_GetCurRcTask": (), "_StopFW": (), "_JoinFW": (), "_JoinTasks": (),
                      "_JoinProcesses": (), "_TerminateProcesses": (), "_CleanUpByOwnerRequest": ()}),
    _IForkEnvoy: (lambda c: c(), ["_isAttachedToFW", "_isStarted", "_isTerminated", "_xprocessPID", "_xprocessName",
                                  "_xprocessAliasName"], [], {"_OnPTerminated": (1, 2, 3), "_DetachFromFW": ()}),
    _IXProcConn: (lambda c: c(), ["_xprocessAgent"], [], {"_ConfirmPUID": (), "_CleanUp": ()}),
    _ICoreForkRoster: (lambda c: c(), [], [], {"_AddProcess": (1, -2), "_GetXProcesses": ()}),
    _ICoreLetter: (lambda c: c(), ["isValid", "isQyrMsg", "isFwMsg", "isInternalMsg", "isBroadcastMsg", "uniqueID",
                                   "header", "payload"], [],
                   {"AttachPayload": (1,), "Clone": (), "_ToString": (1,), "_CleanUp": ()}),
}


def objects(cls):
    """A bare object of the interface and one of a subclass that overrides nothing."""
    make = IFACES[cls][0]
    return [make(cls), make(type("Empty", (cls,), {}))]


@pytest.mark.parametrize("cls", IFACES, ids=lambda c: c.__name__)
def test_a_bare_object_and_an_empty_subclass_answer_none(cls):
    _, props, _, ops = IFACES[cls]
    for obj in objects(cls):
        assert {p: getattr(obj, p) for p in props} == dict.fromkeys(props)
        assert {op: getattr(obj, op)(*args) for op, args in ops.items()} == dict.fromkeys(ops)


@pytest.mark.parametrize("cls", [c for c in IFACES if IFACES[c][2]], ids=lambda c: c.__name__)
def test_setters_take_the_value_and_ignore_it_and_the_other_properties_have_none(cls):
    _, props, writable, _ = IFACES[cls]
    for obj in objects(cls):
        for p in writable:
            setattr(obj, p, 42)
            assert getattr(obj, p) is None
    bare = objects(cls)[0]
    for p in set(props) - set(writable):
        with pytest.raises(AttributeError):
            setattr(bare, p, 1)


def test_the_text_forms_and_the_core_job_defaults():
    class Unit(_IXUnit):
        def _ToString(self, bCompact_=True):
            return f"unit {bCompact_}"

    assert _IXUnit().__str__() is None and str(Unit()) == "unit True"
    assert _IUTaskConn().__str__() is None and _ITaskConfig().__str__() is None
    job = _ICoreJob()
    assert (job._isInvalid, job._dTask, job._xrNumber, job.isAborting) == (True, job, -1, False)
    # Every operation of the framework task but the state set can be called without arguments.
    for op in ["_StartTask", "_StopTask", "_JoinTask", "_CheckSetJobCondition", "_HandleXcp", "_PropagateVitalBroker"]:
        assert getattr(job, op)() is None
    with pytest.raises(TypeError):
        job._SetGetJobCondition()


# An override reached through the interface receives every parameter by keyword, the
# interface's defaults filled in.
OVERRIDES = [
    (_IXUnit, "_Stop", (), {"bCancel_": False, "bCleanupDriver_": True}),
    (_IXUnit, "_Join", (), {"timeout_": None}),
    (_IAppJob, "_GetTaskOwnedData", (), {"bDeser_": True}),
    (_IAppJob, "_SetTaskOwnedData", ("d",), {"tskData_": "d", "bSer_": False}),
    (_IAppJob, "_SetTaskError", (False, "m"), {"bFatal_": False, "errMsg_": "m", "errCode_": None}),
    (_IXTask, "SendMessage", ("t",), {"rxTask_": "t", "msgLabelID_": DC, "msgClusterID_": DC, "msgPayload_": None}),
    (_IUTAgent, "BroadcastMessage", (3,), {"msgLabelID_": 3, "msgClusterID_": DC, "msgPayload_": None}),
    (_IXTask, "SelfCheckSleep", (), {"sleepTime_": None}),
    (_IUTaskConn, "_PcSetVitalBroker", ("p",), {"lcPxy_": "p", "bForceUnset_": False}),
    (_IUTaskConn, "_DisconnectRUzar", (), {"bDetachApiRequest_": False}),
    (_ITTMgr, "_GetXTasks", (), {"bRunningOnly_": True, "bJoinableOnly_": True, "bUID_": True, "lstUIDs_": None}),
    (_ITTMgr, "_StopAllTasks", (), {"bCleanupStoppedTasks_": True, "lstSkipTaskIDs_": None}),
    (_ITTMgr, "_HMDivCB", (), {"frcTask_": None}),
    (_ITTMgr, "_GetCurTask", (), {"bAutoEncl_": False}),
    (_ITTMgr, "_AddTaskEntry", ("t",), {"taskInst_": "t", "bRemoveAutoEnclTE_": True}),
    (_ITTMgr, "_DetachTask", ("t",), {"taskInst_": "t", "cleanup_": True}),
    (_ICoreGateLink, "_GetXTask", (), {"xtUID_": 0}),
    (_ICoreGateLink, "_GetCurXTask", (), {"bRcTask_": False}),
    (_ICoreGateLink, "_JoinTasks", (), {"tasks_": None, "timeout_": None}),
    (_ICoreForkRoster, "_GetXProcesses", (), {"lstPIDs_": None}),
    (_ITMgrImpl, "_StopTask", (5,), {"taskID_": 5, "bCancel_": False, "bRemoveTask_": True, "tskOpPCheck_": None}),
    (_ITMgrImpl, "_GetJobEmblem", (5,), {"taskID_": 5, "bDoWarn_": True}),
    (_ICoreJob, "_StartTask", (), {"semStart_": None, "tskOpPCheck_": None, "curTask_": None}),
    (_ICoreJob, "_StopTask", (), {"bCancel_": False, "semStop_": None, "tskOpPCheck_": None, "curTask_": None}),
    (_ICoreJob, "_JoinTask", (), {"timeout_": None, "tskOpPCheck_": None, "curTask_": None}),
    (_ICoreJob, "_HandleXcp", ("x",), {"xcp_": "x", "bCaughtByApiXtor_": True}),
    (_ICoreJob, "_CheckSetJobCondition", ("s",), {"newState_": "s", "bSetOnly_": False}),
    (_ICoreJob, "_SetGetJobCondition", ("s",), {"newSt_": "s"}),
    (_ICoreJob, "_PropagateVitalBroker", ("p",), {"vitalBroker_": "p"}),
]


@pytest.mark.parametrize("cls,op,args,expected", OVERRIDES, ids=[f"{c.__name__}.{o}" for c, o, _, _ in OVERRIDES])
def test_an_override_gets_the_defaults_by_keyword(cls, op, args, expected):
    sub = type("Impl", (cls,), {op: lambda self, **kw: kw})
    got = getattr(cls, op)(IFACES.get(cls, (lambda c: c(),))[0](sub), *args)
    assert got == expected
    # The defaults are the very objects the interface was made with.
    assert all(got[k] is v for k, v in expected.items() if v is DC)


def test_an_override_that_asks_the_interface_gets_the_default():
    class Task(_IXTask):
        def SendMessage(self, rxTask_, **kw):
            return ("own", super().SendMessage(rxTask_, **kw))

    assert Task().SendMessage(1) == ("own", None)
    assert _IXTask.SendMessage(Task(), 1) == ("own", None)


def test_an_open_ended_hook_passes_the_arguments_as_given():
    class Unit(_IXUnit):
        def _Start(self, *args, **kwargs):
            return args, kwargs

    assert _IXUnit._Start(Unit(), 1, key=2) == ((1,), {"key": 2})


@pytest.mark.parametrize("call", [
    lambda: _IXTask().SendMessage(),
    lambda: _IXTask().BroadcastMessage(msgClusterID_=1),
    lambda: _IXUnit()._Stop(True, True, True),
    lambda: _IXUnit()._Join(bogus_=1),
    lambda: _IXUnit()._Join(1, timeout_=2),
    lambda: _IAppJob()._SetTaskError(True),
    lambda: _ITaskConfig()._AssignProfile(),
    lambda: _ICoreForkRoster()._AddProcess(1),
    lambda: _ICoreGateLink(),
], ids=["no-receiver", "no-label", "surplus", "unknown-keyword", "twice", "no-message", "no-source", "no-puid",
        "no-pass"])
def test_the_host_refuses_wrong_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_the_chained_constructors_run_the_next_class_in_line():
    class Front(ITask):
        def __init__(self):
            self.frontInit = True

    for iface in (_IXTask, _IUTAgent):
        obj = type("Agent", (iface, Front), {})()
        assert obj.frontInit and isinstance(obj, ITask)


def test_the_classes_are_recognised_by_their_base_not_by_their_members():
    lookalike = type("Lookalike", (), {name: None for name in dir(_ITaskConfig) if not name.startswith("__")})()
    assert not isinstance(lookalike, _ITaskConfig)
    assert issubclass(_IAppJob, _IXUnit) and issubclass(_IUTAgent, _IXTask) and issubclass(_IXTask, ITask)


class _Recorded:
    """A class whose constructor records its calls and then runs the constructor of `base`."""

    @staticmethod
    def on(base):
        calls = []

        def __init__(self, *args, **kwargs):
            calls.append((args, kwargs))
            if base is not object:
                base.__init__(self)
        return type("Next", (base,), {"__init__": __init__}), calls


@pytest.mark.parametrize("iface, base", [
    (_IAppJob, _IXUnit),          # the next class derives from the interface's own base
    (_IXProcConn, object),
    (_IXTask, ITask),             # the front end's interface is next in line
    (_IUTAgent, ITask),
])
def test_interface_constructors_run_the_next_one_in_line(iface, base):
    """An interface's constructor runs the constructor of the class after it in the object's
    order of classes, once and without arguments; alone, it builds the object without one."""
    nxt, calls = _Recorded.on(base)
    obj = type("Mixed", (iface, nxt), {})()
    assert calls == [((), {})] and isinstance(obj, iface)
    assert isinstance(iface(), iface)


def test_an_implementation_listing_the_interface_last_runs_each_constructor_once():
    """As the connection does: its other base's constructor, then the interface's, whose next
    class is the root's."""
    nxt, calls = _Recorded.on(object)

    def __init__(self):
        nxt.__init__(self)
        _IXProcConn.__init__(self)
    obj = type("Impl", (nxt, _IXProcConn), {"__init__": __init__})()
    assert calls == [((), {})] and obj._xprocessAgent is None
