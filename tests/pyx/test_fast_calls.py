"""The runtime's call path for bound methods against pybind11's own dispatcher.

`FastPair` and `PlainPair` bind the same methods, the first through the call path, the
second through pybind11 alone: every call must answer the same, or fail with the same
exception and text (class names and addresses aside), and the functions must look the same.
"""
import inspect
import re

import pytest

from _raz.fwssys.fwcore.types import _pyxprobe as probe


class Idx:
    def __index__(self):
        return 3


class CountedIdx:
    """An index that counts how often a caster asks it."""

    asked = 0

    def __init__(self, value):
        self.value = value

    def __index__(self):
        CountedIdx.asked += 1
        return self.value


class BadRepr:
    def __repr__(self):
        raise RuntimeError("no repr")


def _norm(text):
    return re.sub(r"0x[0-9a-fA-F]+", "0x?", text.replace("PlainPair", "FastPair"))


def _outcome(call):
    try:
        value = call()
    except BaseException as e:  # noqa: BLE001 - the comparison is the point
        cause = e.__cause__
        return ("raised", type(e), _norm(str(e)), type(cause) if cause else None)
    if isinstance(value, (probe.FastPair, probe.PlainPair, probe.CastRoot)):
        return ("answered", type(value).__name__.replace("Plain", "Fast"))
    return ("answered", type(value), value)


def _self_of(cls, kind):
    if kind == "built":
        return cls(4)
    if kind == "half":
        return cls.__new__(cls)
    if kind == "sub":
        return type("Sub" + cls.__name__, (cls,), {})(4)
    raise AssertionError(kind)


def _resolve(cls, obj, arg):
    if arg == "SELF":
        return obj
    if arg == "OTHER":
        return cls(4)
    return arg


CALLS = [
    ("add", (1, 2), {}),
    ("add", (True, 2), {}),
    ("add", (Idx(), 1), {}),
    ("add", (1,), {"b": 2}),
    ("add", (), {"a": 1, "b": 2}),
    ("add", (1,), {}),
    ("add", (1, 2, 3), {}),
    ("add", (1.5, 2), {}),
    ("add", (2**70, 1), {}),
    ("add", (1, 2**40), {}),
    ("add", (1, 2), {"c": 3}),
    ("add", (1, 2), {"\udc80": 3}),
    ("add", (BadRepr(), 1), {}),
    ("scaled", (2.5,), {}),
    ("scaled", (2,), {}),
    ("scaled", ("2",), {}),
    ("label", ("x",), {}),
    ("label", (b"x",), {}),
    ("label", ("\ud800",), {}),
    ("label", (1,), {}),
    ("flag", (True,), {}),
    ("flag", (1,), {}),
    ("flag", (None,), {}),
    ("pick", (1,), {}),
    ("pick", (1, 2), {}),
    ("pick", (), {"o": 3}),
    ("span", (1,), {}),
    ("span", (1, 4), {}),
    ("span", (1, 4, 0.5), {}),
    ("span", (1, 4, 0.5, "z"), {}),
    ("span", (1, 4, 0.5, "z", 9), {}),
    ("span", (), {}),
    ("span", (1,), {"k": "w"}),
    ("span", ("1",), {}),
    ("span", (1, None), {}),
    ("needs", (1,), {}),
    ("needs", (1, 2), {}),
    ("needs", (1, None), {}),
    ("strict", (5,), {}),
    ("strict", (None,), {}),
    ("tail", (1,), {}),
    ("tail", (1,), {"w": 2}),
    ("tail", (1, 2), {}),
    ("tail", (), {"a": 1, "w": 2}),
    ("tail", (1,), {"w": 2, "z": 1}),
    ("tail", (1,), {"a": 2}),
    ("span", (1,), {"x": 0.5}),
    ("span", (), {"k": "z", "a": 1, "b": 4}),
    ("span", (1, 4), {"b": 5}),
    ("span", (1,), {"x": "0.5"}),
    ("needs", (), {"b": 2, "a": 1}),
    ("needs", (1,), {"b": None}),
    ("add", (), {"b": 1}),
    ("same", ("OTHER",), {}),
    ("same", (None,), {}),
    ("same", (1,), {}),
    ("held", ("SELF",), {}),
    ("held", (None,), {}),
    ("root", (), {}),
    ("bad_text", (), {}),
    ("nothing", (5,), {}),
    ("fail", (0,), {}),
    ("fail", (1,), {}),
    ("fail", (2,), {}),
    ("fail", (3,), {}),
    ("fail", (4,), {}),
    ("fail", (), {}),
    ("Id", (), {}),
    ("SetId", (7,), {}),
    ("spread", (), {}),
    ("spread", (1, "a"), {"k": 3}),
    ("spread", (), {"self": 1}),
    ("lead", (1,), {}),
    ("lead", (1, 2), {"k": 3}),
    ("lead", (), {"x": 1}),
    ("lead", (1,), {"x": 2}),
    ("lead", (1,), {"self": 2}),
    ("lead", ("1",), {}),
    ("lead", (None,), {}),
    ("lead", (4, 5), {"k": BadRepr()}),
    ("lead", (4,), {"\udc80": 3}),
    ("lead", (4,), {}),
]


@pytest.mark.parametrize("kind", ["built", "half", "sub"])
@pytest.mark.parametrize("name,args,kwargs", CALLS)
def test_the_call_path_answers_and_fails_as_pybind11(kind, name, args, kwargs):
    outcomes = []
    for cls in (probe.FastPair, probe.PlainPair):
        obj = _self_of(cls, kind)
        real = tuple(_resolve(cls, obj, a) for a in args)
        outcomes.append(_outcome(lambda: getattr(obj, name)(*real, **kwargs)))
        # The same through the class, self given as the first argument.
        outcomes.append(_outcome(lambda: getattr(cls, name)(obj, *real, **kwargs)))
    assert outcomes[0] == outcomes[2]
    assert outcomes[1] == outcomes[3]


@pytest.mark.parametrize("name", sorted({c[0] for c in CALLS}))
def test_a_method_on_the_path_looks_as_pybind11_made_it(name):
    fast, plain = getattr(probe.FastPair, name), getattr(probe.PlainPair, name)
    assert probe.HasFastEntry(fast) and not probe.HasFastEntry(plain)
    assert probe.IsGuarded(fast)
    for attr in ("__name__", "__qualname__", "__module__", "__doc__", "__text_signature__"):
        assert _norm(str(getattr(fast, attr))) == _norm(str(getattr(plain, attr))), attr
    assert type(vars(probe.FastPair)[name]) is type(vars(probe.PlainPair)[name])
    assert type(getattr(probe.FastPair(), name)) is type(getattr(probe.PlainPair(), name))
    assert _outcome(lambda: str(inspect.signature(fast))) == _outcome(lambda: str(inspect.signature(plain)))


def test_a_property_getter_takes_the_path_and_answers_as_pybind11():
    assert probe.HasFastEntry(probe.FastPair.ident.fget)
    assert not probe.HasFastEntry(probe.PlainPair.ident.fget)
    for cls in (probe.FastPair, probe.PlainPair):
        assert cls(9).ident == 9
        with pytest.raises(TypeError, match="not initialised"):
            cls.__new__(cls).ident


def test_the_getters_of_a_member_function_take_the_path_and_a_getter_capturing_it_does_not():
    obj = probe.FastPair(5)
    assert probe.HasFastEntry(probe.FastPair.ident2.fget)
    assert not probe.HasFastEntry(probe.FastPair.negident.fget)
    assert (obj.ident2, obj.negident) == (5, -5)
    assert (probe.PlainPair(5).ident2, probe.PlainPair(5).negident) == (5, -5)


@pytest.mark.parametrize("value", [3, 2**70])
def test_an_index_argument_is_asked_as_often_as_pybind11_asks_it(value):
    counts = []
    for cls in (probe.FastPair, probe.PlainPair):
        CountedIdx.asked = 0
        _outcome(lambda: cls(1).add(CountedIdx(value), 1))
        counts.append(CountedIdx.asked)
    assert counts[0] == counts[1]


def test_a_cast_answer_is_the_object_that_already_stands_for_it():
    obj = probe.FastPair(1)
    assert obj.root() is obj.root()
    assert obj.held(obj) and not obj.held(probe.FastPair(1))


def test_a_python_override_is_called_and_its_super_call_takes_the_path():
    seen = []

    class Sub(probe.FastPair):
        def add(self, a, b):
            seen.append((a, b))
            return super().add(a, b) * 10

        def Id(self):
            return "override"

    obj = Sub(1)
    assert obj.add(2, 3) == 60
    assert seen == [(2, 3)]
    assert obj.Id() == "override"
    # The base's own method on the same instance is still C++.
    assert probe.FastPair.Id(obj) == 1


def test_a_second_overload_added_later_is_chosen_by_pybind11():
    cls = type("Holder", (), {})
    probe.AddOverloadedProbe(cls)
    assert cls().twice(2) == 4
    assert cls().twice("ab") == "abab"
    with pytest.raises(TypeError, match="incompatible function arguments"):
        cls().twice(1.5)


@pytest.mark.parametrize(
    "module,cls,name",
    [
        ("_raz.fwssys.fwmt.ruzar.appjobpacer", "_AppJobPacer", "_ProcessExternalMsg"),
        ("_raz.fwssys.fwmt.ruzar.appjobpacer", "_AppJobPacer", "_ProcessInternalMsg"),
        ("_raz.fwssys.fwcore.types.sharedkinds", "_FwDecoFunc", "__get__"),
        ("_raz.fwssys.fwcore.lc.vitalbroker", "_VitalBroker", "_PxyIsJobRosterAvailable"),
        ("_raz.fwssys.fwcore.ipc.tsk.coreworkerplan", "_CoreWorkerProfile", "SetXTaskConn"),
        ("_raz.fwssys.fwmt.ruzar.appjoblink", "_AppJobLink", "_utAgent"),
        ("_raz.fwssys.fwcore.ipc.tsk.basecorejob", "_AbsCoreJob", "_utConn"),
        ("_raz.fwssys.fwmt.api.jobsettingscore", "_XTaskCfgBase", "_isSyncTask"),
        ("_raz.fwssys.fwmt.api.jobsettingscore", "_JobSettingsCore", "isSyncTask"),
        ("_raz.fwssys.fwmt.api.jobsettingscore", "_JobSettingsCore", "isValid"),
        ("qyrbelrte._qrteg._rfwg.gatecore", None, "_HMAIF"),
    ],
)
def test_the_runtime_hot_methods_take_the_path(module, cls, name):
    import importlib

    owner = importlib.import_module(module)
    fn = vars(getattr(owner, cls))[name] if cls else getattr(owner, name)
    # A property's getter (a read-write one's too).
    fn = fn.fget if isinstance(fn, property) else fn
    assert probe.HasFastEntry(fn)
    assert probe.IsGuarded(fn)


def test_a_property_getter_of_a_shared_lambda_answers_for_its_own_property():
    """One lambda type bound for several properties, each with its own captures."""
    obj = probe.FastPair(3)
    for name, want in (("tagged_a", "a3"), ("tagged_b", "b3")):
        assert probe.HasFastEntry(vars(probe.FastPair)[name].fget)
        assert getattr(obj, name) == want == getattr(probe.PlainPair(3), name)


def test_an_import_by_a_reused_text_answers_the_module_of_that_text():
    """Names given as texts whose storage is reused for the next name, more than a few."""
    import importlib

    names = [
        "json", "string", "textwrap", "queue", "heapq", "bisect", "random", "fractions", "decimal",
        "statistics", "difflib", "pprint", "reprlib", "enum", "graphlib", "numbers", "operator",
        "functools", "itertools", "copy", "shlex", "zlib", "base64", "struct", "codecs",
    ]
    for _ in range(2):
        for name in names:
            assert probe.ImportAttrOf(name, "__name__") == name
            assert probe.ImportAttrOf(name, "__doc__") == importlib.import_module(name).__doc__
