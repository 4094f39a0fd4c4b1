"""Agents made through the gate's creation request: the same agent and reports as the class's
own call, and a subclass, a replaced constructor, creation or metaclass, or a failing part of
the construction still reached as by the call."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.api import hookjobenvoy
from _raz.fwssys.fwmt.api.hookjobenvoy import _RCMTAgent, _RCTAgent
from _rfwg import gatecore as gc
from qyrbelrte.api import EExecutionCmdID as X, IRCTask

pytestmark = pytest.mark.timeout(60)


class Task(IRCTask):
    pass


def run(t):
    return X.STOP


def args(main=False, inst=None, msg=True, n=14):
    """The creation request's positional arguments as the front end gives them (all 14)."""
    full = [main, Task() if inst is None else inst, "name", run, None, None, None, None, None, False, msg, False,
            False, 0]
    return full[:n]


def create(a):
    return gc._HMAIF(gc._ApiRequest(gc._EApiRequestKey.eCreateRCTA, a, {}, None))


def codes(reports):
    return [c for c in reports.codes() if c]


@pytest.mark.parametrize("main, msg, n, cls, code", [
    (False, True, 14, _RCTAgent, "VFE_00932"),
    (True, True, 14, _RCMTAgent, "VFE_00937"),
    (False, True, 2, _RCTAgent, "UE_00229"),       # defaults for the rest (no callback): the class's call
    (True, False, 11, _RCMTAgent, "VFE_00938"),
])
def test_a_refused_agent_is_the_one_the_class_makes(reports, main, msg, n, cls, code):
    a = args(main, inst="no task" if not msg else None, msg=msg, n=n)
    agent = create(a)
    assert type(agent) is cls and codes(reports) == [code] and agent._RCTAgentBase__isInvalid
    reports.clear()
    direct = cls(*a)
    assert codes(reports) == [code] and str(direct) == str(agent) == ""


class Recorded(_RCTAgent):
    seen = []

    def __init__(self, *a):
        Recorded.seen.append(len(a))
        super().__init__(*a)


class Created(_RCTAgent):
    seen = []

    def __new__(cls, *a):
        Created.seen.append(len(a))
        return super().__new__(cls)


class Meta(type):
    seen = []

    def __call__(cls, *a):
        Meta.seen.append(len(a))
        return super().__call__(*a)


class Metaed(_RCTAgent, metaclass=Meta):
    __slots__ = ()


class Plain(_RCTAgent):
    __slots__ = ()


class BadTriple(_RCTAgent):
    __slots__ = ()

    @staticmethod
    def _EvaluateCtor(*a, **k):
        return (None, None)


@pytest.mark.parametrize("cls, seen", [(Recorded, Recorded.seen), (Created, Created.seen), (Metaed, Meta.seen),
                                       (Plain, None)], ids=lambda v: getattr(v, "__name__", ""))
def test_a_subclass_in_the_gate_s_place_is_made_as_its_call_makes_it(monkeypatch, reports, cls, seen):
    monkeypatch.setitem(vars(gc), "_CRCTAgent", cls)
    for _ in range(2):
        agent = create(args())
        assert type(agent) is cls and agent._RCTAgentBase__isInvalid
    assert seen is None or seen == [14, 14]
    assert codes(reports) == ["VFE_00932", "VFE_00932"]


def test_a_construction_failing_in_c_plus_plus_is_reported_as_the_call_s_error(monkeypatch, reports):
    monkeypatch.setitem(vars(gc), "_CRCTAgent", BadTriple)
    with pytest.raises(ValueError, match="expected 3 values to unpack, got 2"):
        BadTriple(*args(msg=False))
    reports.clear()
    assert create(args(msg=False)) is None
    assert [(c, "ValueError" in m and "expected 3 values to unpack, got 2" in m)
            for _, f, c, m in reports.all() if f == "_LogErrorEC"] == [("UE_00273", True)]


def test_a_constructor_replaced_on_the_class_after_use_is_called_until_restored(monkeypatch, reports):
    create(args())
    seen = []
    own = _RCTAgent.__init__

    def init(self, *a):
        seen.append(len(a))
        own(self, *a)

    monkeypatch.setattr(_RCTAgent, "__init__", init)
    assert type(create(args())) is _RCTAgent and seen == [14]
    monkeypatch.undo()
    assert type(create(args())) is _RCTAgent and seen == [14]
    assert codes(reports) == ["VFE_00932"] * 3


def test_the_module_s_agent_classes_are_the_gate_s():
    assert gc._CRCTAgent is hookjobenvoy._RCTAgent and gc._CRCMTAgent is hookjobenvoy._RCMTAgent
