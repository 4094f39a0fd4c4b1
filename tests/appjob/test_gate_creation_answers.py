"""A task agent made through the gate's creation request answers as the class's own call:
refused arguments with the same codes and texts, a callback class changed between two
creations seen at the next one, and a subclass's own set-up still called."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgent, _RCTAgentBase
from _rfwg import gatecore as gc
from qyrbelrte.api import EExecutionCmdID as X, IRCTask

pytestmark = pytest.mark.timeout(60)


class Task(IRCTask):
    pass


def run(t):
    return X.STOP


def args(alias="name", cb=run, sync=False, blocking=False, generic=False, freq=0):
    """The creation request's 14 positional arguments as the front end gives them."""
    return [False, Task(), alias, cb, None, None, None, None, None, sync, False, blocking, generic, freq]


def create(a):
    return gc._HMAIF(gc._ApiRequest(gc._EApiRequestKey.eCreateRCTA, a, {}, None))


def answered(reports, make):
    """The agent made, whether it is valid, and the reports (code and text) its making gave."""
    reports.clear()
    agent = make()
    valid = agent is not None and not agent._RCTAgentBase__isInvalid
    seen = [(c, m) for _, _, c, m in reports.all() if c]
    if valid:
        agent._CleanUp()
    return valid, seen


@pytest.mark.parametrize("kw, valid", [
    (dict(), True),
    (dict(alias="two words"), False),
    (dict(alias="a\x7fb"), False),     # a delete is no printable character
    (dict(alias="t\u00e2che-1"), True),
    (dict(alias="!~"), True),
    (dict(freq=-1), False),
    (dict(sync=True, blocking=True), False),
    (dict(cb=5), False),
    (dict(cb=lambda: X.STOP, generic=True), False),  # no parameter for the task object
], ids=lambda v: repr(v) if isinstance(v, dict) else None)
def test_the_gate_s_agent_is_refused_as_the_class_s_call_refuses_it(reports, kw, valid):
    through_gate = answered(reports, lambda: create(args(**kw)))
    by_class = answered(reports, lambda: _RCTAgent(*args(**kw)))
    assert through_gate == by_class and through_gate[0] is valid
    assert valid or through_gate[1]  # a refusal is reported


def test_a_callback_class_changed_between_two_creations_is_seen_at_the_next(monkeypatch, reports):
    class Callback:
        def __call__(self, task):
            return X.STOP

    def make():
        return create(args(cb=Callback(), generic=True))

    assert answered(reports, make) == (True, [])
    monkeypatch.setattr(Callback, "__call__", lambda self: X.STOP)
    valid, seen = answered(reports, make)
    assert not valid and [c for c, _ in seen] == ["UE_00228"]
    monkeypatch.undo()
    assert answered(reports, make) == (True, [])


def test_a_subclass_s_own_set_up_is_called_at_each_creation(monkeypatch, reports):
    called = []

    class Agent(_RCTAgent):
        __slots__ = ()

        def _SetUpBase(self, *a):
            called.append(len(a))
            return _RCTAgentBase._SetUpBase(self, *a)

    create(args())._CleanUp()  # the class's own set-up kept first
    monkeypatch.setitem(vars(gc), "_CRCTAgent", Agent)
    for _ in range(2):
        agent = create(args())
        assert type(agent) is Agent and not agent._RCTAgentBase__isInvalid
        assert agent._RcTaskAliasName() == "name" and agent._RcTaskProfile() is agent._RcTaskProfile()
        agent._CleanUp()
    assert called == [3, 3]
