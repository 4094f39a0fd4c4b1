"""Result tokens seen from the child: the write and close, its size limits and replacement
payloads, and a parent that polls while a child writes."""

import multiprocessing
import pickle
import time

import pytest

import childkit as ck
from childkit import HO, E, ExitData, Header, K, Mgr, TSXcp, text

WRITE = int(E.eWriteRteToken)


def pair(g, size):
    """(parent's token, child's token) over one new segment holding the initial header."""
    parent = ck.new_segment(size)
    parent.buf[:g._headerSize] = g._initialPayload
    return parent, Mgr.OpenToken(parent.name)


def header_sz(token, g):
    return pickle.loads(bytes(token.buf[:g._headerSize]))._sz


@pytest.fixture(params=["tracking", "untracked"])
def any_guide(request, no_guide):
    return ck.Guide(bXcpTrackingDisabled_=request.param == "untracked")


@pytest.mark.parametrize("at", ["max", "capacity", "both"])
def test_a_record_exactly_at_a_limit_is_written_unchanged(any_guide, at):
    g = any_guide
    rec = ck.exit_data("y" * 300)
    n = ck.dump_len(rec)
    parent, child = pair(g, g._headerSize + (n + 5000 if at == "max" else n))
    assert child._WriteClose(rec, g, n + 5000 if at == "capacity" else n) is None
    assert child.buf is None and ck.segment_exists(parent.name)
    assert parent._IsReadyToLoad() is E.eSuccess and header_sz(parent, g) == HO + n
    assert parent._ReadUnlink().exitData == "y" * 300


@pytest.mark.parametrize("over, key", [("both", K.eLogMsg_PxsException_TID_015),
                                       ("max", K.eLogMsg_PxsException_TID_015),
                                       ("capacity", K.eLogMsg_PxsException_TID_004)])
def test_an_over_long_record_is_replaced_by_the_serialised_exception(guide, over, key):
    rec = ck.exit_data("z" * 400)
    n = ck.dump_len(rec)
    size = guide._headerSize + (n - 1 if over in ("both", "capacity") else n + 20000)
    limit = n + 1 if over == "capacity" else n - 1
    parent, child = pair(guide, size)
    res = child._WriteClose(rec, guide, limit)
    args = (n, limit) if key == K.eLogMsg_PxsException_TID_015 else (n, size - guide._headerSize)
    assert isinstance(res, TSXcp) and (res.code, res.message) == (WRITE, ck.prefix() + text(key, *args))
    got = parent._ReadUnlink()
    assert isinstance(got, TSXcp) and (got.code, got.message) == (res.code, res.message)


def test_without_tracking_an_over_long_record_is_replaced_by_the_failure_payload(guide_off):
    g = guide_off
    parent, child = pair(g, g._headerSize + 100)
    res = child._WriteClose(ck.exit_data("w" * 500), g, 10000)
    assert isinstance(res, TSXcp) and res.code is None  # a limit of 0 records nothing
    assert header_sz(parent, g) == HO + 4
    assert bytes(parent.buf[g._headerSize:g._headerSize + 4]) == g._processFailurePayload
    assert parent._ReadUnlink() is None


def test_a_record_that_cannot_be_serialised(guide):
    parent, child = pair(guide, guide._headerSize + 20000)
    res = child._WriteClose(ck.exit_data(lambda: 0), guide, 10000)
    assert (res.code, res.message) == (WRITE, ck.prefix() + text(K.eLogMsg_PxsException_TID_005))
    assert res.isCausedByException
    got = parent._ReadUnlink()
    assert isinstance(got, TSXcp) and got.message == res.message and got.reasonType is res.reasonType


@pytest.mark.parametrize("tracking", [False, True])
def test_a_token_of_the_minimum_size(no_guide, tracking):
    g = ck.Guide(bXcpTrackingDisabled_=not tracking)
    parent, child = pair(g, g._minTokenPldSize)
    res = child._WriteClose(ck.exit_data("v" * 50), g, 10000)
    assert isinstance(res, TSXcp)
    if tracking:
        # The serialised exception that replaces the record does not fit: nothing is written.
        msg = ck.prefix() + text(K.eLogMsg_PxsException_TID_004, ck.dump_len(ck.exit_data("v" * 50)), 4)
        pending = TSXcp(msg, WRITE, None, 9728)
        n = g._headerSize + len(pending._Serialize())
        assert (res.code, res.message) == (WRITE, ck.prefix() + text(K.eLogMsg_PxsException_TID_008, n))
        assert isinstance(res.reason, IndexError) and parent._IsReadyToLoad() is E.eDontCare
    else:
        assert header_sz(parent, g) == HO + 4 and parent._ReadUnlink() is None


@pytest.mark.parametrize("payload, short", [(None, False), ("text", False), (ExitData(), True)],
                         ids=["none", "text", "small-token"])
def test_refused_before_anything_is_written(guide, payload, short):
    size = guide._minTokenPldSize - (1 if short else 0)
    parent, child = pair(guide, size)
    res = child._WriteClose(payload, guide, 100)
    assert (res.code, res.message) == (WRITE, text(K.eLogMsg_PxsException_TID_014, child.name, size,
                                                   guide._minTokenPldSize))
    assert child.buf is None and ck.segment_exists(parent.name)
    assert bytes(parent.buf[:guide._headerSize]) == guide._initialPayload


def test_arguments(guide):
    parent, child = pair(guide, guide._headerSize + 1000)
    with pytest.raises(TypeError):
        child._WriteClose(ExitData(), None, 1000)
    with pytest.raises(TypeError):
        child._WriteClose(ExitData(), guide)
    assert child._WriteClose(tknPld_=ExitData(), tkng_=guide, maxSDSize_=1000) is None


@pytest.mark.timeout(240)
def test_a_parent_polling_while_children_write_large_payloads_never_fails_a_read(guide):
    ctx = multiprocessing.get_context("fork")
    size = 1 << 22
    for run in range(25):
        payload = bytes([run]) * (size - 200 - run * 997)
        parent = Mgr.CreateToken(run, maxSDSize_=size)
        p = ctx.Process(target=ck.write_token, args=(parent.name, payload, True))
        p.start()
        try:
            deadline = time.monotonic() + 60
            while (ready := parent._IsReadyToLoad()) is not E.eSuccess:
                assert ready is E.eDontCare, f"run {run}: {ready!r}"
                assert p.exitcode in (None, 0) and time.monotonic() < deadline, f"run {run}: {p.exitcode}"
            got = parent._ReadUnlink()
            assert isinstance(got, ExitData) and got.exitData == payload, f"run {run}: {got!r:.200}"
        finally:
            p.join(30)
            if p.is_alive():
                p.kill()
                p.join(10)
        assert p.exitcode == 0
