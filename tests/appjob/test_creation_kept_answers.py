"""A task agent's construction answers some questions once and keeps the answer: the
interfaces' empty constructors are not run, and the agent's class is asked once per version
whether it keeps the base's evaluation, set-up and phase adapters. A constructor replaced (or
given other code), a class member replaced after the first agents and a profile function are
still honoured."""

import sys

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgent, _RCTAgentBase
from qyrbelrte.api import EExecutionCmdID as X, IRCTask, ITask, ITaskProfile

pytestmark = pytest.mark.timeout(60)


class Task(IRCTask):
    pass


def make(**kw):
    kw.setdefault("cbRun_", lambda *a: X.STOP)
    agent = _RCTAgent(None, Task(), **kw)
    assert not agent._RCTAgentBase__isInvalid
    return agent


def made(**kw):
    """An agent made and cleaned up; its alias."""
    agent = make(**kw)
    alias = agent._RcTaskAliasName()
    agent._CleanUp()
    return alias


# How many times a task's construction runs each interface's constructor.
RUNS = {ITask: 2, ITaskProfile: 1}


def _recording(seen):
    def __init__(self):
        seen.append(type(self).__name__)
    return __init__


def _raising(self):
    raise LookupError("ran")


@pytest.mark.parametrize("iface", [ITask, ITaskProfile], ids=lambda c: c.__name__)
def test_an_interface_constructor_replaced_is_run_until_restored(monkeypatch, iface):
    made()  # the empty constructor seen first
    seen, own = [], iface.__dict__["__init__"]
    monkeypatch.setattr(iface, "__init__", _recording(seen))
    made()
    assert len(seen) == RUNS[iface]
    monkeypatch.undo()
    made()
    assert len(seen) == RUNS[iface] and iface.__dict__["__init__"] is own


@pytest.mark.parametrize("iface", [ITask, ITaskProfile], ids=lambda c: c.__name__)
def test_an_interface_constructor_given_other_code_runs_it_until_restored(monkeypatch, iface):
    made()
    own = iface.__dict__["__init__"]
    monkeypatch.setattr(own, "__code__", _raising.__code__)
    with pytest.raises(LookupError, match="ran"):
        _RCTAgent(None, Task(), cbRun_=lambda *a: X.STOP)
    monkeypatch.undo()
    made()


def _interfaces():
    from _raz.fwssys.assys.ifs import jobweaveface as w
    return {"_IXTask": w._IXTask, "_IUTAgent": w._IUTAgent}


@pytest.mark.parametrize("name, runs", [("_IXTask", 2), ("_IUTAgent", 1)])
def test_a_chained_interface_constructor_replaced_after_use_is_called_until_restored(monkeypatch, name, runs):
    """The facade's and the user task's interfaces chain to the front end's empty constructor;
    a run of them that ran nothing is kept until a class in the order changes."""
    cls = _interfaces()[name]
    made()
    made()
    own, seen = cls.__dict__["__init__"], []

    def __init__(self):
        seen.append(type(self).__name__)
        own(self)

    monkeypatch.setattr(cls, "__init__", __init__)
    made()
    assert len(seen) == runs
    monkeypatch.undo()
    made()
    assert len(seen) == runs


def test_an_empty_constructor_taking_another_parameter_fails_as_its_call_does(monkeypatch):
    made()

    def __init__(self, other):
        pass

    monkeypatch.setattr(ITaskProfile, "__init__", __init__)
    with pytest.raises(TypeError, match="other"):
        _RCTAgent(None, Task(), cbRun_=lambda *a: X.STOP)


def test_an_interface_constructor_is_seen_by_a_profile_function():
    made()
    calls = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code is ITask.__init__.__code__:
            calls.append(frame.f_code.co_name)

    sys.setprofile(profile)
    try:
        made()
    finally:
        sys.setprofile(None)
    assert calls == ["__init__"] * RUNS[ITask]


@pytest.mark.parametrize("name, call", [
    ("_EvaluateCtor", lambda: made()),
    ("_SetUpBase", lambda: made()),
    ("_RcRunTask", lambda: make().RunXTask()),
    ("_RcSetUpTask", lambda: make(cbSetup_=lambda *a: X.CONTINUE).SetUpXTask()),
    ("_RcTearDownTask", lambda: make(cbTeardown_=lambda *a: X.STOP).TearDownXTask()),
])
def test_a_base_member_replaced_after_the_first_agents_is_called_until_restored(monkeypatch, name, call):
    call()
    call()  # the class's answer kept
    own, called = _RCTAgentBase.__dict__[name], []
    if isinstance(own, staticmethod):
        def replaced(*a, **k):
            called.append(name)
            return own.__func__(*a, **k)
        monkeypatch.setattr(_RCTAgentBase, name, staticmethod(replaced))
    else:
        def replaced(self, *a, **k):
            called.append(name)
            return own(self, *a, **k)
        monkeypatch.setattr(_RCTAgentBase, name, replaced)
    call()
    assert called == [name]
    monkeypatch.undo()
    call()
    assert called == [name]


def test_a_subclass_overriding_the_evaluation_is_asked_after_the_base_s_was_kept():
    made()
    called = []

    class Agent(_RCTAgent):
        __slots__ = ()

        @staticmethod
        def _EvaluateCtor(*a, **k):
            called.append(1)
            return _RCTAgentBase._EvaluateCtor(*a, **k)

    agent = Agent(None, Task(), cbRun_=lambda *a: X.STOP)
    assert called == [1] and not agent._RCTAgentBase__isInvalid
    agent._CleanUp()
    made()
    assert called == [1]


class Alias(str):
    pass


@pytest.mark.parametrize("alias, expected, kind", [
    ("al", r"al", str),
    ("al_", r"al_\d+", str),
    (None, r"AppTask_\d+", str),
    (Alias("al"), r"al", Alias),  # the mirror keeps the alias given
    (Alias("al_"), r"al_\d+", str),
])
def test_the_alias_is_named_and_checked_as_before(alias, expected, kind):
    import re
    name = made(aliasn_=alias)
    assert re.fullmatch(expected, name) and type(name) is kind


@pytest.mark.parametrize("name, call", [
    ("Start", lambda a: a._RcStart()),
    ("Join", lambda a: a._RcJoin(0)),
])
def test_the_facade_s_start_and_join_replaced_after_use_are_called_until_restored(monkeypatch, name, call):
    from _rfwg.gatejobs import _XTask
    agent = make()
    try:
        first = [call(agent), call(agent)]  # the classes' answer kept
        own, called = _XTask.__dict__[name], []

        def replaced(self, *a, **k):
            called.append(name)
            return own(self, *a, **k)

        monkeypatch.setattr(_XTask, name, replaced)
        assert call(agent) == first[1] and called == [name]
        monkeypatch.undo()
        assert call(agent) == first[1] and called == [name]
    finally:
        agent._CleanUp()


class OwnName(str):
    """A qualified name whose split is its own."""

    def split(self, *a):
        return ["Own"] + str.split(self, *a)[1:]


def _named(qualname):
    def fn():
        pass
    fn.__qualname__ = qualname
    return fn


@pytest.mark.parametrize("change, default", [
    (lambda names: names.append("Other"), True),                 # still one of them
    (lambda names: names.__setitem__(0, "Other"), False),         # the default class's name replaced
    (lambda names: names.clear(), False),
    (lambda names: names.append(type("Odd", (str,), {})("Own")), True),
], ids=["added", "replaced", "cleared", "text-subclass"])
def test_the_default_callback_answer_follows_the_class_s_names(monkeypatch, change, default):
    from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
    ask = _AppJob._AppJob__IsDefaultCallback
    names = list(_AppJob._AppJob__lstBCN)
    cb = _named(names[0] + ".RunXTask")
    assert ask(cb) is True and ask(cb) is True  # the answer kept
    monkeypatch.setattr(_AppJob, "_AppJob__lstBCN", names)
    assert ask(cb) is True
    change(names)
    assert ask(cb) is default
    monkeypatch.undo()
    assert ask(cb) is True


def test_the_default_callback_answer_follows_the_name_and_the_container(monkeypatch):
    from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
    ask = _AppJob._AppJob__IsDefaultCallback
    first = _AppJob._AppJob__lstBCN[0]
    cb = _named(first + ".RunXTask")
    assert ask(cb) is True
    cb.__qualname__ = "Mine.RunXTask"
    assert ask(cb) is False
    cb.__qualname__ = OwnName(first + ".RunXTask")
    assert ask(cb) is False  # its own split names the class
    monkeypatch.setattr(_AppJob, "_AppJob__lstBCN", ("Own",))
    assert ask(cb) is True
    cb.__qualname__ = first + ".RunXTask"
    assert ask(cb) is False


def test_the_marker_s_binding_replaced_after_use_decides_a_hidden_phase(monkeypatch):
    from _raz.fwssys.fwcore.types.sharedkinds import _FwDecoFunc
    agent = make()
    assert agent.TearDownXTask is None and "TearDownXTask" in vars(agent)
    agent._CleanUp()
    monkeypatch.setattr(_FwDecoFunc, "__get__", lambda self, obj, objtype=None: None)
    agent = make()
    assert agent.TearDownXTask is None and "TearDownXTask" not in vars(agent)
    agent._CleanUp()
    monkeypatch.undo()
    agent = make()
    assert "TearDownXTask" in vars(agent)
    agent._CleanUp()


def test_the_facade_s_envoy_class_replaced_in_its_module_after_use_is_made(monkeypatch):
    from _rfwg import gatejobs
    made()

    class Envoy(gatejobs._AppJobEnvoy):
        pass

    monkeypatch.setattr(gatejobs, "_AppJobEnvoy", Envoy)
    agent = make()
    assert type(agent._XTask__a) is Envoy
    agent._CleanUp()
    monkeypatch.undo()
    agent = make()
    assert type(agent._XTask__a) is gatejobs._AppJobEnvoy
    agent._CleanUp()


def test_the_task_interface_replaced_in_the_front_end_after_use_is_checked_against(monkeypatch, reports):
    import qyrbelrte.api as api
    made()

    class Other:
        pass

    monkeypatch.setattr(api, "IRCTask", Other)
    agent = _RCTAgent(None, Task(), cbRun_=lambda *a: X.STOP)
    assert agent._RCTAgentBase__isInvalid and [c for c in reports.codes() if c] == ["VFE_00933"]
    monkeypatch.undo()
    made()


def test_a_phase_given_to_the_agent_class_after_use_is_looked_up_anew(monkeypatch, reports):
    """The hidden phases and the user task's run check read the class's members kept by its
    version; a member set on the class later is what they find."""
    from _raz.fwssys.fwmt.ruzar.appjob import _AppJob

    class Agent(_RCTAgent):
        __slots__ = ()

    def fresh():
        agent = Agent(None, Task(), cbRun_=lambda *a: X.STOP)
        return agent, agent._RCTAgentBase__isInvalid

    for _ in range(2):
        agent, invalid = fresh()
        assert not invalid and "SetUpXTask" in vars(agent)
        agent._CleanUp()
    monkeypatch.setattr(Agent, "SetUpXTask", property(lambda self: "prop"), raising=False)

    def run(self, *a):
        return X.STOP
    run.__qualname__ = _AppJob._AppJob__lstBCN[0] + ".RunXTask"  # reads as a default callback
    monkeypatch.setattr(Agent, "RunXTask", run, raising=False)
    reports.clear()
    agent, invalid = fresh()
    assert "SetUpXTask" not in vars(agent) and agent.SetUpXTask == "prop"
    assert "UE_00173" in reports.codes()  # the user task refused
    agent._CleanUp()
    monkeypatch.undo()
    reports.clear()
    agent, invalid = fresh()
    assert not invalid and "SetUpXTask" in vars(agent) and "UE_00173" not in reports.codes()
    agent._CleanUp()


@pytest.mark.parametrize("module, cls_name", [
    ("_raz.fwssys.fwmt.api.hookvariant", "_HookVariant"),
    ("_raz.fwssys.fwmt.jobsettingsaddon", "_JobSettingsAddon"),
    ("_raz.fwssys.fwmt.ruzar.appjobterms", "_RUzarMirror"),
])
def test_a_part_s_constructor_replaced_after_use_is_called_until_restored(monkeypatch, module, cls_name):
    import importlib
    cls = getattr(importlib.import_module(module), cls_name)
    made()
    made()
    own, called = cls.__dict__["__init__"], []

    def replaced(self, *a, **k):
        called.append(cls_name)
        return own(self, *a, **k)

    monkeypatch.setattr(cls, "__init__", replaced)
    made()
    assert called and set(called) == {cls_name}
    n = len(called)
    monkeypatch.undo()
    made()
    assert len(called) == n


def test_the_user_task_class_replaced_in_the_envoy_s_module_after_use_is_made(monkeypatch):
    from _raz.fwssys.fwmt.api import appjobenvoy
    from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
    made()
    seen = []

    class Job(_AppJob):
        def __init__(self, *a):
            seen.append(len(a))
            super().__init__(*a)

    monkeypatch.setattr(appjobenvoy, "_AppJob", Job)
    agent = make()
    assert seen == [2] and type(agent._XTask__a._AppJobEnvoy__ut) is Job
    agent._CleanUp()
    monkeypatch.undo()
    agent = make()
    assert seen == [2] and type(agent._XTask__a._AppJobEnvoy__ut) is _AppJob
    agent._CleanUp()


class _Shown(type(IRCTask)):
    """A metaclass answering `__name__` by a property of its own."""

    @property
    def __name__(cls):
        return "Shown"


@pytest.mark.parametrize("task, name", [
    (Task, "Task"),
    (_Shown("Named", (IRCTask,), {}), "Shown"),
], ids=["plain", "metaclass-property"])
def test_the_task_class_name_in_a_refusal_is_what_the_class_answers(reports, task, name):
    agent = _RCTAgent(None, task(), cbRun_=lambda *a: X.STOP, bSTask_=True, bBlockingExtQ_=True)
    assert agent._RCTAgentBase__isInvalid and [c for c in reports.codes() if c] == ["UE_00232"]
    assert reports.all()[0][3].startswith(name) or f" {name}" in reports.all()[0][3]


class _Names:
    """A class-level descriptor answering the default-callback names."""

    def __init__(self, names):
        self.names = names

    def __get__(self, obj, cls=None):
        return self.names


@pytest.mark.parametrize("default", [True, False], ids=["default", "own"])
def test_the_default_callback_names_read_through_a_descriptor_and_a_method(monkeypatch, default):
    from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
    ask = _AppJob._AppJob__IsDefaultCallback
    first = _AppJob._AppJob__lstBCN[0]
    cb = _named((first if default else "Mine") + ".RunXTask")
    bound = cb.__get__(object())
    assert ask(bound) is default
    bound.__func__.__qualname__ = "Other.RunXTask" if default else first + ".RunXTask"
    assert ask(bound) is not default  # the method's name is its function's, read anew
    monkeypatch.setattr(_AppJob, "_AppJob__lstBCN", _Names(("Other", "Mine")))
    assert ask(bound) is default
    monkeypatch.undo()
    assert ask(bound) is not default


def test_a_method_of_a_callable_answers_its_own_qualified_name():
    from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
    import types
    ask = _AppJob._AppJob__IsDefaultCallback
    first = _AppJob._AppJob__lstBCN[0]

    class Callable:
        def __call__(self):
            pass

    target = Callable()
    method = types.MethodType(target, object())
    assert ask(method) is False  # no name of its own
    target.__qualname__ = first + ".RunXTask"
    assert ask(method) is True
