"""Callback-defined task agents: refused constructions, the answers of an invalid agent,
generic and plain callbacks, hidden phases, composite states, a phase kept on without a
callback, a clean-up racing the operations, the profile view and messages."""

import pytest

from threadkit import Worker

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmsg.apiimpl.letterpostcore import _LetterPostCore
from _raz.fwssys.fwmt.api.hookjobenvoy import _RCMTAgent, _RCTAgent, _RCTaskProfile
from qyrbelrte.api import EExecutionCmdID as X, EXmsgPredefinedID, IRCCommTask, IRCTask

pytestmark = pytest.mark.timeout(60)
DC = EXmsgPredefinedID.DontCare
PROFILE = ("isMainTask", "isPrivilegedTask", "isSyncTask", "aliasName", "isRunPhaseEnabled", "isSetupPhaseEnabled",
           "isTeardownPhaseEnabled", "isInternalQueueEnabled", "isExternalQueueEnabled", "isExternalQueueBlocking",
           "isCyclicRunPhase", "isSingleCycleRunPhase", "runPhaseFrequencyMS", "runPhaseMaxProcessingTimeMS")


class Task(IRCTask):
    pass


class CommTask(IRCCommTask):
    def __init__(self, uid=None):
        self.uid = uid

    @property
    def taskUID(self):
        return self.uid


class Calls:
    """A callback that records its arguments and answers `answer`."""

    def __init__(self, answer=X.STOP):
        self.answer, self.seen = answer, []

    def __call__(self, *args, **kwargs):
        self.seen.append((args, kwargs))
        return self.answer


def codes(reports):
    return [c for c in reports.codes() if c]


@pytest.mark.parametrize("cls, msg, inst, code", [
    (_RCTAgent, True, Task(), "VFE_00932"), (_RCMTAgent, True, Task(), "VFE_00937"),
    (_RCTAgent, False, "no task", "VFE_00933"), (_RCMTAgent, False, object(), "VFE_00938"),
])
def test_a_wrong_callback_task_object_is_refused(reports, cls, msg, inst, code):
    agent = cls(None, inst, cbRun_=Calls(), cbProcExtMsg_=Calls(), bMsgTask_=msg)
    assert codes(reports) == [code] and agent._RCTAgentBase__isInvalid and str(agent) == ""


def test_a_synchronous_task_with_a_blocking_queue_is_refused(reports):
    agent = _RCTAgent(None, Task(), cbRun_=Calls(), bSTask_=True, bBlockingExtQ_=True)
    assert codes(reports) == ["UE_00232"] and str(agent) == ""
    assert "synchronous task cannot have a blocking" in reports.all()[0][3]


def test_messaging_disabled_refuses_a_messaging_task_without_type_check(messaging_off, reports):
    agent = _RCTAgent(None, "no task", cbProcExtMsg_=Calls(), bMsgTask_=True)
    assert agent._RCTAgentBase__isInvalid and not any(c.startswith("VFE") for c in codes(reports))
    assert agent._RcSendMsg(1) == 0 and agent._RcBroadcastMsg(1) == 0 and agent._RcTriggerExtQProc() == -1


INVALID = {
    "_RcSetUpTask": X.STOP, "_RcRunTask": X.STOP, "_RcTearDownTask": X.STOP, ("_RcProcExtMsg", "m"): X.STOP,
    "_RcStart": False, ("_RcSendMsg", 1): 0, ("_RcBroadcastMsg", 1): 0, "_RcTriggerExtQProc": 0,
    "_RcCurrentError": None, "_RcClearCurrentError": False, ("_RcSetError", "m"): None,
    ("_RcSetErrorEC", "m", 1): None, "_RcIsMsgTask": False, ("_RcSetFatalError", "m"): None,
    ("_RcSetFatalErrorEC", "m", 1): None, "_RcStop": False, "_RcCancel": False, "_RcJoin": False,
    "_RcDetachFromFW": None, "_RcSelfCheck": False, "_RcSelfCheckSleep": False, "_RcGetTaskData": None,
    ("_RcSetTaskData", 1): None,
    "_RcIsAttachedToFW": False, "_RcIsDetachedFromFW": True, "_RcIsMainTask": False, "_RcIsSyncTask": False,
    "_RcIsXQueueBlocking": False, "_RcIsStarted": False, "_RcIsPendingRun": False, "_RcIsRunning": False,
    "_RcIsDone": False, "_RcIsCanceled": False, "_RcIsFailed": False, "_RcIsTerminated": False,
    "_RcIsTerminating": False, "_RcIsStopping": False, "_RcIsCanceling": False, "_RcIsErrorFree": False,
    "_RcIsFatalErrorFree": False, "_RcIsFirstRunPhaseIteration": False, "_RcCurrentRunPhaseIterationNo": -1,
    "_RcRunPhaseFrequencyMS": -1, "_RcPhasedXFInstance": None, "_RcTaskUID": None, "_RcTaskName": None,
    "_RcTaskAliasName": None, "_RcTaskCompUID": None, "_RcTaskProfile": None,
}


def answers(agent):
    out = {}
    for key in INVALID:
        name, *args = key if isinstance(key, tuple) else (key,)
        out[key] = getattr(agent, name)(*args)
    return out


@pytest.mark.parametrize("make", [lambda: _RCTAgent(None, "no task", cbRun_=Calls()),
                                  lambda: _RCMTAgent(None, Task(), cbRun_=Calls(), runFreq_=-1)],
                         ids=["refused", "evaluation failed"])
def test_an_invalid_agent_answers_fixed_values(reports, make):
    agent = make()
    reports.clear()
    assert answers(agent) == INVALID and str(agent) == "" and agent._RCTAgentBase__asXTask is agent
    assert codes(reports) == []


def test_a_cleaned_up_agent_answers_fixed_values(reports):
    cb = Calls()
    agent = _RCTAgent(None, Task(), cbRun_=cb)
    assert agent._RcTaskProfile() is not None and str(agent) == agent.ToString() != ""
    agent._CleanUp()
    agent._CleanUp()
    assert answers(agent) == INVALID and str(agent) == "" and cb.seen == []


@pytest.mark.parametrize("generic", [True, False])
def test_generic_and_plain_callbacks(generic):
    run, setup, teardown = Calls(X.CONTINUE), Calls(X.CONTINUE), Calls()
    inst = Task()
    agent = _RCTAgent(None, inst, cbRun_=run, cbSetup_=setup, cbTeardown_=teardown, bGenericParam_=generic)
    first = (inst,) if generic else ()
    assert agent.RunXTask(1, 2, x=3) is X.CONTINUE and run.seen == [(first + (1, 2), {"x": 3})]
    assert agent.SetUpXTask(4) is X.CONTINUE and setup.seen == [(first + (4,), {})]
    assert agent.TearDownXTask() is X.STOP and teardown.seen == [(first, {})]


@pytest.mark.parametrize("phase, adapter, args, answer", [
    ("SetUpXTask", "_RcSetUpTask", (4,), X.CONTINUE),
    ("RunXTask", "_RcRunTask", (1, 2), X.CONTINUE),
    ("TearDownXTask", "_RcTearDownTask", (), X.STOP),
])
def test_a_phase_reaches_its_adapter_replaced_on_the_base(monkeypatch, phase, adapter, args, answer):
    from _raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgentBase
    own, called = _RCTAgentBase.__dict__[adapter], []

    def replaced(self, *a, **k):
        called.append(a)
        return own(self, *a, **k)

    monkeypatch.setattr(_RCTAgentBase, adapter, replaced)
    agent = _RCTAgent(None, Task(), cbRun_=Calls(X.CONTINUE), cbSetup_=Calls(X.CONTINUE), cbTeardown_=Calls())
    assert getattr(agent, phase)(*args) is answer and called == [args]


class StandInSet:
    """A callback set put in an agent's slot: asked by name for what the agent reads."""

    isValid, isGeneric, phasedXFInst = True, False, "phased"

    def __init__(self):
        self.setupCallback, self.teardownCallback, self.cleaned = Calls(X.CONTINUE), Calls(), 0

    def CleanUp(self):
        self.cleaned += 1


@pytest.mark.parametrize("call, seen", [
    (lambda a: a._RcSetUpTask(4) is X.CONTINUE, lambda s: s.setupCallback.seen == [((4,), {})]),
    (lambda a: a._RcTearDownTask() is X.STOP, lambda s: s.teardownCallback.seen == [((), {})]),
    (lambda a: a._RcPhasedXFInstance() == "phased", lambda s: True),
    (lambda a: a._CleanUp() is None, lambda s: s.cleaned == 1),
], ids=["setup", "teardown", "phased", "clean-up"])
def test_a_stand_in_callback_set_is_asked_by_name(call, seen):
    agent = _RCTAgent(None, Task(), cbRun_=Calls(), cbSetup_=Calls(), cbTeardown_=Calls())
    real, stand_in = agent._RCTAgentBase__cbc, StandInSet()
    agent._RCTAgentBase__cbc = stand_in
    assert call(agent) and seen(stand_in)
    real.CleanUp()


@pytest.mark.parametrize("slot, generic", [
    ("_RCTAgentBase__cbc", False), ("_RCTAgentBase__cbPXM", False), ("_RCTAgentBase__rcInst", True),
    ("_RCTAgentBase__rctm", False),
])
def test_a_slot_the_message_adapter_reads_is_asked_where_a_subclass_redefines_it(slot, generic):
    """A subclass's class attribute in front of one of the base's slots is what a message
    reaches: a property there is asked for every message (and hands on the slot's value)."""
    asked = []
    real = next(c for c in _RCTAgent.__mro__ if slot in c.__dict__).__dict__[slot]

    class Sub(_RCTAgent):
        __slots__ = ()

    setattr(Sub, slot, property(lambda self: asked.append(slot) or real.__get__(self), real.__set__))
    ext, inst = Calls("answer"), CommTask()
    agent = Sub(None, inst, cbRun_=Calls(), cbProcExtMsg_=ext, bMsgTask_=True, bGenericParam_=generic)
    for m in ("m1", "m2"):
        assert agent.ProcessExternalMessage(m) == "answer"
    first = (inst,) if generic else ()
    assert ext.seen == [(first + ("m1",), {}), (first + ("m2",), {})]
    assert asked.count(slot) >= 2


def test_the_message_adapter_on_an_object_of_another_class_raises_as_the_slot_does():
    """The base's message adapter handed an object of an unrelated class that holds the
    base's slot descriptor: the descriptor's own TypeError, not a read of that object."""
    from _raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgentBase
    names = ("_RCTAgentBase__rctm", "_RCTAgentBase__cbc", "_RCTAgentBase__cbPXM", "_RCTAgentBase__rcInst",
             "_RcIsDetachedFromFW")
    Foreign = type("Foreign", (), {n: _RCTAgentBase.__dict__[n] for n in names})
    with pytest.raises(TypeError):
        _RCTAgentBase.__dict__["_RcProcExtMsg"](Foreign(), "m")


def test_a_message_callback_gets_the_message():
    ext = Calls("any value")
    inst = CommTask()
    agent = _RCTAgent(None, inst, cbRun_=Calls(), cbProcExtMsg_=ext, bMsgTask_=True, bGenericParam_=True)
    assert agent.ProcessExternalMessage("m") == "any value" and ext.seen == [((inst, "m"), {})]


def test_a_disabled_phase_is_hidden_on_that_agent_only():
    bare = _RCTAgent(None, Task(), cbRun_=Calls())
    full = _RCTAgent(None, Task(), cbRun_=Calls(), cbSetup_=Calls(), cbTeardown_=Calls())
    assert bare.SetUpXTask is None and bare.TearDownXTask is None and bare.ProcessExternalMessage is None
    assert callable(full.SetUpXTask) and callable(full.TearDownXTask) and callable(bare.RunXTask)
    assert callable(_RCTAgent.SetUpXTask) and "SetUpXTask" in vars(bare)


def _agent_class(**members):
    return type("Agent", (_RCTAgent,), members)


def _marker_answers_none(monkeypatch):
    from _raz.fwssys.fwcore.types.sharedkinds import _FwDecoFunc
    monkeypatch.setattr(_FwDecoFunc, "__get__", lambda self, obj, objtype=None: None)
    return _RCTAgent


@pytest.mark.parametrize("make, name, hidden, value", [
    # The class's attribute is none already: nothing put on the instance.
    (lambda mp: _agent_class(SetUpXTask=None), "SetUpXTask", False, None),
    # A plain function binds to a method: hidden.
    (lambda mp: _agent_class(SetUpXTask=lambda self: X.STOP), "SetUpXTask", True, None),
    # A property answers through its own code; it has no setter, so nothing is hidden.
    (lambda mp: _agent_class(SetUpXTask=property(lambda self: "prop")), "SetUpXTask", False, "prop"),
    # The marker's binding replaced: its answer decides.
    (_marker_answers_none, "TearDownXTask", False, None),
    # A missing phase that the class answers through its own look-up.
    (lambda mp: _agent_class(__getattr__=lambda self, n: "dyn" if n == "ProcessInternalMessage" else
                             object.__getattribute__(self, n)), "ProcessInternalMessage", True, None),
], ids=["class-none", "function", "property", "marker-rebound", "getattr"])
def test_a_disabled_phase_is_hidden_as_the_look_up_answers(monkeypatch, make, name, hidden, value):
    agent = make(monkeypatch)(None, Task(), cbRun_=Calls())
    assert (name in vars(agent), getattr(agent, name)) == (hidden, value)


def _construction_members():
    from _raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgentBase
    from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
    return {"_RCTAgentBase": _RCTAgentBase, "_JobSettingsAddon": _JobSettingsAddon}


@pytest.mark.parametrize("cls_name, name", [("_RCTAgentBase", "__init__"), ("_JobSettingsAddon", "_ruzarMirror")])
def test_a_member_the_construction_reaches_is_called_when_replaced_on_its_class(monkeypatch, cls_name, name):
    cls, noted = _construction_members()[cls_name], []
    own = cls.__dict__[name]
    if isinstance(own, property):
        replaced = property(own.fget, lambda self, v: noted.append(name) or own.fset(self, v))
    else:
        def replaced(self, *a, **k):
            noted.append(name)
            return own(self, *a, **k)
    monkeypatch.setattr(cls, name, replaced)
    agent = _RCTAgent(None, Task(), cbRun_=Calls())
    assert noted == [name] and not agent._RCTAgentBase__isInvalid


@pytest.mark.parametrize("states, expected", [
    (dict(isAborting=True, isTerminating=True), (True, True, False)),
    (dict(isStopping=True, isTerminating=True), (False, False, True)),
    (dict(isFailed=True, isTerminated=True), (True, True, False)),
    (dict(), (False, False, False)),
], ids=["aborting", "stopping", "failed", "running"])
def test_composite_states(states, expected):
    props = {n: property(lambda s, n=n: states.get(n, False))
             for n in ("isAborting", "isFailed", "isTerminated", "isTerminating", "isStopping")}
    agent = type("Agent", (_RCTAgent,), props)(None, Task(), cbRun_=Calls())
    assert (agent._RcIsFailed(), agent._RcIsTerminated(), agent._RcIsTerminating()) == expected


def test_a_run_phase_kept_on_without_a_run_callback_aborts(messaging_off, reports):
    # Messaging off: the blocking queue is not set, so the run phase stays on, without a
    # run callback.
    ext = Calls()
    agent = _RCTAgent(None, Task(), cbProcExtMsg_=ext, bBlockingExtQ_=True)
    assert not agent._RCTAgentBase__isInvalid
    reports.clear()
    assert agent.RunXTask() is X.ABORT and ext.seen == []
    assert codes(reports) == ["VFE_00993"]


def test_a_clean_up_racing_the_operations_gives_invalid_answers(fast_switching):
    agent = _RCTAgent(None, Task(), cbRun_=Calls(), cbSetup_=Calls())
    names = ["_RcPhasedXFInstance", "_RcTaskProfile", "_RcIsMainTask", "_RcRunPhaseFrequencyMS", "_RcSetUpTask",
             "_RcRunTask", "_RcIsSyncTask", "_RcTaskUID"]

    def hammer():
        seen = set()
        for _ in range(3000):
            for n in names:
                seen.add((n, repr(getattr(agent, n)())))
        return seen

    worker = Worker(hammer)
    agent._CleanUp()
    worker.join()
    assert answers(agent) == INVALID


@pytest.mark.parametrize("where", ["view", "interface"])
def test_the_profile_view_is_made_by_a_constructor_replaced_on_its_class(monkeypatch, where):
    from qyrbelrte.api import ITaskProfile
    cls = _RCTaskProfile if where == "view" else ITaskProfile
    own, made = cls.__dict__["__init__"], []

    def init(self, *args):
        made.append(args)
        own(self, *args)
    monkeypatch.setattr(cls, "__init__", init)
    agent = _RCTAgent(None, Task(), cbRun_=Calls(), runFreq_=5)
    view = agent._RcTaskProfile()
    assert made == [(agent._RCTAgentBase__rctm.mrRUzarProfile,)] if where == "view" else made == [()]
    assert view.runPhaseFrequencyMS == 5
    agent._CleanUp()


def test_the_profile_view_is_one_live_view():
    agent = _RCTAgent(None, Task(), cbRun_=Calls(), runFreq_=5)
    view = agent._RcTaskProfile()
    assert isinstance(view, _RCTaskProfile) and agent._RcTaskProfile() is view and not hasattr(view, "__dict__")
    cfg = agent._RCTAgentBase__rctm.mrRUzarProfile
    assert str(view) == str(cfg) and view.runPhaseFrequencyMS == 5 and view.isCyclicRunPhase
    assert all(getattr(view, n) == getattr(cfg, n) for n in PROFILE)
    assert view.isInternalQueueEnabled is False
    agent._CleanUp()
    assert view.runPhaseFrequencyMS == 5  # the configuration itself lives on
    cfg._CleanUp()  # seen at the next query: nothing is cached
    assert view.aliasName is None and view.runPhaseFrequencyMS != 5
    assert all(getattr(view, n) == getattr(cfg, n) for n in PROFILE)


def test_a_comm_task_receiver_is_sent_as_its_task_id(monkeypatch):
    sent = []
    monkeypatch.setattr(_LetterPostCore, "_SendXMsg", staticmethod(lambda *a, **k: sent.append((a, k)) or 11))
    agent = _RCTAgent(None, CommTask(), cbRun_=Calls(), cbProcExtMsg_=Calls(), bMsgTask_=True)
    assert agent._RcSendMsg(CommTask(uid=9)) == 11 and agent._RcSendMsg(4, 5, msgPayload_="p") == 11
    assert sent == [((9,), dict(lblID_=DC, clrID_=DC, payload_=None)), ((4,), dict(lblID_=5, clrID_=DC, payload_="p"))]


@pytest.mark.parametrize("name, expected", [
    ("isValid", None), ("isPrivilegedTask", [False]), ("isSyncTask", [True]), ("aliasName", ["al"]),
    ("runPhaseFrequencyMS", [7]), ("isSetupPhaseEnabled", [True]), ("isTeardownPhaseEnabled", [False]),
])
def test_a_replaced_configuration_member_is_used_by_the_agent(monkeypatch, name, expected):
    from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
    orig = next(k.__dict__[name] for k in _JobSettingsAddon.__mro__ if name in k.__dict__)
    reads, writes = [], []

    def get(s):
        reads.append(name)
        return orig.__get__(s)

    def put(s, v):
        writes.append(v)
        orig.__set__(s, v)

    monkeypatch.setattr(_JobSettingsAddon, name, property(get, put if orig.fset else None))
    agent = _RCTAgent(None, Task(), aliasn_="al", cbRun_=Calls(), cbSetup_=Calls(), bSTask_=True, runFreq_=7)
    assert not agent._RCTAgentBase__isInvalid
    if expected is None:
        assert reads
    else:
        assert writes == expected
    agent._CleanUp()


@pytest.mark.parametrize("module, cls_name, name", [
    ("_raz.fwssys.fwmt.api.hookjobenvoy", "_RCTAgentBase", "_EvaluateCtor"),
    ("_raz.fwssys.fwmt.api.hookjobenvoy", "_RCTAgentBase", "_SetUpBase"),
    ("_raz.fwssys.fwmt.api.hookvariant", "_HookVariant", "__init__"),
    ("_raz.fwssys.fwmt.jobsettingsaddon", "_JobSettingsAddon", "__init__"),
    ("_raz.fwssys.fwmt.ruzar.appjobterms", "_RUzarMirror", "__init__"),
])
def test_a_replaced_part_of_the_agents_construction_is_called(monkeypatch, module, cls_name, name):
    """The agent's construction builds its callback set, configuration and mirror and runs its
    evaluation and set-up in C++ on the runtime's own classes; a member replaced on its class
    is called in their place, and the agent comes out as valid as before."""
    import importlib
    cls = getattr(importlib.import_module(module), cls_name)
    own = cls.__dict__[name]
    called = []
    if isinstance(own, staticmethod):
        def replaced(*a, **k):
            called.append(name)
            return own.__func__(*a, **k)
        monkeypatch.setattr(cls, name, staticmethod(replaced))
    else:
        def replaced(self, *a, **k):
            called.append(name)
            return own(self, *a, **k)
        monkeypatch.setattr(cls, name, replaced)
    agent = _RCTAgent(None, Task(), aliasn_="al", cbRun_=Calls(), cbSetup_=Calls(), runFreq_=7)
    assert called == [name]
    assert not agent._RCTAgentBase__isInvalid and agent._RcTaskAliasName() == "al"
    assert agent._RcRunPhaseFrequencyMS() == 7 and agent._RCTAgentBase__rctp.isSetupPhaseEnabled is True
    agent._CleanUp()


@pytest.mark.parametrize("name, flag, expected", [
    ("setupCallback", "isSetupPhaseEnabled", True), ("teardownCallback", "isTeardownPhaseEnabled", False),
    ("procExtMsgCallback", "isExternalQueueEnabled", False), ("runCallback", "isExternalQueueBlocking", False),
])
def test_a_callback_query_replaced_on_the_set_class_decides_the_phases(monkeypatch, name, flag, expected):
    """The agent's evaluation reads the callback set's four queries at once from the
    runtime's own set; one replaced on the class is asked, and its answer is what counts."""
    from _raz.fwssys.fwmt.api.hookvariant import _HookVariant
    own, noted = _HookVariant.__dict__[name], []

    def get(s):
        noted.append(name)
        return own.__get__(s)

    monkeypatch.setattr(_HookVariant, name, property(get))
    agent = _RCTAgent(None, Task(), cbRun_=Calls(), cbSetup_=Calls())
    assert name in noted and not agent._RCTAgentBase__isInvalid
    assert getattr(agent._RCTAgentBase__rctp, flag) is expected
    agent._CleanUp()


def test_a_callback_query_answer_replaced_on_the_set_class_is_the_one_used(monkeypatch):
    from _raz.fwssys.fwmt.api.hookvariant import _HookVariant
    monkeypatch.setattr(_HookVariant, "setupCallback", property(lambda s: None))
    agent = _RCTAgent(None, Task(), cbRun_=Calls(), cbSetup_=Calls())
    assert agent._RCTAgentBase__rctp.isSetupPhaseEnabled is False
    agent._CleanUp()


class Truthy:
    """A switch value that is not a bool: its truth is asked each time it is read."""

    def __init__(self, value):
        self.value, self.asked = value, 0

    def __bool__(self):
        self.asked += 1
        return self.value


@pytest.mark.parametrize("sync, expected", [(True, True), (False, False), (1, True), (0, False),
                                            (Truthy(True), True), (Truthy(False), False)])
def test_the_construction_writes_its_switches_by_their_truth(sync, expected):
    agent = _RCTAgent(None, Task(), cbRun_=Calls(), cbSetup_=Calls(), bSTask_=sync)
    assert not agent._RCTAgentBase__isInvalid
    view = agent._RCTAgentBase__rctp
    assert agent._RcIsSyncTask() is expected and view.isSyncTask is expected
    assert view.isSetupPhaseEnabled is True and view.isTeardownPhaseEnabled is False
    if isinstance(sync, Truthy):
        assert sync.asked >= 1
    agent._CleanUp()


@pytest.mark.parametrize("name, value", [("_isSetupPhaseEnabled", True), ("_isTeardownPhaseEnabled", False),
                                         ("_isPrivilegedTask", False)])
def test_a_switch_setter_replaced_on_the_record_class_is_called_by_the_construction(monkeypatch, name, value):
    from _raz.fwssys.fwmt.api.jobsettingscore import _XTaskCfgBase
    own, written = _XTaskCfgBase.__dict__[name], []

    def put(s, v):
        written.append(v)
        own.__set__(s, v)

    monkeypatch.setattr(_XTaskCfgBase, name, property(own.__get__, put))
    agent = _RCTAgent(None, Task(), cbRun_=Calls(), cbSetup_=Calls())
    assert written and written[-1] is value and not agent._RCTAgentBase__isInvalid
    agent._CleanUp()
