"""The gate's class references bound by its own `__getattr__` are kept while neither the
gate module's dictionary nor the class's module's dictionary changes: a class replaced in its
module, a reference set on the gate or another `__getattr__` given to the gate after the
first requests is what the next request reaches."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.api import hookjobenvoy
from _raz.fwssys.fwmt.api.hookjobenvoy import _RCMTAgent, _RCTAgent
from _rfwg import gatecore as gc
from qyrbelrte.api import EExecutionCmdID as X, IRCTask

pytestmark = pytest.mark.timeout(60)


class Task(IRCTask):
    pass


def create(main=False):
    a = [main, Task(), "name", lambda t: X.STOP, None, None, None, None, None, False, True, False, False, 0]
    return gc._HMAIF(gc._ApiRequest(gc._EApiRequestKey.eCreateRCTA, a, {}, None))


class Plain(_RCTAgent):
    __slots__ = ()


class PlainMain(_RCMTAgent):
    __slots__ = ()


def _in_module(mp, main):
    mp.setattr(hookjobenvoy, "_RCMTAgent" if main else "_RCTAgent", PlainMain if main else Plain)


def _on_gate(mp, main):
    mp.setitem(vars(gc), "_CRCMTAgent" if main else "_CRCTAgent", PlainMain if main else Plain)


def _gate_getattr(mp, main):
    own = vars(gc)["__getattr__"]
    mp.setitem(vars(gc), "__getattr__",
               lambda n: (PlainMain if main else Plain) if n in ("_CRCTAgent", "_CRCMTAgent") else own(n))


@pytest.mark.parametrize("main", [False, True], ids=["task", "main"])
@pytest.mark.parametrize("replace", [_in_module, _on_gate, _gate_getattr], ids=lambda f: f.__name__.strip("_"))
def test_a_replaced_agent_class_is_made_until_restored(monkeypatch, reports, main, replace):
    own = _RCMTAgent if main else _RCTAgent
    for _ in range(2):
        assert type(create(main)) is own  # the binding kept
    replace(monkeypatch, main)
    for _ in range(2):
        assert type(create(main)) is (PlainMain if main else Plain)
    monkeypatch.undo()
    assert type(create(main)) is own
    assert gc._CRCMTAgent is _RCMTAgent and gc._CRCTAgent is _RCTAgent


def test_a_module_changed_beside_the_kept_class_still_answers_it(monkeypatch, reports):
    create()
    monkeypatch.setattr(hookjobenvoy, "_unrelated_member", 1, raising=False)
    assert type(create()) is _RCTAgent
