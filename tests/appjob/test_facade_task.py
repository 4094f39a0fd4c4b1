"""The task facade and the main-task facade: the default phase callbacks, what the
constructors hand to the task's agent, every forwarder against a recording agent, and the
answers of a facade whose task did not attach."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _rfwg import gatejobs
from _rfwg.gatejobs import _XMainTask, _XTask, _XTaskConfig
from qyrbelrte.api import EExecutionCmdID as X, EXmsgPredefinedID

DC = EXmsgPredefinedID.DontCare
ANSWER = object()
QUERIES = ("isAttachedToFW", "isDetachedFromFW", "isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled",
           "isFailed", "isTerminated", "isTerminating", "isStopping", "isCanceling", "isAborting", "isSyncTask",
           "isFirstRunPhaseIteration", "taskUID", "taskName", "aliasName", "taskCompoundUID",
           "currentRunPhaseIterationNo", "isErrorFree", "isFatalErrorFree", "currentError", "isMainTask", "taskConfig")


class RecordingEnvoy:
    """A task agent that records how it was made and every member used, as (name, args,
    kwargs) (a query as (name,)), and answers ANSWER."""

    def __init__(self, xti_, xtCfg_):
        self.made = (xti_, xtCfg_)
        self.calls = []

    def __getattr__(self, name):
        if name in QUERIES:
            self.calls.append((name,))
            return ANSWER

        def member(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return ANSWER
        return member


@pytest.fixture
def recording(monkeypatch):
    monkeypatch.setattr(gatejobs, "_AppJobEnvoy", RecordingEnvoy)


def envoy(task):
    return task._XTask__a


DEFAULTS = [
    ("SetUpXTask", (1, 2), {"k": 3}, "Default impl of the setup phase, nothig to do, continue with run phase.",
     X.CONTINUE),
    ("RunXTask", (), {}, "Default impl of the run phase, nothig to do, continue with teardown phase (if configured).",
     X.STOP),
    ("TearDownXTask", (), {}, "Default impl of the tear down phase, nothig to do.", X.STOP),
    ("ProcessExternalMessage", ("msg",), {},
     "Default impl of the callback for processing of external messages, nothig to do.", X.STOP),
]


@pytest.mark.parametrize("name, args, kwargs, text, answer", DEFAULTS, ids=[d[0] for d in DEFAULTS])
def test_default_callbacks_warn_at_each_call(recording, reports, name, args, kwargs, text, answer):
    task = _XTask()
    callback = getattr(task, name)
    assert callback.__qualname__ == "_XTask." + name  # how the user task knows a default
    reports.clear()
    assert callback(*args, **kwargs) is answer and callback(*args, **kwargs) is answer
    assert reports.all() == [("journalface", "_LogWarning", 0, text)] * 2
    if name in ("TearDownXTask", "ProcessExternalMessage"):
        with pytest.raises(TypeError):
            callback(*args, 1)


def test_the_facade_hands_itself_and_its_configuration_to_its_agent(recording):
    a, b = _XTask(), _XTask()
    assert envoy(a).made[0] is a and type(envoy(a).made[1]) is _XTaskConfig
    assert envoy(a).made[1] is not envoy(b).made[1]
    cfg = _XTaskConfig()
    assert envoy(_XTask(cfg)).made[1] is cfg and envoy(_XTask(taskConfig_=cfg)).made[1] is cfg
    assert envoy(_XTask(42)).made[1] == 42
    assert "_XTask__a" in vars(a)  # not a slot: a slotted base may join the facade


def _invalid():
    cfg = _XTaskConfig()
    cfg.runPhaseFrequencyMS = -1
    return cfg


def _unmarked():
    return _JobSettingsAddon(xtCfg_=_XTaskConfig())


@pytest.mark.parametrize("given, new, sync, period", [
    (None, True, True, 0),
    (_XTaskConfig._CreateAsyncTaskProfile, True, False, 100),
    (_unmarked, False, False, 100),
    (_invalid, False, None, None),
], ids=["none", "facade", "extension", "invalid"])
def test_main_task_configuration(recording, reports, given, new, sync, period):
    cfg = given() if given else None
    used = envoy(_XMainTask(cfg)).made[1]
    if sync is None:
        assert used is cfg and not cfg.isMainTask
        return
    assert (used is not cfg) is new and isinstance(used, _JobSettingsAddon)
    assert used.isMainTask and used.isSyncTask is sync and used.runPhaseFrequencyMS == period
    if new and cfg is not None:
        assert not cfg.isMainTask  # the caller's facade is left alone


def _ans(name, args=(), kwargs=None):
    return (name, args, kwargs or {})


FORWARDERS = [
    (lambda t: t.Start(1, 2, k=3), _ans("Start", (1, 2), {"k": 3}), ANSWER),
    (lambda t: t.Stop(), _ans("Stop"), ANSWER),
    (lambda t: t.Cancel(), _ans("Cancel"), ANSWER),
    (lambda t: t.Join(), _ans("Join", (None,)), ANSWER),
    (lambda t: t.Join(maxWaitTime_=5), _ans("Join", (5,)), ANSWER),
    (lambda t: t.DetachFromFW(), _ans("DetachFromFW"), None),
    (lambda t: t.GetTaskOwnedData(), _ans("GetTaskOwnedData", (), {"bDeserialize_": True}), ANSWER),
    (lambda t: t.SetTaskOwnedData("d"), _ans("SetTaskOwnedData", ("d",), {"bSerialize_": False}), None),
    (lambda t: t.SendMessage(7), _ans("SendMessage", (7,), dict(msgLabelID_=DC, msgClusterID_=DC, msgPayload_=None)),
     ANSWER),
    (lambda t: t.BroadcastMessage(3, msgPayload_="p"),
     _ans("BroadcastMessage", (3,), dict(msgClusterID_=DC, msgPayload_="p")), ANSWER),
    (lambda t: t.TriggerExternalQueueProcessing(), _ans("TriggerExternalQueueProcessing"), ANSWER),
    (lambda t: t.ClearCurrentError(), _ans("ClearCurrentError"), ANSWER),
    (lambda t: t.SetError("m"), _ans("SetError", ("m",)), None),
    (lambda t: t.SetErrorEC("m", 5), _ans("SetErrorEC", ("m", 5)), None),
    (lambda t: t.SetFatalError("m"), _ans("SetFatalError", ("m",)), None),
    (lambda t: t.SetFatalErrorEC(errorMsg_="m", errorCode_=5), _ans("SetFatalErrorEC", ("m", 5)), None),
    (lambda t: t.SelfCheck(), _ans("SelfCheck"), ANSWER),
    (lambda t: t.SelfCheckSleep(), _ans("SelfCheckSleep", (None,)), ANSWER),
    (lambda t: t.ToString(), _ans("ToString"), ANSWER),
] + [(lambda t, q=q: getattr(t, q), (q,), ANSWER) for q in QUERIES]


@pytest.mark.parametrize("use, call, answer", FORWARDERS)
def test_forwarders(recording, use, call, answer):
    task = _XTask()
    assert use(task) is answer
    assert envoy(task).calls == [call]


@pytest.mark.parametrize("use", [lambda t: t.SetErrorEC("m"), lambda t: t.SendMessage(),
                                 lambda t: t.Join(1, 2), lambda t: t.Stop(bCancel_=True)])
def test_a_bad_call_reaches_no_agent(recording, use):
    task = _XTask()
    with pytest.raises(TypeError):
        use(task)
    assert envoy(task).calls == []


def test_a_facade_whose_constructor_did_not_run_has_no_agent():
    class NoInit(_XTask):
        def __init__(self):
            pass

    with pytest.raises(AttributeError):
        NoInit().Stop()


OTHER = object()


class OtherAgent:
    isDetachedFromFW = OTHER

    def Stop(self):
        return OTHER


def _read_agent_by_getattribute(cls):
    def lookup(self, name):
        if name == "_XTask__a":
            return OtherAgent()
        return object.__getattribute__(self, name)
    cls.__getattribute__ = lookup


AGENT_PATCHES = {
    "property in place of the agent": lambda cls: setattr(cls, "_XTask__a", property(lambda self: OtherAgent())),
    "class attribute in place of the agent": lambda cls: setattr(cls, "_XTask__a", OtherAgent()),
    "own attribute access": _read_agent_by_getattribute,
}


@pytest.mark.parametrize("use", [lambda t: t.isDetachedFromFW, lambda t: t.Stop()], ids=["query", "operation"])
@pytest.mark.parametrize("patch", AGENT_PATCHES, ids=AGENT_PATCHES.keys())
def test_an_agent_reached_another_way_after_use_is_asked(recording, patch, use):
    """A task class that gives the agent's name another meaning once its tasks were used: the
    facade reads the agent the way the class now says."""
    cls = type("Task", (_XTask,), {})
    task = _XTask(), cls()
    assert [use(t) for t in task] == [ANSWER, ANSWER]
    AGENT_PATCHES[patch](cls)
    dict_meaning = patch == "class attribute in place of the agent"
    assert [use(t) for t in task] == [ANSWER, ANSWER if dict_meaning else OTHER]
    del vars(task[1])["_XTask__a"]
    assert [use(t) for t in task] == [ANSWER, OTHER]


INVALID = dict(isAttachedToFW=False, isDetachedFromFW=True, isStarted=False, isPendingRun=False, isRunning=False,
               isDone=False, isCanceled=False, isFailed=False, isTerminated=False, isTerminating=False,
               isStopping=False, isCanceling=False, isAborting=False, isSyncTask=False,
               isFirstRunPhaseIteration=False, taskUID=None, taskName=None, aliasName=None, taskCompoundUID=None,
               currentRunPhaseIterationNo=-1, isErrorFree=False, isFatalErrorFree=False, currentError=None,
               isMainTask=False, taskConfig=None)
INVALID_OPS = [(lambda t: t.Start(1), False), (lambda t: t.Stop(), False), (lambda t: t.Cancel(), False),
               (lambda t: t.Join(), False), (lambda t: t.DetachFromFW(), None), (lambda t: t.GetTaskOwnedData(), None),
               (lambda t: t.SetTaskOwnedData(1), None), (lambda t: t.SendMessage(1), 0),
               (lambda t: t.BroadcastMessage(1), 0), (lambda t: t.TriggerExternalQueueProcessing(), -1),
               (lambda t: t.ClearCurrentError(), False), (lambda t: t.SetError("m"), None),
               (lambda t: t.SetErrorEC("m", 1), None), (lambda t: t.SetFatalError("m"), None),
               (lambda t: t.SetFatalErrorEC("m", 1), None), (lambda t: t.SelfCheck(), False),
               (lambda t: t.SelfCheckSleep(), False), (lambda t: t.ToString(), "")]


def test_a_task_that_did_not_attach_answers_fixed_values(reports):
    task = _XTask(42)  # no configuration: refused by the user task
    assert [c for c in reports.codes() if c] == ["UE_00165"]
    reports.clear()
    assert {q: getattr(task, q) for q in INVALID} == INVALID
    assert [use(task) for use, _ in INVALID_OPS] == [a for _, a in INVALID_OPS]
    assert reports.all() == []
    assert envoy(task)._xUnit is None and envoy(task)._xtInst is None and str(envoy(task)) == ""


@pytest.mark.parametrize("made", ["facade", "agent"])
@pytest.mark.parametrize("iface", ["_IUTAgent", "_IXTask", "ITask"])
def test_a_constructor_replaced_along_the_interfaces_is_run(monkeypatch, made, iface):
    """The facade's and the agent's constructions run the interfaces' constructors in line: one
    replaced on its class is called once, with the object, and the rest of the line still runs."""
    from _raz.fwssys.assys.ifs import jobweaveface
    from _raz.fwssys.fwmt.api import appjobenvoy
    import qyrbelrte.api as api
    cls = api.ITask if iface == "ITask" else getattr(jobweaveface, iface)
    own, calls = cls.__dict__["__init__"], []

    def init(self):
        calls.append(type(self).__name__)
        own(self)
    monkeypatch.setattr(cls, "__init__", init)
    if made == "facade":
        monkeypatch.setattr(gatejobs, "_AppJobEnvoy", RecordingEnvoy)
        obj = _XTask()
        expected = [] if iface == "_IUTAgent" else ["_XTask"]
        assert isinstance(envoy(obj), RecordingEnvoy)
    else:
        class UserTask:
            def __init__(self, uta_, xtCfg_):
                self.made = uta_

            _isAttachedToFW = False
        monkeypatch.setattr(appjobenvoy, "_AppJob", UserTask)
        obj = appjobenvoy._AppJobEnvoy(None, None)
        expected = ["_AppJobEnvoy"]
        assert obj.isAttachedToFW is False
    assert calls == expected


@pytest.mark.parametrize("how", ["constructor replaced", "subclass with its own", "subclass without"])
def test_the_facade_makes_its_agent_as_the_class_in_the_module_makes_it(monkeypatch, how):
    from _raz.fwssys.fwmt.api import appjobenvoy
    from _raz.fwssys.fwmt.api.appjobenvoy import _AppJobEnvoy

    class UserTask:
        def __init__(self, uta_, xtCfg_):
            pass

        _isAttachedToFW = False
    monkeypatch.setattr(appjobenvoy, "_AppJob", UserTask)
    own, made = _AppJobEnvoy.__dict__["__init__"], []

    def init(self, xti_, xtCfg_):
        made.append((xti_, xtCfg_))
        own(self, xti_, xtCfg_)
    cls = _AppJobEnvoy
    if how == "constructor replaced":
        monkeypatch.setattr(_AppJobEnvoy, "__init__", init)
    else:
        cls = type("Envoy", (_AppJobEnvoy,), {"__init__": init} if how == "subclass with its own" else {})
        monkeypatch.setattr(gatejobs, "_AppJobEnvoy", cls)
    cfg = _XTaskConfig()
    task = _XTask(cfg)
    assert type(envoy(task)) is cls and envoy(task).isAttachedToFW is False
    assert made == ([] if how == "subclass without" else [(task, cfg)])
