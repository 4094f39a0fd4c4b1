"""The console, file and TCP sinks: what reaches the standard output, a log file through a
host logger, and a real peer on the loopback address."""

import io
import logging
import socket
import sys
from types import SimpleNamespace

import pytest

from rdtools import ESC, RESET, C, LOOPBACK, T, buffered, connect, connected_sink, rec, recv_bytes, recv_lines, ro, wait_until

from qyrbelrte.api import ELineEnding, ERtePolicyID
from _rfwa import coreenvsetup as ces
from _raz.fwssys.fwcore.ipc.ipcp import streamport as sp


# ---- console sink --------------------------------------------------------------------------

@pytest.mark.parametrize("hl, color, out", [
    (True, C.RED, ESC + "[31mline" + RESET + "\n"),
    (True, C.GREEN, ESC + "[32mline" + RESET + "\n"),
    (False, C.RED, "line\n"),
    (True, C.NONE, "line\n"),
    (True, C.END, "line\n"),
])
def test_console_line(capsys, hl, color, out):
    s = ro._ConsoleSink(bHLEnabled_=hl)
    assert s.isHighLightingEnabled is hl
    s.AddLR(rec("line", color, T.LR_ERR))
    assert s.Flush() is T.LR_ERR
    assert capsys.readouterr().out == out


def test_console_defaults_and_order(capsys):
    s = ro._ConsoleSink()
    assert (s.capacity, s.isValidSink, s.isActiveSink, s.isHighLightingEnabled) == (1000, True, True, True)
    s.Flush([rec("a"), rec("b", C.BLUE)])
    s.Flush(rec("c"))
    assert capsys.readouterr().out == "a\n" + ESC + "[34mb" + RESET + "\nc\n"


@pytest.mark.parametrize("out", [object(), None], ids=["no write", "none"])
def test_console_without_a_usable_output(monkeypatch, out):
    monkeypatch.setattr(sys, "stdout", out)
    s = ro._ConsoleSink()
    for t in "abc":
        s.AddLR(rec(t))
    assert s.Flush() is T.LR_FREE and buffered(s) == []


def test_console_write_error_reaches_the_caller_and_keeps_the_rest(monkeypatch):
    class Broken(io.StringIO):
        def write(self, s):
            if s.startswith("b"):
                raise OSError("pipe closed")
            return super().write(s)

    out = Broken()
    monkeypatch.setattr(sys, "stdout", out)
    s = ro._ConsoleSink()
    for t in "abc":
        s.AddLR(rec(t))
    with pytest.raises(OSError):
        s.Flush()
    assert out.getvalue() == "a\n" and buffered(s) == ["c"]


def test_console_text_with_lone_surrogates_is_written_escaped(capsys):
    ro._ConsoleSink().Flush(rec("file-\udcff"))
    assert capsys.readouterr().out == "file-\\udcff\n"


def test_console_after_clean_up(capsys):
    s = ro._ConsoleSink()
    s.AddLR(rec("x"))
    s._CleanUp()
    assert (s.isValidSink, s.isActiveSink, s.isHighLightingEnabled, s.capacity) == (False, False, False, None)
    s.AddLR(rec("y"))
    s.Flush()
    s.Flush(rec("z"))
    s._CleanUp()
    assert capsys.readouterr().out == ""


# ---- file sink -----------------------------------------------------------------------------

@pytest.fixture
def policy_logger(tmp_path):
    """The host logger that the runtime policy prepares for the file sink, on a temporary file."""
    ces._CoreEnvSetup._GetInstance().CleanUp()
    rec_ = ces._CoreEnvSetup._GetInstance()
    path = tmp_path / "run.log"
    ces._CoreEnvSetup._ConfigureRDSink(ERtePolicyID.eEnableLogRDFileSink, fwrdFileSinkPath_=str(path))
    logger = rec_._rdFileSinkConfig.pyLogger
    yield logger, path
    rec_.CleanUp()
    for h in list(logger.handlers):
        logger.removeHandler(h)
        h.close()


def test_file_sink_through_the_policy_logger(policy_logger):
    logger, path = policy_logger
    s = ro._FileSink(logger)
    assert (s.isValidSink, s.isActiveSink, s.isHighLightingEnabled) == (True, True, False)
    s.Flush([rec("start 100%", C.GREEN), rec("ends with a line feed\n", C.RED, T.LR_FTL)])
    s.AddLR(rec("%s %d placeholders stay"))
    s.AddLR(rec("second"))
    assert s.Flush() is T.LR_FREE
    for h in logger.handlers:
        h.flush()
    assert path.read_text(encoding="utf-8").splitlines() == [
        "start 100%", "ends with a line feed", "%s %d placeholders stay", "second"]


def test_file_text_with_lone_surrogates_is_written_escaped(policy_logger):
    """One record and a batch: each line in the file, escaped, none lost to the handler."""
    logger, path = policy_logger
    s = ro._FileSink(logger)
    s.Flush(rec("one-\udcff"))
    s.Flush([rec("a-\ud800"), rec("b"), rec("c-\udfff")])
    for h in logger.handlers:
        h.flush()
    assert path.read_text(encoding="utf-8").splitlines() == ["one-\\udcff", "a-\\ud800", "b", "c-\\udfff"]


def test_file_sink_without_a_logger_keeps_its_records():
    s = ro._FileSink(None)
    assert (s.isValidSink, s.isActiveSink) == (False, True)
    for i in range(1002):
        s.AddLR(rec(str(i)))
    s.Flush()
    assert buffered(s)[0] == "2" and len(buffered(s)) == 1000
    s._CleanUp()  # only a valid sink lets go
    assert s.capacity == 1000 and len(buffered(s)) == 1000


def test_file_sink_clean_up_leaves_the_logger_working():
    seen = []

    class Keep(logging.Handler):
        def emit(self, record):
            seen.append(record.getMessage())

    logger = logging.getLogger("qyr.test.filesink")
    logger.propagate = False
    logger.setLevel(logging.INFO)
    h = Keep()
    logger.addHandler(h)
    try:
        s = ro._FileSink(logger)
        s.AddLR(rec("kept"))
        s._CleanUp()
        s.Flush()
        assert (s.isValidSink, s.isActiveSink, s._FileSink__l) == (False, False, None)
        logger.info("others still log")
        assert seen == ["others still log"]
    finally:
        logger.removeHandler(h)


# ---- TCP sink ------------------------------------------------------------------------------

def test_a_new_tcp_sink():
    s = ro._TCPSink()
    assert (s.isValidSink, s.isActiveSink) == (True, False)
    assert (s._ip, s._port, s._peerIP, s._peerPort) == (None, None, None, None)
    assert s._FlushLR(rec("x")) is False


@pytest.mark.parametrize("ending, term", [
    (ELineEnding.NOLE, b""), (ELineEnding.LF, b"\n"), (ELineEnding.CR, b"\r"), (ELineEnding.CRLF, b"\r\n"),
])
def test_tcp_lines_with_the_policy_terminator(listener, ending, term):
    ces._CoreEnvSetup._GetInstance().CleanUp()
    cfg = ces._CoreEnvSetup._GetInstance()
    try:
        with socket.socket() as spare:  # a port the policy finds free
            spare.bind((LOOPBACK, 0))
            free = spare.getsockname()[1]
        ces._CoreEnvSetup._ConfigureRDSink(ERtePolicyID.eEnableLogRDTcpSink, fwrdTcpSinkIpAddr_=LOOPBACK,
                                           fwrdTcpSinkPort_=free, fwrdTcpSinkLineEnding_=ending)
        s = ro._TCPSink(terminator_=cfg._rdTcpSinkConfig.lineEnding)
    finally:
        cfg.CleanUp()
    s.AddLR(rec("before the peer", C.RED, T.LR_ERR))  # waits in the buffer
    port, client = connect(listener)
    try:
        s._SetSocket(port)
        assert s.isActiveSink and (s._peerIP, s._peerPort) == client.getsockname()
        assert (s._ip, s._port) == (LOOPBACK, listener._port)
        assert s.Flush() is T.LR_ERR
        s.AddLR(rec("grüße"))
        s.Flush()
        expected = b"before the peer" + term + "grüße".encode() + term
        assert recv_bytes(client, len(expected)) == expected
    finally:
        s._CleanUp()
        client.close()


def test_tcp_sink_without_terminator_sends_the_text_alone(listener):
    with connected_sink(listener) as (s, _, client):
        s.Flush([rec("a\n"), rec("b")])
        assert recv_bytes(client, 3) == b"a\nb"


def test_tcp_text_with_lone_surrogates_is_sent_escaped_and_the_peer_stays(listener):
    with connected_sink(listener) as (s, _, client):
        s.Flush([rec("a-\ud800"), rec("b")])
        s.Flush(rec("c-\udfff"))
        assert s.isActiveSink
        expected = b"a-\\ud800bc-\\udfff"
        assert recv_bytes(client, len(expected)) == expected


def _send_until_inactive(sink, prefix, limit=10000):
    for i in range(limit):
        sink.AddLR(rec(f"{prefix}{i}"))
        sink.Flush()
        if not sink.isActiveSink:
            return
    pytest.fail("the sink never noticed that its peer went away")


def test_a_peer_that_goes_away_and_the_next_one(listener):
    s = ro._TCPSink(terminator_="\n")
    port, first = connect(listener)
    s._SetSocket(port)
    s.Flush([rec("one"), rec("two")])
    assert recv_lines(first, 2) == b"one\ntwo\n"
    first.close()
    _send_until_inactive(s, "line")
    assert s._TCPSink__s is None and port._Send("x", "\n") is False  # closed
    waiting = buffered(s)
    assert waiting  # the line whose send failed and what came after it
    port2, second = connect(listener)
    try:
        s._SetSocket(port2)
        s.AddLR(rec("last"))
        s.Flush()
        want = "".join(t + "\n" for t in waiting + ["last"]).encode()
        assert recv_lines(second, len(waiting) + 1) == want and buffered(s) == []
    finally:
        s._CleanUp()
        second.close()


@pytest.mark.parametrize("leaves, again", [
    ("in order, having read all", []),
    ("with lines unread", ["one", "two"]),
], ids=["in order", "reset"])
def test_what_a_peer_that_leaves_was_handed_goes_to_the_next_one_only_after_a_reset(listener, leaves, again):
    """A peer that ends the connection in order has read what it was handed: the next peer
    gets the lines after it. One that closes with lines unread resets the connection: what
    it was handed last goes to the next peer again, before the lines that waited."""
    s = ro._TCPSink(terminator_="\n")
    port, first = connect(listener)
    s._SetSocket(port)
    s.Flush([rec("one"), rec("two")])
    if again:
        wait_until(lambda: first.recv(1 << 16, socket.MSG_PEEK), "the lines at the peer")
        first.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\0" * 8)  # closed with them unread
    else:
        assert recv_lines(first, 2) == b"one\ntwo\n"
    first.close()
    _send_until_inactive(s, "line")
    waiting = buffered(s)
    assert waiting[:len(again)] == again and waiting[len(again)] == "line0"
    assert waiting[len(again):] == [f"line{i}" for i in range(len(waiting) - len(again))]
    port2, second = connect(listener)
    try:
        s._SetSocket(port2)
        s.Flush()
        assert recv_lines(second, len(waiting)) == "".join(t + "\n" for t in waiting).encode()
    finally:
        s._CleanUp()
        second.close()


def test_a_peer_that_stops_reading_is_closed(listener):
    with connected_sink(listener, "\n", rcvbuf=4096) as (s, port, _client):
        port._socket.settimeout(0.2)  # the send time-out
        big = "x" * 65536
        added = 0

        def add_until_closed():
            nonlocal added
            s.AddLR(rec(f"{added} {big}"))
            added += 1
            s.Flush()
            return not s.isActiveSink

        wait_until(add_until_closed, "end of the connection")
        kept = [int(t.split()[0]) for t in buffered(s)]
        assert kept == list(range(kept[0], added))  # in order, up to the last one


def test_set_socket_replaces_and_clean_up_releases_the_port(listener):
    s = ro._TCPSink()
    port1, c1 = connect(listener)
    port2, c2 = connect(listener)
    try:
        s._SetSocket(port1)
        s._SetSocket(port1)  # the same port again stays usable
        assert s.isActiveSink and port1._isConnected
        s._SetSocket(port2)
        assert port1._isConnected is False and port1._isValid is False and s._peerPort == c2.getsockname()[1]
        s._SetSocket(None)
        assert not s.isActiveSink and s._peerIP is None
        s._SetSocket(port2)
        s._CleanUp()
        assert port2._isValid is False and (s.isValidSink, s.isActiveSink, s._ip, s._TCPSink__t) == (
            False, False, None, None)
        s._SetSocket(None)
        s._CleanUp()
    finally:
        c1.close()
        c2.close()


def test_tcp_sink_with_a_port_of_another_kind():
    class FakePort:
        def __init__(self):
            self.sent, self.connected, self.closed = [], True, 0

        @property
        def _isConnected(self):
            return self.connected

        def _Send(self, msg_, terminator_=None):
            self.sent.append((msg_, terminator_))
            return msg_ != "fail"

        def _Close(self, bShutdown_=True):
            self.closed += 1

        def _CleanUp(self):
            pass

    p = FakePort()
    s = ro._TCPSink(terminator_="\r\n")
    s._SetSocket(p)
    s.Flush([rec("ok"), rec("fail"), rec("later")])
    assert p.sent == [("ok", "\r\n"), ("fail", "\r\n")] and p.closed == 1
    assert not s.isActiveSink and buffered(s) == ["fail", "later"]


def test_tcp_sink_calls_the_overrides_of_a_port_subclass():
    class RefusingPort(sp._StreamPort):
        def _Send(self, msg_, terminator_=None):
            self.tried = (msg_, terminator_)
            return False

    with socket.create_server((LOOPBACK, 0)) as server:
        client = socket.create_connection(server.getsockname(), timeout=5)
        accepted, peer = server.accept()
        mine = RefusingPort(accepted, SimpleNamespace(ip=peer[0], port=peer[1]))
        s = ro._TCPSink(terminator_="\n")
        try:
            s._SetSocket(mine)
            assert s.isActiveSink and s._peerPort == client.getsockname()[1]
            s.AddLR(rec("kept"))
            s.Flush()
            assert mine.tried == ("kept", "\n") and not s.isActiveSink and buffered(s) == ["kept"]
        finally:
            s._CleanUp()
            mine._CleanUp()
            client.close()


def test_a_port_with_only_some_members_is_taken():
    class Halfway:
        _isConnected = False
        cleaned = 0

        def _CleanUp(self):
            self.cleaned += 1

    s, p = ro._TCPSink(), Halfway()
    s._SetSocket(p)
    assert s._TCPSink__s is p and not s.isActiveSink and s._FlushLR(rec("x")) is False
    s._SetSocket(None)
    assert p.cleaned == 1


@pytest.mark.parametrize("bad", ["127.0.0.1:5000", 5000, "socket"])
def test_set_socket_refuses_what_is_no_port(bad):
    s = ro._TCPSink()
    with socket.socket() as raw:
        with pytest.raises(TypeError):
            s._SetSocket(raw if bad == "socket" else bad)
    assert s._TCPSink__s is None and s.isValidSink
