"""The task agent over a stand-in user task: what a valid agent forwards (exactly one call,
arguments unchanged), the answers of one whose user task did not attach, and the sleep with
self check."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.api import appjobenvoy
from _raz.fwssys.fwmt.api.appjobenvoy import _AppJobEnvoy
from qyrbelrte.api import EXmsgPredefinedID as X


class UserTask:
    """A user task that attaches as told, records each call and answers `answer`."""

    attach = True

    def __init__(self, uta_, xtCfg_):
        self.made = (uta_, uta_._xtInst, xtCfg_)
        self.calls = []
        self.selfCheck = True

    @property
    def _isAttachedToFW(self):
        return self.attach

    def __getattr__(self, name):
        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return "answer"
        return call

    def _SelfCheck(self):
        self.calls.append(("_SelfCheck", (), {}))
        return self.selfCheck


class Post:
    calls = []

    @classmethod
    def _SendXMsg(cls, *args, **kwargs):
        cls.calls.append(("_SendXMsg", args, kwargs))
        return 11

    @classmethod
    def _BroadcastXMsg(cls, *args, **kwargs):
        cls.calls.append(("_BroadcastXMsg", args, kwargs))
        return 12


@pytest.fixture
def seams(monkeypatch):
    slept = []
    Post.calls = []
    monkeypatch.setattr(appjobenvoy, "_AppJob", UserTask)
    monkeypatch.setattr(appjobenvoy, "_LetterPostCore", Post)
    monkeypatch.setattr(appjobenvoy, "_JobKit", type("JK", (), {"SleepMS": staticmethod(slept.append)}))
    return slept


FORWARDED = [
    (lambda a: a.Start(), ("_Start", (), {}), "answer"),
    (lambda a: a.Start(1, k=2), ("_Start", (1,), {"k": 2}), "answer"),
    (lambda a: a.Stop(), ("_Stop", (), {}), "answer"),
    (lambda a: a.Cancel(), ("_Stop", (), {"bCancel_": True}), "answer"),
    (lambda a: a.Join(), ("_Join", (), {"timeout_": None}), "answer"),
    (lambda a: a.Join(0), ("_Join", (), {"timeout_": 0}), "answer"),
    (lambda a: a.DetachFromFW(), ("_DetachFromFW", (), {}), None),
    (lambda a: a.GetTaskOwnedData(), ("_GetTaskOwnedData", (), {"bDeser_": True}), "answer"),
    (lambda a: a.GetTaskOwnedData(False), ("_GetTaskOwnedData", (), {"bDeser_": False}), "answer"),
    (lambda a: a.SetTaskOwnedData(7), ("_SetTaskOwnedData", (7,), {"bSer_": False}), None),
    (lambda a: a.SetTaskOwnedData(7, bSerialize_=True), ("_SetTaskOwnedData", (7,), {"bSer_": True}), None),
    (lambda a: a.TriggerExternalQueueProcessing(), ("_TriggerQueueProcessing", (True,), {}), "answer"),
    (lambda a: a.SetErrorEC("m", 5), ("_SetTaskError", (False, "m", 5), {}), None),
    (lambda a: a.SetFatalError("m"), ("_SetTaskError", (True, "m", None), {}), None),
    (lambda a: a.ToString(), ("_ToString", (), {}), "answer"),
]


@pytest.mark.parametrize("use,call,answer", FORWARDED)
def test_a_valid_agent_makes_one_call(seams, use, call, answer):
    cfg = object()
    agent = _AppJobEnvoy("xti", cfg)
    ut = agent._xUnit
    assert ut.made == (agent, "xti", cfg) and agent._rUzar is ut and agent._xtInst == "xti"
    assert use(agent) == answer and ut.calls == [call]


def test_messages_go_to_the_message_manager_with_the_defaults(seams):
    agent = _AppJobEnvoy("xti", None)
    assert agent.SendMessage(3) == 11 and agent.BroadcastMessage(4) == 12
    assert Post.calls == [("_SendXMsg", (3,), dict(lblID_=X.DontCare, clrID_=X.DontCare, payload_=None)),
                          ("_BroadcastXMsg", (4,), dict(clrID_=X.DontCare, payload_=None))]


def test_an_agent_whose_task_did_not_attach(seams, monkeypatch, reports):
    monkeypatch.setattr(UserTask, "attach", False)
    agent = _AppJobEnvoy("xti", None)
    assert (agent._xUnit, agent._rUzar, agent._xtInst, agent._AppJobEnvoy__isInvalid) == (None, None, None, True)
    assert (agent.Start(1), agent.Join(), agent.SelfCheckSleep(), agent.SendMessage(1), str(agent)) == (
        False, False, False, 0, "")
    assert seams == [] and Post.calls == [] and reports.all() == []
    with pytest.raises(AttributeError):
        agent._rUzar = 1
    with pytest.raises(AttributeError):  # two fixed attributes, no per-instance dictionary
        agent.extra = 1


@pytest.mark.parametrize("value,slept,named", [(None, 20, None), (0.25, 250, None), (1, 1, None), (True, True, None),
                                               (0.0004, None, "int"), (0, None, "int"), (-5, None, "int"),
                                               ("10", None, "str")])
def test_sleep_with_self_check(seams, reports, value, slept, named):
    agent = _AppJobEnvoy("xti", None)
    assert agent.SelfCheckSleep(value) is (slept is not None)
    assert seams == ([] if slept is None else [slept])
    checks = [c for c in agent._xUnit.calls if c[0] == "_SelfCheck"]
    assert len(checks) == (0 if slept is None else 2)
    if named:
        (code, text), = [(r[2], r[3]) for r in reports.all()]
        assert code == "UE_00257" and f"type {named}" in text
    else:
        assert reports.all() == []


def test_no_sleep_when_the_self_check_says_stop(seams):
    agent = _AppJobEnvoy("xti", None)
    agent._xUnit.selfCheck = False
    assert agent.SelfCheckSleep(1000) is False and seams == []


@pytest.mark.parametrize("value,error", [(float("nan"), ValueError), (float("inf"), OverflowError)])
def test_a_time_that_is_not_finite_raises_the_hosts_error(seams, reports, value, error):
    with pytest.raises(error):
        _AppJobEnvoy("xti", None).SelfCheckSleep(value)
    assert seams == [] and reports.all() == []


@pytest.mark.parametrize("how", ["subclass in the module", "constructor replaced"])
def test_the_user_task_is_made_as_the_class_in_the_module_makes_it(monkeypatch, reports, how):
    from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
    made = []
    if how == "subclass in the module":
        class Sub(_AppJob):
            def __init__(self, uta_, xtCfg_):
                made.append(uta_)
                super().__init__(uta_, xtCfg_)
        monkeypatch.setattr(appjobenvoy, "_AppJob", Sub)
    else:
        own = _AppJob.__init__

        def init(self, uta_, xtCfg_):
            made.append(uta_)
            own(self, uta_, xtCfg_)
        monkeypatch.setattr(_AppJob, "__init__", init)
    agent = _AppJobEnvoy(None, None)
    assert made == [agent] and agent.isAttachedToFW is False
