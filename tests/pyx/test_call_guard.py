"""A keyword argument whose name UTF-8 cannot hold (a lone surrogate) on any bound function:
the call raises TypeError, as any call that fits no overload, instead of letting a C++
exception out through the interpreter's C frames (which ended the process, or cost a level
of the recursion limit for good). Each sweep runs in a fresh interpreter."""

import json

import pytest
from classsweep import run_sweep
from e2erun import DEPTH_PROBE

_DEPTH = DEPTH_PROBE

# Every pybind11 function reachable from a runtime module, as stored on it and on its classes
# (nested classes, properties, static and class methods too), called once with a surrogate
# keyword: first argument a half-made instance of the class for a class's member. Functions
# that take **kwargs would run and are left out; they are tested one by one below.
_SWEEP = _DEPTH + """
def pybind11_function(o):
    return (type(o).__name__ == "builtin_function_or_method" and
            type(getattr(o, "__self__", None)).__name__ == "PyCapsule")

def bound_functions():
    seen, found = set(), []
    def visit(o, where, inst):
        if isinstance(o, type):
            if o in seen:
                return
            seen.add(o)
            try:
                inst = o.__new__(o)
            except Exception:
                inst = None
            for k, v in list(vars(o).items()):
                visit(v, f"{o.__qualname__}.{k}", inst)
        elif isinstance(o, property):
            for part in (o.fget, o.fset, o.fdel):
                visit(part, where, inst)
        elif isinstance(o, (staticmethod, classmethod)):
            visit(o.__func__, where, inst)
        else:
            if type(o).__name__ == "instancemethod":
                o = o.__func__
            if pybind11_function(o) and id(o) not in seen:
                seen.add(id(o))
                found.append((where, o, inst))
    for m in runtime_modules():
        for k, v in list(vars(m).items()):
            if not isinstance(v, type(m)):
                visit(v, f"{m.__name__}.{k}", None)
    return found

d0 = depth()
called, wrong = 0, []
for where, f, inst in bound_functions():
    if "**kwargs" in (f.__doc__ or "") + (getattr(f, "__text_signature__", None) or ""):
        continue
    try:
        f(*(() if inst is None else (inst,)), **{"\\ud800": 1})
        wrong.append((where, "answered"))
    except TypeError as xcp:
        text = str(xcp)
        if "incompatible" in text and "\\\\ud800=1" not in text:
            wrong.append((where, text[-200:]))
    except BaseException as xcp:
        wrong.append((where, repr(xcp)[:200]))
    called += 1
print("OUT " + json.dumps(dict(called=called, wrong=wrong, depth=[d0, depth()])))
"""


def outcome(stdout):
    return json.loads(next(line[4:] for line in stdout.splitlines() if line.startswith("OUT ")))


@pytest.mark.timeout(300)
def test_every_bound_function_refuses_a_surrogate_keyword_name():
    out = outcome(run_sweep("import json\n" + _SWEEP, timeout=240))
    assert out["wrong"] == [] and out["called"] > 3000
    assert out["depth"][0] == out["depth"][1]


# Functions that take **kwargs and check the names themselves; and the message of a call
# that fits no overload.
_KEYWORDS = _DEPTH + """
import json
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.assys.ifs.jobweaveface import _IXTask
from _raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgentBase
from _rfwg import gatecore as gc

def outcome(call):
    try:
        call()
        return "answered"
    except TypeError as xcp:
        return "TypeError: " + str(xcp)
    except BaseException as xcp:
        return type(xcp).__name__

emblem = _JobEmblem(taskName_="t", taskID_=5)
face = _IXTask.__new__(_IXTask)
d0 = depth()
seen = {}
for _ in range(200):
    seen = {
        "gate": outcome(lambda: gc._HMAIF(**{"\\ud800": 1})),
        "emblem ids": outcome(lambda: _JobEmblem._UpdateRuntimeIDs(emblem, **{"\\ud800": 1})),
        "interface op": outcome(lambda: face.SelfCheckSleep(**{"\\ud800": 1})),
        "interface op, known name twice": outcome(lambda: face.SelfCheckSleep(0.1, **{"sleepTime_": 0.1})),
        "agent query": outcome(lambda: _RCTAgentBase._RcJoin(_RCTAgentBase(), **{"a\\udfffb": 1})),
    }
print("OUT " + json.dumps(dict(seen=seen, depth=[d0, depth()])))
"""


def test_functions_that_check_keyword_names_themselves_refuse_a_surrogate():
    out = outcome(run_sweep(_KEYWORDS, timeout=120))
    seen = out["seen"]
    assert seen["gate"].startswith("TypeError: _HMAIF(): incompatible function arguments")
    assert seen["gate"].endswith("kwargs: \\ud800=1")
    assert seen["emblem ids"] == "TypeError: _UpdateRuntimeIDs() got an unexpected keyword argument '\\ud800'"
    assert seen["interface op"] == "TypeError: SelfCheckSleep() got an unexpected keyword argument '\\ud800'"
    assert seen["interface op, known name twice"] == "TypeError: SelfCheckSleep() got multiple values for argument 'sleepTime_'"
    assert seen["agent query"].startswith("TypeError: _RcJoin(): incompatible function arguments")
    assert "a\\udfffb=1" in seen["agent query"]
    assert out["depth"][0] == out["depth"][1]


# The walk passes over a class it went through before only while the class is unchanged: a
# function put on a walked class, or on a class nested in one, afterwards is guarded by the
# next walk that reaches it.
def _set_on_class(cls, nested, f):
    setattr(cls, "late", f)


def _set_on_nested(cls, nested, f):
    setattr(nested, "late", f)


def _set_as_property(cls, nested, f):
    setattr(cls, "late", property(f))


def _late_function(where):
    part = vars(where)["late"]
    return part.fget if isinstance(part, property) else part


@pytest.mark.parametrize("put", [_set_on_class, _set_on_nested, _set_as_property])
def test_a_function_put_on_a_walked_class_is_guarded_by_the_next_walk(put):
    import types

    from _raz.fwssys.fwcore.types import _pyxprobe as probe

    nested = type("Nested", (), {})
    cls = type("Holder", (), {"Nested": nested, "early": probe.UnguardedFunction()})
    scope = types.ModuleType("guardwalk_scope")
    scope.Holder = cls
    probe.GuardCalls(scope)
    assert probe.IsGuarded(vars(cls)["early"])
    late = probe.UnguardedFunction()
    assert not probe.IsGuarded(late)
    put(cls, nested, late)
    getattr(cls, "late", None), getattr(nested, "late", None)  # a read tags the changed class again
    probe.GuardCalls(scope)
    where = nested if put is _set_on_nested else cls
    assert probe.IsGuarded(_late_function(where))
    assert late(1) == 2
