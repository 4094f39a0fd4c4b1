"""The shared helpers for Python objects made in C++ (enum maker and caster, host-derived
classes, GIL-aware waiting, references dropped without the GIL, positional formatting)."""

import abc
import enum
import gc
import threading
import time
import weakref

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.types import _pyxprobe as probe
from _raz.fwssys.fwcore.types.sharedkinds import (_EDepInjCmd, _EExecutionCmdID, _ESubSysID,
                                                  _FwEnum, _FwIntEnum, _FwIntFlag)


# ---- enum maker -----------------------------------------------------------------------

@pytest.mark.parametrize("base", [enum.Enum, enum.IntEnum, enum.IntFlag])
def test_make_enum_on_host_bases(base):
    cls = probe.MakeEnum(base, "Made", [("eA", 1), ("eB", 2)], False, "Outer.Made")
    assert issubclass(cls, base)
    assert [m.name for m in cls] == ["eA", "eB"]
    assert cls(2) is cls.eB
    assert cls.__qualname__ == "Outer.Made"
    assert cls.__module__.endswith("._pyxprobe")
    assert isinstance(cls.eA, int) == (base is not enum.Enum)


def test_make_enum_unique_refuses_duplicates_and_plain_allows_aliases():
    with pytest.raises(ValueError):
        probe.MakeEnum(enum.IntEnum, "Dup", [("eA", 1), ("eB", 1)], True)
    alias = probe.MakeEnum(enum.IntEnum, "Alias", [("eA", 1), ("eB", 1)], False)
    assert alias.eB is alias.eA


def _half(self):
    return self.value // 2


def _noting_init(self, *args):
    self.noted = args


# A class attribute of a name the host sets on each member: the member's own attribute
# comes after it in the look-up.
class _DefaultSort:
    _sort_order_ = -1


class _SortedIntEnum(_DefaultSort, enum.IntEnum):
    pass


# Class-body entries besides the members: methods, a property, a private constant, an own
# representation, and entries the host takes as members or reads for its member maker.
EXTRAS = [
    {"half": _half, "doubled": property(lambda self: self.value * 2), "_Long__LIMIT": 7, "__str__": _half},
    {"helper": staticmethod(_half), "__doc__": "documented"},
    {"LIMIT": 7},  # a member
    {"_missing_": classmethod(lambda cls, v: None)},
    {"__new__": int.__new__},
    {"__init__": _noting_init},
]


@pytest.mark.parametrize("base, values, extra", [
    (enum.IntEnum, [i * 3 for i in range(200)] + [3], {}),  # the last one an alias
    (enum.Enum, [f"v{i}" for i in range(200)], {}),
    (_FwIntEnum, list(range(200)), {}),
    (enum.IntEnum, [4, 9, 4], {}),  # short ones take the same path
    (enum.Enum, ["a", "b"], {}),
    (_FwEnum, [2, 1], {}),
] + [(base, [2, 4, 6], extra) for base in (enum.IntEnum, _FwIntEnum) for extra in EXTRAS] + [
    # Flags: members of several bits or none stay out of the canonical names; values that
    # are not ascending make the class iterate in definition order.
    (enum.IntFlag, [1, 2, 4, 3], {}),
    (enum.Flag, [4, 1, 2], {}),
    (_FwIntFlag, [1, 2, 1 << 40, 2, 0], {}),
    (enum.IntFlag, [8, 16], EXTRAS[0]),
    (_SortedIntEnum, [5, 6, 7], {}),
])
def test_long_enum_is_the_class_the_host_makes(base, values, extra):
    """An enumeration gets its members added after the class is made: it must answer as
    the class the host makes from the same class body."""
    members = [(f"eM{i}", v) for i, v in enumerate(values)]
    made = probe.MakeEnum(base, "Long", members, False, extra=dict(extra))
    # The same class body, in the order the maker fills it.
    body = type(base).__prepare__("Long", (base,))
    body["__module__"], body["__qualname__"] = made.__module__, "Long"
    for name, value in list(extra.items()) + members:
        body[name] = value
    host = type(base)("Long", (base,), body)
    assert type(made) is type(host) and made.__mro__[1:] == host.__mro__[1:]

    def shape(cls):
        return ([(m.name, m.value, m._sort_order_, sorted(vars(m)), getattr(m, "noted", None))
                 for m in cls], list(cls._member_names_),
                [(k, m.name) for k, m in cls._member_map_.items()],
                [(k, m.name) for k, m in cls._value2member_map_.items()])

    assert shape(made) == shape(host)

    def own(cls):
        # The class's own entries; its member tables are compared above.
        skip = {"_member_names_", "_member_map_", "_value2member_map_", "_unhashable_values_"}
        # A method bound to the class itself compares by its function.
        bound = [k for k, v in vars(cls).items() if getattr(v, "__self__", None) is cls]
        return {k: (type(v) if k in skip else v.__func__ if k in bound else v)
                for k, v in vars(cls).items() if not k.startswith("eM")}

    assert list(own(made)) == list(own(host)) and own(made) == own(host)
    last = made(values[-1])
    assert made[last.name] is last and repr(last) == repr(host(values[-1])) and last in made
    with pytest.raises(AttributeError):
        made.eM1 = 5
    with pytest.raises(TypeError):
        class Sub(made):
            pass
    if len(set(values)) < len(values):
        with pytest.raises(ValueError):
            probe.MakeEnum(base, "LongDup", members, True)


# Signatures name the host's object kinds as pybind11 names their C++ types (without its
# namespace), whether the name is given or made from the type.
@pytest.mark.parametrize("fn, signature", [
    ("MakeEnum", "MakeEnum(base: object, name: str, members: list, unique: bool = False, qualname: str = '', "
                 "extra: dict = {}) -> object"),
    ("Waiters", "Waiters(arg0: handle) -> int"),
    ("GiveAtScopeEnd", "GiveAtScopeEnd(arg0: object, arg1: object) -> None"),
])
def test_signatures_name_host_kinds(fn, signature):
    assert getattr(probe, fn).__doc__.splitlines()[0] == signature


def test_make_enum_sequence_numbers_in_order():
    cls = probe.MakeEnumSequence(enum.IntEnum, "Seq", ["eX", "eY", "eZ"], 5)
    assert [(m.name, m.value) for m in cls] == [("eX", 5), ("eY", 6), ("eZ", 7)]


def test_derived_from_runtime_roots_inherit_their_operations():
    e = probe.MakeEnum(_FwEnum, "DE", [("eAlpha", "a")], True)
    ie = probe.MakeEnum(_FwIntEnum, "DIE", [("eOne", 1), ("xTwo", 2)], True)
    fl = probe.MakeEnum(_FwIntFlag, "DIF", [("ebfA", 1), ("ebfB", 2), ("ebfC", 1 << 40)], True)
    assert e.eAlpha.compactName == "Alpha"
    assert ie.xTwo.compactName == "Two"           # the first character goes, whatever it is
    assert fl.ebfA.compactName == "bfA"
    assert e.GetEnumsNum() == 0 and ie.GetEnumsNum() == 0
    combo = fl.ebfA | fl.ebfC
    assert isinstance(combo, fl)
    assert (combo.leftMostBitPosition, combo.rightMostBitPosition) == (40, 0)
    assert ie.eOne == 1 and isinstance(ie.eOne, int)
    with pytest.raises(ValueError):
        probe.MakeEnum(_FwIntEnum, "DupRoot", [("eA", 1), ("eB", 1)], True)


# ---- the caster -------------------------------------------------------------------------

def test_caster_both_ways():
    c = probe.Colour
    assert probe.EchoColour(c.eGreen) is c.eGreen
    assert probe.ColourValue(c.eBlue) == 4
    assert probe.ColourOf(1) is c.eRed
    combo = probe.ColourOf(5)                      # no member: the class builds the value
    assert isinstance(combo, c) and combo == 5
    assert probe.EchoColour(4) is c.eBlue          # an integer naming a member converts
    for bad in (3.0, "eRed", None, True):
        with pytest.raises(TypeError):
            probe.EchoColour(bad)


@pytest.mark.parametrize("member", list(probe.Colour) + [probe.ColourOf(5), probe.ColourOf(7)],
                         ids=lambda m: str(int(m)))
def test_caster_reads_each_members_value(member):
    # Members as registered and combinations the class made later alike.
    assert probe.ColourValue(member) == member.value


def test_caster_of_runtime_enums():
    x = _EExecutionCmdID
    assert probe.EchoExecCmd(x.eStopOrNOK) is x.eStopOrNOK
    assert probe.NextExecCmd(x.eAbortOrFailed) is x.eCancelOrNOK
    assert probe.NextExecCmd(x.eContinueOrOK) is x.eAbortOrFailed
    assert probe.EchoSubSysID(_ESubSysID.eMP) is _ESubSysID.eMP
    with pytest.raises(TypeError):
        probe.EchoExecCmd(_ESubSysID.eCore)        # a member of another enumeration


@pytest.mark.parametrize("echo, foreign", [
    (probe.EchoExecCmd, _EDepInjCmd.eInject),     # value 1 names eStopOrNOK
    (probe.EchoExecCmd, _EDepInjCmd.eDontCare),   # value 0 names eCancelOrNOK
    (probe.EchoColour, enum.IntFlag("Other", {"eFour": 4}).eFour),
])
def test_caster_refuses_member_of_another_enumeration_by_value(echo, foreign):
    with pytest.raises(TypeError):
        echo(foreign)


def test_member_kind_tests():
    assert probe.IsIntEnumMember(_ESubSysID.eCore)
    assert not probe.IsIntEnumMember(probe.Colour.eRed)
    assert not probe.IsIntEnumMember(3)
    assert probe.IsIntFlagMember(probe.Colour.eRed)
    assert not probe.IsIntFlagMember(_ESubSysID.eCore)


class _ClasslessInt(int):
    """An integer whose class cannot be asked for: an isinstance test of it fails."""

    @property
    def __class__(self):
        raise RuntimeError("no class")


def test_member_kind_tests_of_a_value_that_fails_isinstance():
    # The failed test answers false and leaves no exception behind.
    odd = _ClasslessInt(1)
    assert probe.IsIntEnumMember(odd) is False
    assert probe.IsIntFlagMember(odd) is False
    assert _EExecutionCmdID.ConvertFrom(odd) is _EExecutionCmdID.eAbortOrFailed


# ---- host-derived classes -----------------------------------------------------------------

@pytest.fixture(scope="module")
def ProbeError():
    return probe.MakeProbeError(Exception)


def test_host_derived_class_methods_and_delegation(ProbeError):
    assert issubclass(ProbeError, Exception)
    assert ProbeError.__module__.endswith("._pyxprobe")
    e = ProbeError.Create(41)
    assert isinstance(e, ProbeError) and e.args == ("made",)
    assert e.Twice(21) == 42
    assert e.implValue == 41
    assert e.Bump() == 42 and e.implValue == 42
    plain = ProbeError("plain")
    assert plain.implValue is None and plain.Bump() == -1
    plain.settable = "x"
    assert plain.settable == "x"
    assert ProbeError.Version() == 7 and plain.Version() == 7
    with pytest.raises(ProbeError):
        raise e


def test_host_derived_class_subclassing(ProbeError):
    class Sub(ProbeError):
        def Twice(self, x):
            return -x

    s = Sub.Create(3)
    assert type(s) is Sub                          # the class method gets the subclass
    assert s.Twice(5) == -5 and s.implValue == 3


def test_host_derived_override_and_constructor_in_cpp(ProbeError):
    Sub = probe.MakeProbeSubError(ProbeError)
    s = Sub("t")
    assert s.tag == "t" and s.args == ("t",)
    assert s.Twice(5) == 15                        # replaces the inherited C++ method
    assert ProbeError("p").Twice(5) == 10          # the base keeps its own


# ---- GIL-aware waiting ---------------------------------------------------------------------

def test_gil_release_helpers():
    assert probe.HoldsGil()
    assert not probe.HoldsGilWithoutGil()


def _Spin(stop, counter):
    while not stop.is_set():
        counter[0] += 1


@pytest.mark.timeout(30, method="thread")
def test_wait_releases_gil_while_blocking():
    gate = probe.Gate()
    result = []
    waiter = threading.Thread(target=lambda: result.append(gate.Wait(10.0)))
    waiter.start()
    # The waiter blocks in C++; this thread must still be able to run Python code.
    counter = [0]
    deadline = time.monotonic() + 0.3
    while time.monotonic() < deadline:
        counter[0] += 1
    assert counter[0] > 1000
    gate.Open()                                    # raw section, taken with the GIL held
    waiter.join(10)
    assert not waiter.is_alive()
    assert result == [True]


@pytest.mark.timeout(30, method="thread")
def test_wait_times_out_and_wait_forever_wakes(parked):
    gate = probe.Gate()
    t0 = time.monotonic()
    assert gate.Wait(0.05) is False
    assert time.monotonic() - t0 >= 0.04
    done = []
    waiter = threading.Thread(target=lambda: done.append(gate.WaitForever()))
    waiter.start()
    parked(gate)
    for _ in range(100):                           # raw sections while the waiter wakes up
        gate.Touch()
    gate.Open()
    waiter.join(10)
    assert done == [True]


@pytest.mark.timeout(30, method="thread")
def test_lock_releases_gil_while_blocking(parked):
    latch = probe.Latch()
    holding, release = threading.Event(), threading.Event()

    def Owner():
        latch.Acquire()
        holding.set()
        release.wait(10)                           # needs the GIL while the other blocks
        latch.Release()

    owner = threading.Thread(target=Owner)
    owner.start()
    assert holding.wait(10)
    blocked = threading.Thread(target=latch.AcquireRelease)
    blocked.start()
    parked(latch)
    # Python runs on while the other thread blocks on the latch.
    stop, counter = threading.Event(), [0]
    spinner = threading.Thread(target=_Spin, args=(stop, counter))
    spinner.start()
    deadline = time.monotonic() + 10
    while counter[0] == 0 and time.monotonic() < deadline:
        time.sleep(0.001)
    assert counter[0] > 0 and blocked.is_alive()
    release.set()
    for t in (owner, blocked):
        t.join(10)
        assert not t.is_alive()
    stop.set()
    spinner.join(10)


# ---- references dropped without the GIL ------------------------------------------------------

@pytest.mark.timeout(30, method="thread")
def test_reference_dropped_on_native_thread_is_released_later():
    class Payload:
        pass

    obj = Payload()
    ref = weakref.ref(obj)
    probe.DropOnNativeThread(obj)
    del obj
    deadline = time.monotonic() + 5
    while ref() is not None and time.monotonic() < deadline:
        time.sleep(0.01)                           # pending calls run between bytecodes
        gc.collect()
    assert ref() is None


@pytest.mark.timeout(30, method="thread")
def test_reference_dropped_while_the_main_thread_waits_in_cpp_is_released(parked):
    # Pending calls run only on the main thread. While it waits in C++ (the GIL released), a
    # thread that takes the GIL back through the helpers releases what was dropped.
    class Payload:
        pass

    result = []
    main_wait = probe.Gate()

    def Worker():
        obj = Payload()
        ref = weakref.ref(obj)
        parked(main_wait)                          # the main thread is in its wait
        probe.DropOnNativeThread(obj)
        del obj
        nap = probe.Gate()
        deadline = time.monotonic() + 5
        while ref() is not None and time.monotonic() < deadline:
            nap.Wait(0.01)
        result.append(ref() is None)
        main_wait.Open()

    worker = threading.Thread(target=Worker)
    worker.start()
    main_wait.Wait(20.0)
    worker.join(10)
    assert not worker.is_alive()
    assert result == [True]


# ---- texts -----------------------------------------------------------------------------------

@pytest.mark.parametrize("fmt, args, expected", [
    ("{} and {}", ["a", "b"], "a and b"),
    ("{1}-{0}-{1}", ["a", "b"], "b-a-b"),
    ("{{}} {}", ["x"], "{} x"),
    ("{} {} {}", ["only"], "only {} {}"),
    ("{7}", ["a"], "{7}"),
    ("{x} {}", ["a"], "{x} a"),
    ("open {", [], "open {"),
    ("", ["a"], ""),
])
def test_format_pos(fmt, args, expected):
    assert probe.FormatPos(fmt, args) == expected


# ---- waits that lose their condition to another thread -------------------------------

@pytest.mark.timeout(60, method="thread")
def test_wait_until_does_not_time_out_early_when_another_thread_took_the_condition(parked):
    gate = probe.Gate()
    results = []
    for _ in range(20):
        results.clear()
        ts = [threading.Thread(target=lambda: results.append(gate.TakeToken(10.0))) for _ in range(2)]
        for t in ts:
            t.start()
        parked(gate, 2)
        gate.GiveToken()                     # wakes both: one takes it, the other waits on
        while not results:
            time.sleep(0.001)
        gate.GiveToken()
        for t in ts:
            t.join(15)
        assert results == [True, True]


# ---- tests that raise --------------------------------------------------------------------

class _RaisingClass:
    @property
    def __class__(self):
        raise RuntimeError("no class")


class _RaisingBool:
    def __bool__(self):
        raise ValueError("no truth")


def test_isinstance_that_raises_answers_false_and_leaves_no_error():
    assert probe.IsInstance(_RaisingClass(), int) is False
    assert probe.IsInstance(3, int) is True
    assert probe.IsInstance(None, int) is False


class _Colour(enum.IntEnum):
    RED = 1


class _Shape(enum.Enum):
    ROUND = "round"


class _Registered(abc.ABC):
    pass


_Registered.register(int)


class _NamesAnotherClass:
    """A proxy whose `__class__` names the class it stands for."""

    __class__ = property(lambda self: _Colour)


class _LooksUpItself:
    def __getattribute__(self, name):
        return _Colour if name == "__class__" else object.__getattribute__(self, name)


class _ChecksBySize(type):
    def __instancecheck__(cls, obj):
        return isinstance(obj, str) and len(obj) > 2


class _Long(metaclass=_ChecksBySize):
    pass


class _SubMeta(type(_Colour)):
    """A metaclass derived from the enumerations' own, keeping its instance check."""


class _Size(enum.IntEnum, metaclass=_SubMeta):
    SMALL = 1


class _WithMethod:
    def run(self):
        return self


class _NamesAnotherClassWithMethod(_NamesAnotherClass):
    def run(self):
        return self


_BOUND = _WithMethod().run
_PROXY_BOUND = _NamesAnotherClassWithMethod().run

INSTANCE_CASES = [
    (_BOUND, _CoreInvocable), (_BOUND, _Colour), (_BOUND, type(_BOUND)), (_BOUND, _Registered), (_BOUND, object),
    (_PROXY_BOUND, _Colour), (_PROXY_BOUND, _CoreInvocable),
    (_Colour.RED, _Colour), (1, _Colour), (True, _Colour), (_Shape.ROUND, _Colour), (_Colour.RED, int),
    (_Shape.ROUND, _Shape), ("round", _Shape), (_Colour.RED, enum.Enum), (_EExecutionCmdID.eContinueOrOK, enum.Enum),
    (_EExecutionCmdID.eContinueOrOK, _EExecutionCmdID), (3, _EExecutionCmdID), (probe, type(probe)),
    (3, _Registered), ("x", _Registered), (_NamesAnotherClass(), _Colour), (_NamesAnotherClass(), _Shape),
    (_LooksUpItself(), _Colour), ("long", _Long), ("ab", _Long), (3, (_Shape, int)), (_Shape.ROUND, (_Colour, _Shape)),
    (3, _Size), (_Size.SMALL, _Size), (_Size.SMALL, _Colour), (object(), object), (_Colour, type), (_Colour, enum.EnumMeta),
]


@pytest.mark.parametrize("obj, cls", INSTANCE_CASES, ids=[f"{type(o).__name__}-{getattr(c, '__name__', 'tuple')}"
                                                          for o, c in INSTANCE_CASES])
def test_isinstance_answers_as_the_host(obj, cls):
    assert probe.IsInstance(obj, cls) is isinstance(obj, cls)


def test_truth_that_raises_passes_its_own_exception():
    with pytest.raises(ValueError, match="no truth"):
        probe.Truth(_RaisingBool())
    assert probe.Truth([1]) is True and probe.Truth(()) is False


def test_quietly_drops_what_the_report_raises():
    def boom():
        raise KeyError("x")
    assert probe.QuietlyRaise(boom) is True


# ---- C++ state of host-derived classes ------------------------------------------------

def test_impl_slot_survives_attribute_writes_and_pickling(monkeypatch):
    import copy
    import pickle
    cls = probe.MakeProbeError(ValueError)
    monkeypatch.setattr(probe, "ProbeError", cls, raising=False)
    e = cls.Create(41)
    e.note = "kept"
    e._qyrImplSlot = 5                      # lands in the instance dict, not the slot
    e.__dict__["_qyrImplSlot"] = 6
    assert e.implValue == 41
    for clone in (pickle.loads(pickle.dumps(e)), copy.deepcopy(e), copy.copy(e)):
        assert type(clone) is cls and clone.args == ("made",)
        assert clone.implValue == 41 and clone.note == "kept"
    d = copy.deepcopy(e)
    d.Bump()
    assert (d.implValue, e.implValue) == (42, 41)     # a deep copy has its own C++ part


def test_impl_required_refuses_an_instance_without_one():
    cls = probe.MakeProbeError(Exception)
    with pytest.raises(TypeError, match="not initialised"):
        cls("plain").Require()
    with pytest.raises(TypeError, match="not initialised"):
        cls.__new__(cls).Require()
    assert cls.Create(3).Require() == 3


def test_attribute_names_follow_the_text_of_a_reused_buffer():
    class Obj:
        def __init__(self):
            self.alpha, self.beta = 1, 0

        @property
        def gamma(self):
            return "g"

    o = Obj()
    names = ["alpha", "beta", "alpha", "gamma", "delta", "beta", "gamma"]
    assert probe.AttrsFromOneBuffer(o, names, None) == [1, 0, 1, "g", "<missing>", 0, "g"]
    probe.AttrsFromOneBuffer(o, ["epsilon", "alpha"], 7)
    assert (o.epsilon, o.alpha) == (7, 7)
    # A non-ASCII name takes the plain path and still finds the attribute.
    setattr(o, "caf\u00e9", 3)
    assert probe.AttrsFromOneBuffer(o, ["caf\u00e9", "alpha"], None) == [3, 7]
    with pytest.raises(AttributeError):
        probe.AttrsFromOneBuffer(type("Slotted", (), {"__slots__": ()})(), ["x"], 1)
