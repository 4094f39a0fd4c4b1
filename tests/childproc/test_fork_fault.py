"""The child-process exception: the byte budget (reserve, message cap next to a reason), the
fields it keeps, the cuts that fit a text, its text form, its serialisation and the way
back from a child."""

import multiprocessing
import pickle
import threading

import pytest

import childkit as ck
from childkit import K, PSXcp, PxsXcp, TSXcp, raw, text

MARK = "..."
EMPTY = dict(message=None, code=None, reason=None, reasonType=None, isCausedByException=False)


def fields(x):
    return {f: getattr(x, f) for f in EMPTY}


def stepwise(s, budget):
    """The text that cutting 32 characters per pass, the mark appended, makes fit."""
    while len(pickle.dumps(s)) > budget and s != MARK:
        s = s[:len(s) - 32] + MARK if len(s) > 32 else MARK
    return s


@pytest.mark.usefixtures("no_guide")
@pytest.mark.parametrize("budget, reason, usable", [
    (None, None, False), (0, None, False), (-5, None, False), (1.5e4, None, False), ("9728", None, False),
    (True, None, False), (256, None, False), (257, None, True),
    (767, ValueError("r"), False), (768, ValueError("r"), True), (9728, ValueError("r"), True),
], ids=repr)
def test_the_budget_decides_whether_anything_is_kept(budget, reason, usable):
    x = PxsXcp(" msg ", 12, reason, budget)
    assert x.args == ("_PxsException",)
    if not usable:
        assert fields(x) == EMPTY
        assert str(x) == raw(K.eLogMsg_PxsException_TID_002).format("PxsException", "-", None)
        return
    assert x.code == 12 and x.message in ("msg", MARK)  # 257: one byte left, only the bare mark
    if reason is not None:
        assert (x.reason, x.reasonType, x.isCausedByException) == (reason, ValueError, True)


def test_the_class_wide_budget_applies_without_one_of_its_own(no_guide):
    assert fields(PSXcp("m", 3)) == EMPTY and fields(TSXcp("m", 3)) == EMPTY
    assert TSXcp("m", 3, None, 9728).code == 3
    PxsXcp._DepInjection(9728)
    assert (PSXcp("m", 3).code, TSXcp("m", 3).code) == (3, 3)
    PxsXcp._DepInjection("big")
    assert fields(PSXcp("m", 3)) == EMPTY
    with pytest.raises(TypeError):
        PSXcp("m", 3, None, 9728)
    with pytest.raises(TypeError):
        PSXcp(maxXPS_=9728)


@pytest.mark.parametrize("msg, code, xcp, want", [
    ("  spaced  ", True, None, dict(message="spaced", code=True)),
    ("   ", "7", None, dict(message=raw(K.eLogMsg_PxsException_TID_001), code=None)),
    (None, 7.0, None, dict(message=raw(K.eLogMsg_PxsException_TID_001), code=None)),
    (5, -1, ValueError, dict(message=raw(K.eLogMsg_PxsException_TID_001), code=-1)),
    ("m", 2, "a text", dict(message="m", code=2)),
], ids=repr)
def test_message_code_and_what_counts_as_a_reason(msg, code, xcp, want):
    x = PxsXcp(msg, code, xcp, 9728)
    assert fields(x) == dict(EMPTY, **want)


@pytest.mark.parametrize("n, chars", [(600, "a"), (1000, "ä€"), (3000, "a\U0001F600"), (1320, "x")])
def test_a_message_next_to_a_reason_is_cut_as_pass_by_pass(n, chars):
    msg = (chars * n)[:n]
    x = PxsXcp(msg, 1, ValueError("r"), 9728)
    assert x.message == stepwise(msg, 512) and len(pickle.dumps(x.message)) <= 512
    assert x.message.endswith(MARK)


def test_a_reason_too_large_is_kept_as_its_cut_text():
    reason = RuntimeError("w" * 20000)
    x = PxsXcp("m", 1, reason, 9728)
    budget = 9728 - 256 - len(pickle.dumps("m"))
    assert x.reason == stepwise(str(reason), budget) and x.reasonType is RuntimeError and x.isCausedByException
    assert len(x._Serialize()) <= 9728


@pytest.mark.timeout(60)
def test_a_reason_of_megabytes_is_fitted_at_once():
    x = TSXcp("m", 1, RuntimeError("z" * 2_000_000), 9728)
    assert x.reason.endswith(MARK) and len(x._Serialize()) <= 9728
    assert x.reason == "z" * (len(x.reason) - 3) + MARK


def test_a_budget_below_the_bare_mark_gives_the_bare_mark():
    assert PxsXcp("message", None, None, 257).message == MARK


def test_a_reason_the_serialiser_refuses_makes_the_construction_fail():
    with pytest.raises(TypeError, match="pickle"):
        PxsXcp("m", 1, ValueError(threading.Lock()), 9728)


def test_serialise_answers_none_for_what_cannot_be_serialised():
    x = PxsXcp("m", 1, ValueError("r"), 9728)
    x.code = lambda: 0  # the setter stores anything
    assert x._Serialize() is None


def test_the_text_form():
    x = TSXcp("boom", 7, KeyError("k"), 9728)
    assert str(x) == raw(K.eLogMsg_PxsException_TID_002).format("PxsTSException", 7, "boom") + \
        raw(K.eLogMsg_PxsException_TID_003).format("KeyError", KeyError("k"))
    x.code = "any"
    assert str(x).startswith(raw(K.eLogMsg_PxsException_TID_002).format("PxsTSException", "any", "boom"))


@pytest.mark.timeout(120)
def test_a_spawned_child_s_failure_comes_back_with_its_fields(no_guide):
    ctx = multiprocessing.get_context("spawn")
    rx, tx = ctx.Pipe(duplex=False)
    assert ck.run_child(ctx, ck.serialized_failure, " boom ", 9, RuntimeError("cause"), 9728, tx) == 0
    x = pickle.loads(rx.recv())
    assert type(x) is TSXcp and x.args == ("_PxsTSException",)
    assert (x.message, x.code, x.reasonType, str(x.reason)) == ("boom", 9, RuntimeError, "cause")
