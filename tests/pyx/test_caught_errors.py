"""The host's error for a C++ exception at each place that turns one into it: a module's
`__getattr__`, what a bound function's dispatcher lets out, and the gate's direct operations.
Each place raises its own classes and texts for the same kinds."""

import pytest

import qyrbelrte  # noqa: F401
from _rfwg import _caughtprobe as P

UNKNOWN_GETATTR = "an unknown C++ exception left a module's __getattr__"
UNKNOWN_BOUND = "an unknown C++ exception left a bound function"

# kind: (module __getattr__, let out of a dispatcher, direct operation), each (class, args).
KINDS = {
    "host": [(KeyError, ("k",))] * 3,
    "binding": [(ValueError, ("bad kind",))] * 3,
    "no_memory": [(MemoryError, ()), (MemoryError, ()), (MemoryError, ("std::bad_alloc",))],
    "out_of_range": [(SystemError, ("past the end",))] * 2 + [(IndexError, ("past the end",))],
    "overflow": [(SystemError, ("too big",))] * 2 + [(OverflowError, ("too big",))],
    "invalid_argument": [(SystemError, ("not that",))] * 2 + [(ValueError, ("not that",))],
    "runtime": [(SystemError, ("boom",))] * 2 + [(RuntimeError, ("boom",))],
    "unknown": [(SystemError, (UNKNOWN_GETATTR,)), (SystemError, (UNKNOWN_BOUND,)), None],
}
SITES = {
    "module getattr": lambda kind: getattr(P.GetattrModule(), kind),
    "let out of a dispatcher": lambda kind: P.LetOut(kind),
    "direct operation": lambda kind: P.Direct(kind),
}


@pytest.mark.parametrize("site", list(SITES))
@pytest.mark.parametrize("kind", list(KINDS))
def test_each_place_raises_its_own_error_for_each_kind(site, kind):
    expected = KINDS[kind][list(SITES).index(site)]
    if expected is None:
        # Not a standard exception: the direct operation lets it pass on, untranslated.
        assert SITES[site](kind) == "passed on"
        return
    cls, args = expected
    with pytest.raises(Exception) as caught:
        SITES[site](kind)
    assert type(caught.value) is cls and caught.value.args == args


def test_a_binding_error_keeps_its_own_class_everywhere():
    for site in SITES.values():
        with pytest.raises(RuntimeError):
            site("cast")


def test_a_bound_function_translates_for_itself():
    # What its dispatcher translates never reaches the guard: the binding's own mapping.
    with pytest.raises(IndexError, match="past the end"):
        P.Bound("out_of_range")
    with pytest.raises(KeyError):
        P.Bound("host")


@pytest.mark.parametrize("call", [P.Bound, P.LetOut], ids=["translated by its dispatcher", "let out"])
def test_a_keyword_utf8_cannot_hold_fits_no_overload(call):
    with pytest.raises(TypeError, match="incompatible"):
        call("host", **{"\udcff": 1})


def test_a_keyword_refused_by_the_host_s_error_keeps_it():
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        P.LetOut("nothing", k=1)


def test_each_place_answers_when_nothing_is_thrown():
    assert P.LetOut("nothing") is None and P.Direct("nothing") is None
    assert P.GetattrModule().nothing is None
