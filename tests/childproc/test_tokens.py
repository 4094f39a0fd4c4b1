"""Result tokens seen from the parent: creation and name, opening by name, the ready check,
the read and its removal of the segment, the two close operations."""

import datetime
import os
import pickle
import re
import stat

import pytest

import childkit as ck
from childkit import HO, E, Header, K, Mgr, PSXcp, TSXcp, Token, text

UNLINK = int(E.eUnlinkRteToken)


def frozen(monkeypatch, *hms_us):
    class At(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return cls(2024, 1, 2, *hms_us)
    monkeypatch.setattr(datetime, "datetime", At)


def written(g, payload, size=None, sz=None):
    """A token whose slot holds a header announcing `payload` (or `sz`), the payload behind."""
    h = g._headerSize
    t = ck.new_segment(size or h + max(len(payload), 4))
    t.buf[:h] = pickle.dumps(Header(HO + len(payload) if sz is None else sz))
    n = min(len(payload), t.size - h)
    t.buf[h:h + n] = payload[:n]
    return t


def fixed_nonce(monkeypatch, *nonces):
    """The random part of the next token names: the given ones, then fresh ones."""
    from _raz.fwssys.fwmp.pxs import forkjobroster
    queue, fresh = list(nonces), forkjobroster._TokenNonce
    monkeypatch.setattr(forkjobroster, "_TokenNonce", lambda: queue.pop(0) if queue else fresh())


@pytest.mark.parametrize("hms_us, stamp", [
    ((9, 5, 3, 42000), "09_05_03__042"), ((9, 5, 3, 0), "09_05_03__000"), ((23, 59, 59, 999999), "23_59_59__999"),
])
def test_created_token(monkeypatch, guide, hms_us, stamp):
    frozen(monkeypatch, *hms_us)
    t = Mgr.CreateToken(7, maxSDSize_=20000)
    assert re.fullmatch(rf"qrtet_{os.getpid()}_[0-9a-f]{{16}}_7__{stamp}", t.name) and t._tokenName == t.name
    mode = os.stat(os.path.join(ck.SHM, t.name)).st_mode
    assert stat.S_IMODE(mode) == 0o600
    assert t.size == guide._GetProcessPayloadSize(20000)
    assert bytes(t.buf[:guide._headerSize]) == guide._initialPayload
    assert t._IsReadyToLoad() is E.eDontCare
    t._CloseUnlink()


def test_names_are_not_guessable(monkeypatch, guide):
    """Process id, number and time do not make the name: two tokens for the same number in the
    same millisecond differ in 64 random bits."""
    frozen(monkeypatch, 10, 0, 0, 5000)
    a, b = Mgr.CreateToken(3), Mgr.CreateToken(3)
    nonce = lambda t: t.name.split("_")[2]  # noqa: E731
    assert a.name != b.name and nonce(a) != nonce(b) and int(nonce(a), 16) >= 0
    a._CloseUnlink()
    b._CloseUnlink()


def test_a_name_taken_already_is_refused_and_its_segment_stays(monkeypatch, guide):
    frozen(monkeypatch, 10, 0, 0, 5000)
    fixed_nonce(monkeypatch, "00000000deadbeef", "00000000deadbeef")
    first = Mgr.CreateToken(3)
    first.buf[guide._headerSize] = 0xAB
    with pytest.raises(PSXcp) as xi:
        Mgr.CreateToken(3)
    name = first.name
    err = xi.value.__context__
    assert isinstance(err, FileExistsError) and xi.value.code == int(E.eCreateRteToken)
    assert xi.value.message == text(K.eLogMsg_PxsTokenMgr_TID_001, name, "FileExistsError", err) + \
        text(K.eLogMsg_PxsTokenMgr_TID_002, name)
    assert ck.segment_exists(name) and first.buf[guide._headerSize] == 0xAB
    assert first._IsReadyToLoad() is E.eDontCare


def test_a_segment_the_host_refuses_leaves_nothing_behind(guide):
    with pytest.raises(PSXcp) as xi:
        Mgr.CreateToken("a/b")  # no slash in a segment name
    assert xi.value.code == int(E.eCreateRteToken)
    assert not [n for n in os.listdir(ck.SHM) if n.startswith(f"qrtet_{os.getpid()}_a")]


class TestOpen:
    def test_by_stripped_name(self, guide):
        t = Mgr.CreateToken(1)
        o = Mgr.OpenToken(f"  {t.name}\t")
        assert (o.name, o.size) == (t.name, t.size) and o._IsReadyToLoad() is E.eDontCare
        o._Close()
        assert ck.segment_exists(t.name)

    @pytest.mark.parametrize("name", [None, 7, "", "   "], ids=repr)
    def test_unusable_names(self, guide, name):
        with pytest.raises(TSXcp) as xi:
            Mgr.OpenToken(name)
        assert xi.value.code == int(E.eOpenRteToken)
        assert xi.value.message == text(K.eLogMsg_PxsTokenMgr_TID_003, name)

    def test_missing_segment(self, guide):
        name = f"qrtet_{os.getpid()}_none__x"
        with pytest.raises(TSXcp) as xi:
            Mgr.OpenToken(name)
        err = xi.value.__context__
        assert xi.value.message == text(K.eLogMsg_PxsTokenMgr_TID_004, name, type(err).__name__, err)


class TestReadyCheck:
    def test_written_token(self, guide):
        assert written(guide, pickle.dumps(ck.exit_data(1)))._IsReadyToLoad() is E.eSuccess

    @pytest.mark.parametrize("spoil", ["zeroed", "removed", "no-sz", "text-sz"])
    def test_unreadable_header(self, guide, spoil):
        t = written(guide, pickle.dumps(1))
        h = guide._headerSize
        if spoil == "zeroed":
            t.buf[:h] = bytes(h)
        elif spoil == "removed":
            t._CloseUnlink()
        else:
            dump = pickle.dumps(Header("x")) if spoil == "text-sz" else pickle.dumps(None)
            t.buf[:len(dump)] = dump
        assert t._IsReadyToLoad() is E.eLowLevelTokenError

    def test_without_guide(self, guide):
        t = written(guide, pickle.dumps(1))
        ck.Guide._mstr = None
        assert t._IsReadyToLoad() is E.eLowLevelTokenError


class TestRead:
    def test_payload_read_and_segment_removed(self, guide):
        t = written(guide, pickle.dumps(ck.exit_data([1, 2])))
        got = t._ReadUnlink()
        assert isinstance(got, ck.ExitData) and got.exitData == [1, 2]
        assert not ck.segment_exists(t.name) and t.buf is None

    @pytest.mark.parametrize("size_delta, at_min", [(0, True), (0, False)], ids=["min", "max"])
    def test_sizes_at_the_bounds_are_accepted(self, guide, size_delta, at_min):
        size = guide._minTokenPldSize if at_min else guide._maxTokenPldSize
        t = written(guide, pickle.dumps(None), size=size)
        assert t._ReadUnlink() is None and not ck.segment_exists(t.name)

    def test_segment_exactly_header_and_payload(self, guide):
        payload = pickle.dumps("x" * 100)
        t = written(guide, payload, size=guide._headerSize + len(payload))
        assert t._ReadUnlink() == "x" * 100

    @pytest.mark.parametrize("case", ["below-min", "above-max", "initial", "beyond", "zeroed", "bad-payload"])
    def test_failures_are_returned_and_remove_the_segment(self, guide, case):
        h, p = guide._headerSize, pickle.dumps([1])
        size = {"below-min": guide._minTokenPldSize - 1, "above-max": guide._maxTokenPldSize + 1,
                "beyond": h + len(p) - 1}.get(case)
        t = written(guide, p, size=size)
        size = t.size
        key, args, cause = {
            "below-min": (K.eLogMsg_PxsException_TID_010, (size,), False),
            "above-max": (K.eLogMsg_PxsException_TID_010, (size,), False),
            "initial": (K.eLogMsg_PxsException_TID_012, (size, h, 0), False),
            "beyond": (K.eLogMsg_PxsException_TID_012, (size, h, len(p)), False),
            "zeroed": (K.eLogMsg_PxsException_TID_011, (size,), True),
            "bad-payload": (K.eLogMsg_PxsException_TID_013, (size, h, len(p)), True),
        }[case]
        if case == "initial":
            t.buf[:h] = guide._initialPayload
        elif case == "zeroed":
            t.buf[:h] = bytes(h)
        elif case == "bad-payload":
            t.buf[h:h + len(p)] = b"\xff" * len(p)
        got = t._ReadUnlink()
        assert isinstance(got, PSXcp) and (got.code, got.message) == (UNLINK, ck.prefix() + text(key, *args))
        assert got.isCausedByException is cause
        assert not ck.segment_exists(t.name)

    def test_a_removed_token_reads_as_a_header_failure(self, guide):
        t = written(guide, pickle.dumps(1))
        t._ReadUnlink()
        got = t._ReadUnlink()
        assert got.message == ck.prefix() + text(K.eLogMsg_PxsException_TID_011, t.size)

    @pytest.mark.parametrize("case", ["no-guide", "no-sz"])
    def test_errors_outside_the_guarded_steps_pass_and_keep_the_segment(self, guide, case):
        t = written(guide, pickle.dumps(1))
        saved = ck.Guide._mstr
        if case == "no-guide":
            ck.Guide._mstr = None
        else:
            dump = pickle.dumps(Header(None))
            t.buf[:len(dump)] = dump
        try:
            with pytest.raises((AttributeError, TypeError)):
                t._ReadUnlink()
        finally:
            ck.Guide._mstr = saved
        assert ck.segment_exists(t.name)


@pytest.mark.parametrize("read", ["ready-check", "read"])
def test_a_read_keeps_the_guide_it_started_with_when_the_class_wide_one_goes(no_guide, read):
    # The class attribute holds the only reference to the guide, so that dropping it
    # frees it while the read still goes by it.
    assert Mgr._DepInjection(ck.D.eInject) is True
    payload = pickle.dumps(ck.exit_data(5))
    t = written(ck.Guide._mstr, payload)
    dump = pickle.dumps(ck.GuideDroppingHeader(HO + len(payload)))
    t.buf[:len(dump)] = dump
    if read == "ready-check":
        assert t._IsReadyToLoad() is E.eSuccess
        t._CloseUnlink()
    else:
        assert t._ReadUnlink().exitData == 5 and not ck.segment_exists(t.name)
    assert ck.Guide._mstr is None


def test_plain_close_and_unlink_do_nothing_and_close_unlink_twice_is_quiet(guide):
    t = Mgr.CreateToken(5)
    assert t.close() is None and t.unlink() is None
    assert t.buf is not None and ck.segment_exists(t.name)
    t._CloseUnlink()
    t._CloseUnlink()
    t._Close()
    assert t.buf is None and not ck.segment_exists(t.name)


@pytest.mark.timeout(60)
def test_a_token_dropped_at_interpreter_exit_leaves_no_error_behind():
    import subprocess
    import sys
    script = ("import os, qyrbelrte\n"
              "from _raz.fwssys.fwmp.pxs.forkjobroster import _FwPxsToken as T\n"
              "from multiprocessing.shared_memory import SharedMemory\n"
              "t = T(name=f'qrtet_{os.getpid()}_exit__x', create=True, size=200)\n"
              "SharedMemory.unlink(t)\n")
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=50)
    assert (r.returncode, r.stderr) == (0, "")
