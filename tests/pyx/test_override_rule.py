"""One override rule: the hooks a Python subclass gives a runtime class (the trampolines) and
the members the runtime reaches by a typed reference are decided by what the class says now,
whenever the class changed, and a member replaced on the instance is what is called. Each case runs in a fresh interpreter: what is kept from a
first call is what is under test."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import qyrbelrte

PKG_ROOT = str(Path(qyrbelrte.__file__).resolve().parents[1])

HOOKS = """
from qyrbelrte._qrte._raz.fwssys.fwcore.types import sharedkindsplus as skp
Base = getattr(skp, BASE)
class Sub(Base):
    pass
"""

PROBE = """
from qyrbelrte._qrte._raz.fwssys.fwcore.types import _pyxprobe as P
HopProbe, reach = P.HopProbe, lambda o: list(P.ReachAnswer(o))
"""


def run_fresh(prelude, body, base=""):
    """Runs `body` after `prelude` in a new interpreter; answers what it left in `seen` and
    the fatal lines written after its first step (the line `mark()` writes)."""
    script = ("import json, sys\nimport qyrbelrte\nBASE = %r\n" % base + prelude +
              "def mark():\n    print('--mark--', flush=True)\n" + body +
              "\nprint(json.dumps(seen), flush=True)\n")
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=PKG_ROOT, PYTHONSAFEPATH="1"))
    assert proc.returncode == 0, proc.stdout[-2000:] + proc.stderr[-3000:]
    lines = proc.stdout.splitlines()
    after = lines[lines.index("--mark--") + 1:-1] if "--mark--" in lines else lines[:-1]
    return json.loads(lines[-1]), sum("FTL:" in ln for ln in after)


# (case, body, what `seen` holds, fatal lines after the mark)
HOOK_CASES = [
    ("hook added to the class after the first call", """
o = Sub(); str(o); mark()
Sub._ToString = lambda self: "PATCHED"
seen = [str(o), str(Sub())]
""", ["PATCHED", "PATCHED"], 0),
    # A replacement on the instance that calls the bound member reaches C++ from there.
    ("hook put on one instance after the first call", """
o, other = Sub(), Sub(); str(o); mark()
o._ToString = lambda: "MINE" + Base._ToString(o)
seen = [str(o), str(other), o._ToString()]
""", ["MINE", "", "MINE"], 3),
    ("hook taken off the class after the first call", """
class Sub(Base):
    def _ToString(self):
        return "BODY"
o = Sub(); first = str(o); mark()
del Sub._ToString
seen = [first, str(o)]
""", ["BODY", ""], 1),
    ("override that calls the bound member", """
class Sub(Base):
    def _ToString(self):
        return "X" + super()._ToString()
o = Sub(); str(o); mark()
seen = [str(o), str(Sub())]
""", ["X", "X"], 2),
    ("clean-up hook added after the first clean-up", """
Sub().CleanUp(); mark()
calls = []
Sub._CleanUp = lambda self: calls.append("late")
o = Sub(); o.CleanUp()
seen = [calls, o._bCleanedUp]
""", [["late"], True], 0),
    ("clean-up hook put on one instance after a first clean-up", """
Sub().CleanUp(); mark()
calls = []
o, other = Sub(), Sub()
o._CleanUp = lambda: calls.append("mine")
o.CleanUp(); other.CleanUp()
seen = [calls, o._bCleanedUp, other._bCleanedUp]
""", [["mine"], True, True], 0),
]


@pytest.mark.parametrize("base", ["_AbsSlotsObject", "_AbsObject"])
@pytest.mark.parametrize("body, seen, fatal", [c[1:] for c in HOOK_CASES], ids=[c[0] for c in HOOK_CASES])
def test_hooks_follow_the_class_and_the_instance(base, body, seen, fatal):
    assert run_fresh(HOOKS, body, base) == (seen, fatal)


# (case, body, [(the hop's object found, Exactly's found, the answer) at each step])
REACH_CASES = [
    ("the bound class", """
seen = [reach(HopProbe())]
""", [[True, True, "cpp"]]),
    ("the member patched onto the bound class after use, then put back", """
o = HopProbe(); seen = [reach(o)]
own = HopProbe.Answer
HopProbe.Answer = lambda self: "patched"
seen += [reach(o), reach(HopProbe())]
HopProbe.Answer = own
seen.append(reach(o))
""", [[True, True, "cpp"], [False, False, "patched"], [False, False, "patched"], [True, True, "cpp"]]),
    ("another member patched onto the bound class", """
o = HopProbe(); seen = [reach(o)]
HopProbe.Extra = lambda self: 0
seen.append(reach(o))
del HopProbe.Extra
seen.append(reach(o))
""", [[True, True, "cpp"], [True, False, "cpp"], [True, True, "cpp"]]),
    # A Python interface joined to the bound class's bases (as the binding joins the front
    # end's interfaces): its own functions are the class's, not patches.
    ("a Python interface among the bound class's bases", """
class Iface:
    def Answer(self):
        return "iface"
    def Other(self):
        return 1
HopProbe.__bases__ = (HopProbe.__bases__[0], Iface)
o = HopProbe(); seen = [reach(o)]
Iface.Later = lambda self: 2
Iface.Answer = lambda self: "late iface"
seen.append(reach(o))
HopProbe.Answer = lambda self: "patched"
seen.append(reach(o))
""", [[True, True, "cpp"], [True, True, "cpp"], [False, False, "patched"]]),
    ("a subclass", """
class S(HopProbe):
    pass
seen = [reach(S())]
""", [[True, False, "cpp"]]),
    ("a subclass's override", """
class S(HopProbe):
    def Answer(self):
        return "override"
seen = [reach(S())]
""", [[False, False, "override"]]),
    ("the member replaced on an instance after use", """
class S(HopProbe):
    pass
s = S(); seen = [reach(s)]
s.Answer = lambda: "instance"
seen += [reach(s), reach(S())]
del s.Answer
seen.append(reach(s))
""", [[True, False, "cpp"], [False, False, "instance"], [True, False, "cpp"], [True, False, "cpp"]]),
]


@pytest.mark.parametrize("body, seen", [c[1:] for c in REACH_CASES], ids=[c[0] for c in REACH_CASES])
def test_typed_references_follow_the_class_and_the_instance(body, seen):
    assert run_fresh(PROBE, body)[0] == seen
