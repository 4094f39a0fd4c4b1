"""What help() and inspect show of the operations an application calls: a text of its own for
each (not only the signature line that the binding writes), and a signature inspect.signature
reads for each function."""

import inspect
import pydoc
import re
import types
from pathlib import Path

import pytest

import qyrbelrte  # noqa: F401  (the short import roots)
from qyrbelrte._qrte._raz.fwssys.fwmp.forkenvoy import _XProcessAgent
from qyrbelrte._qrte._raz.fwssys.fwmt.api.hookjobenvoy import _RCMTAgent, _RCTAgent, _RCTAgentBase
from qyrbelrte._qrteg._rfwg import gatecore
from qyrbelrte._qrteg._rfwg.gatejobs import _XTask
from qyrbelrte._qrteg._rfwg.gateletters import _XMessage, _XMessageHeader, _XPayload

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "guide.md"
# The binding's own first line: "name(self: handle, a: object = None) -> object".
BINDING_LINE = re.compile(r"^\w+\(.*\) -> .*$")


def own_text(member):
    """The member's text without the binding's signature line."""
    doc = inspect.getdoc(member) or ""
    lines = doc.splitlines()
    if lines and BINDING_LINE.match(lines[0]):
        lines = lines[1:]
    return "\n".join(lines).strip()


def documented():
    """(where, member) of every operation the application reaches: the gate's functions, the
    task agents' `_Rc` operations and their facade's bound operations, every member of the
    child-process agent, the payload and the message facades."""
    found = [(f"gatecore.{n}", getattr(gatecore, n)) for n in gatecore.__all__]
    for cls, keep in ((_RCTAgentBase, lambda n: n.startswith("_Rc")),
                      (_XTask, lambda n: not n.startswith("_") and type(vars(_XTask)[n]).__name__ == "instancemethod"),
                      (_XProcessAgent, lambda n: not n.startswith(("__", "_XProcessAgent__"))),
                      (_XPayload, lambda n: not n.startswith("_")),
                      (_XMessageHeader, lambda n: not n.startswith("_")),
                      (_XMessage, lambda n: not n.startswith("_"))):
        found += [(f"{cls.__name__}.{n}", getattr(cls, n)) for n in sorted(vars(cls)) if keep(n)]
    return found


@pytest.mark.parametrize("where, member", documented(), ids=[w for w, _ in documented()])
def test_each_operation_has_a_text_and_a_signature(where, member):
    assert own_text(member), where
    if callable(member) and not isinstance(member, type):
        inspect.signature(member)


def guide_names():
    """The operations that the guide's tables and examples name: the task agent's (`_Rc...`),
    the child-process agent's (`child._...`), the message's, its header's and the payload's."""
    text = GUIDE.read_text(encoding="utf-8")
    agent = set(re.findall(r"`(_Rc\w+)\(", text))
    child = set(re.findall(r"\bchild\.(_\w+)", text))
    letters = set(re.findall(r"`(?:msg\.)?(msg[A-Z]\w+|GetParameter)\b", text))
    return agent, child, letters


def test_every_operation_of_the_guide_is_documented():
    agent, child, letters = guide_names()
    assert len(agent) > 10 and len(child) > 5 and len(letters) > 3
    for cls in (_RCTAgent, _RCMTAgent):
        assert all(own_text(getattr(cls, n)) for n in agent), cls
    assert all(own_text(getattr(_XProcessAgent, n)) for n in child)
    for n in letters:
        owner = next(c for c in (_XMessage, _XMessageHeader, _XPayload) if hasattr(c, n))
        assert own_text(getattr(owner, n)), n


def test_signatures_name_the_parameters_and_defaults():
    assert str(inspect.signature(_RCTAgent._RcJoin)) == "(self, /, maxWTime_=None)"
    assert str(inspect.signature(_RCTAgent._RcStart)) == "(self, /, *args, **kwargs)"
    assert str(inspect.signature(_XProcessAgent._Join)) == "(self, /, maxWTime_=None)"
    assert str(inspect.signature(gatecore._HMCP)) == "(cont_=None, bSkipSerDes_=False)"
    send = inspect.signature(_RCTAgent._RcSendMsg).parameters
    assert send["msgLabelID_"].default is qyrbelrte.api.EXmsgPredefinedID.DontCare
    # A bound operation, as the application calls it.
    assert str(inspect.signature(types.MethodType(_XPayload.GetParameter, object()))) == "(paramKey_)"


def test_help_of_an_agent_class_lists_its_operations():
    """help() of a class leaves out names starting with an underscore: the class text lists them."""
    text = pydoc.render_doc(_RCTAgent, renderer=pydoc.plaintext)
    for name in [n for n in vars(_RCTAgentBase) if n.startswith("_Rc")]:
        assert f"    {name}(" in text, name
    assert "_RcJoin(maxWTime_=None)\n |          Waits until the task has ended" in text
