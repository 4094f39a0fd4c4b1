"""Stream and listening sockets of the TCP log peer."""

import socket
import threading
import time
import weakref

import pytest

from nettools import LOOPBACK, recv_exactly, recv_until_end
from _raz.fwssys.fwcore.ipc.ipcp import streamport as sp
from _raz.fwssys.fwcore.types import _pyxprobe as probe

pytestmark = pytest.mark.timeout(30)
L = sp._TCPListenerSocket
LF, CR = "\n", "\r"
CRLF_SINK = CR + LF                # the CR LF line ending of the TCP sink
LFCR = sp._StreamPort._StreamPort__CRLF  # the class constant: LF then CR


# ---- the line protocol ------------------------------------------------------------------

@pytest.mark.parametrize("msg, term, sent", [
    ("abc", LF, "abc\n"),
    ("abc\n", LF, "abc\n"),
    ("abc\r", LF, "abc\r\n"),
    ("abc", CR, "abc\r"),
    ("abc\r", CR, "abc\r"),
    ("abc", CRLF_SINK, "abc\r\n"),
    ("abc\n", CRLF_SINK, "abc\n\r\n"),
    ("abc\r\n", CRLF_SINK, "abc\r\n"),
    ("abc\n", LFCR, "abc\n\r"),
    ("abc\r", LFCR, "abc\n\r"),
    ("abc\n\r", LFCR, "abc\n\r"),
    ("", LFCR, "\n\r"),
    ("abc", None, "abc"),
    ("abc", "", "abc"),
    ("abc", 5, "abc"),
    ("a\nb", LF, "a\nb\n"),
    ("grüße €", LF, "grüße €\n"),
])
def test_line_with_terminator(connection, msg, term, sent):
    port, client = connection
    assert port._Send(msg, terminator_=term) is True
    data = sent.encode("utf-8")
    assert recv_exactly(client, len(data)) == data


def test_lines_arrive_in_order(connection):
    port, client = connection
    for i in range(50):
        assert port._Send("line %d" % i, LF)
    data = b"".join(("line %d\n" % i).encode() for i in range(50))
    assert recv_exactly(client, len(data)) == data


@pytest.mark.parametrize("msg", [b"abc", 5, None, "\ud800"])
def test_what_cannot_be_sent(connection, msg):
    port, client = connection
    assert port._Send(msg, LF) is False
    assert port._Send("ok", LF)
    assert recv_exactly(client, 3) == b"ok\n"  # nothing went out before


def test_empty_line_counts_as_sent(connection):
    port, client = connection
    assert port._Send("", "") is True
    assert port._Send("", None) is True
    assert port._isConnected
    assert port._Send("x", LF)
    assert recv_exactly(client, 2) == b"x\n"


def test_long_line_is_sent_whole(connection):
    port, client = connection
    line = "y" * 3_000_000
    got = []
    reader = threading.Thread(target=lambda: got.append(recv_exactly(client, len(line) + 1)))
    reader.start()
    assert port._Send(line, LF) is True
    reader.join(20)
    assert got == [(line + "\n").encode()]


def test_peer_that_disconnects(connection):
    port, client = connection
    client.close()
    results = []
    for _ in range(50):
        results.append(port._Send("after", LF))
        if not results[-1]:
            break
        time.sleep(0.02)
    assert results[-1] is False
    assert port._isConnected  # until clean-up


def test_peer_that_stops_reading_is_reported(connection):
    port, client = connection
    # The send time-out follows the socket's own time-out: a send that ignored it would wait
    # for the reader for ever (the test's time-out).
    port._socket.settimeout(0.2)
    chunk = "z" * 1_000_000
    ok = True
    for _ in range(200):
        ok = port._Send(chunk, LF)
        if not ok:
            break
    assert ok is False


def test_line_cut_short_by_the_time_out_ends_the_connection(connection):
    # A line is all or nothing: after a fragment went out no later line may follow it.
    port, client = connection
    port._socket.settimeout(0.2)
    assert port._Send("A" * 30_000_000, LF) is False
    assert port._Send("NEXT", LF) is False
    client.settimeout(10)
    data, ended = recv_until_end(client)
    assert ended and 0 < len(data) < 30_000_001
    assert set(data) == {ord("A")}


@pytest.mark.timeout(60, method="thread")
def test_lines_of_two_threads_never_interleave(connection):
    port, client = connection
    client.settimeout(10)
    body, n_lines = 1_000_000, 10
    sent = {("%d:%02d:" % (k, i) + "ab"[k] * body) for k in range(2) for i in range(n_lines)}
    total = sum(len(s) + 1 for s in sent)
    got, results = [], []
    reader = threading.Thread(target=lambda: got.append(recv_exactly(client, total)))
    reader.start()

    def Send(k):
        for i in range(n_lines):
            results.append(port._Send("%d:%02d:" % (k, i) + "ab"[k] * body, LF))

    senders = [threading.Thread(target=Send, args=(k,)) for k in range(2)]
    for t in senders:
        t.start()
    for t in senders + [reader]:
        t.join(30)
        assert not t.is_alive()
    assert results == [True] * (2 * n_lines)
    lines = got[0].decode().split("\n")
    assert lines[-1] == "" and set(lines[:-1]) == sent


def test_socket_closed_from_outside_stops_the_port(connection):
    port, client = connection
    port._socket.close()
    assert port._Send("x", LF) is False
    client.settimeout(10)
    assert recv_until_end(client) == (b"", True)  # the connection ended with the socket


@pytest.mark.filterwarnings("ignore::ResourceWarning")
def test_port_dropped_without_the_gil_lets_its_socket_go():
    s = socket.socket()
    s.bind((LOOPBACK, 0))
    gone = weakref.ref(s)
    holder = probe.PortHolder()
    holder.Hold(sp._StreamPort(s))
    del s
    holder.DropOnNativeThread()
    assert gone() is None


def test_default_send_timeout_bounds_a_blocking_port():
    assert 0 < sp._StreamPort._DEFAULT_SEND_TIMEOUT <= 10


def test_close_and_clean_up(connection):
    port, client = connection
    port._Close(bShutdown_=False)
    assert port._isValid and port._isConnected
    assert port._Send("x", LF) is False
    port._Close()
    port._CleanUp()
    assert not port._isValid and port._socket is None and port._peerIP is None
    port._CleanUp()
    assert client.recv(10) == b""


def test_clean_up_shuts_the_connection_down(connection):
    port, client = connection
    port._CleanUp()
    assert client.recv(10) == b""
    assert port._Send("x", LF) is False


def test_clean_up_while_another_thread_sends(connection, parked):
    port, client = connection
    port._socket.settimeout(1.0)
    done = []
    def sender():
        ok = True
        while ok:
            ok = port._Send("q" * 200_000, LF)
        done.append(ok)
    t = threading.Thread(target=sender)
    t.start()
    parked(port)  # the sender waits for the peer that does not read
    port._CleanUp()
    t.join(10)
    assert done == [False] and not t.is_alive()
    # The descriptor numbers freed here may be reused at once; the old sender is gone.
    other = socket.socket()
    other.close()


# ---- invalid and unconnected ports ------------------------------------------------------

@pytest.mark.parametrize("obj", [None, 5, "socket"])
def test_port_from_something_else_is_invalid(obj):
    p = sp._StreamPort(obj)
    assert (p._isValid, p._isConnected, p._isBlocking, p._isNonBlocking, p._isInfiniteBlocking,
            p._isTimeoutBlocking) == (False,) * 6
    assert (p._timeout, p._ip, p._port, p._peerIP, p._peerPort, p._socket) == (None,) * 6
    assert p._Send("x", LF) is False and str(p) == ""
    p._Close()
    p._CleanUp()


def test_bound_socket_without_peer():
    s = socket.socket()
    s.bind((LOOPBACK, 0))
    try:
        p = sp._StreamPort(s)
        assert p._isValid and not p._isConnected and (p._ip, p._port) == s.getsockname()
        assert p._peerIP is None and p._Send("x", LF) is False and str(p) == ""
        p._Close()
        assert s.fileno() >= 0  # not connected: nothing closed
        p._CleanUp()
        assert not p._isValid
    finally:
        s.close()


@pytest.mark.parametrize("timeout, blocking, nonblocking, infinite, timed", [
    (None, True, False, True, False),
    (0.0, False, True, False, False),
    (0.05, True, False, False, True),
])
def test_blocking_predicates(timeout, blocking, nonblocking, infinite, timed):
    s = socket.socket()
    s.bind((LOOPBACK, 0))
    s.settimeout(timeout)
    try:
        p = sp._StreamPort(s)
        assert (p._isBlocking, p._isNonBlocking, p._isInfiniteBlocking, p._isTimeoutBlocking) == \
            (blocking, nonblocking, infinite, timed)
        assert p._timeout == timeout
        p._CleanUp()
    finally:
        s.close()


def test_socket_that_is_not_ipv4_is_refused():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        with pytest.raises(ValueError):
            sp._StreamPort(s)
    finally:
        s.close()


# ---- the listener -----------------------------------------------------------------------

def test_listener_binds_the_given_address_and_reports_the_peer(listener):
    assert listener._ip == LOOPBACK and listener._isListenerSocket and listener._isHostSocket
    assert not listener._isConnected and listener._hostSocket is listener._socket
    with pytest.raises(ConnectionRefusedError):  # bound, not listening before the first poll
        socket.create_connection((LOOPBACK, listener._port), timeout=2).close()
    listener._Listen()
    with socket.create_connection((LOOPBACK, listener._port), timeout=2) as client:
        port = listener._Listen()
        assert port._isConnected and not port._isHostSocket
        assert (port._peerIP, port._peerPort) == client.getsockname()
        assert (port._ip, port._port) == (LOOPBACK, listener._port)
        assert port._isInfiniteBlocking  # the accepted connection keeps the host's default
        listener._CleanUp()
        assert port._Send("still", LF)  # the connection outlives the listener
        assert recv_exactly(client, 6) == b"still\n"
        port._CleanUp()


def test_listen_without_peer_returns_after_the_timeout(listener):
    assert listener._Listen() is None
    with socket.create_connection((LOOPBACK, listener._port), timeout=2):
        port = listener._Listen()
        assert port is not None
        port._CleanUp()


def test_listener_after_clean_up():
    lst = L(LOOPBACK, 0, timeout_=0.05)
    lst._CleanUp()
    assert not lst._isValid and lst._Listen() is None
    lst._CleanUp()


def test_clean_up_ends_a_listen_waiting_on_another_thread(parked):
    lst = L(LOOPBACK, 0)  # no time-out: the wait has no end of its own
    port_no = lst._port
    got = []
    t = threading.Thread(target=lambda: got.append(lst._Listen()))
    t.start()
    try:
        parked(lst)  # the thread waits for a peer
        lst._CleanUp()
        t.join(5)
        assert not t.is_alive() and got == [None]
    finally:
        if t.is_alive():  # a peer ends the wait
            socket.create_connection((LOOPBACK, port_no), timeout=2).close()
            t.join(5)
        for p in got:
            if p is not None:
                p._CleanUp()
    with pytest.raises(ConnectionRefusedError):  # nothing listens there any more
        socket.create_connection((LOOPBACK, port_no), timeout=2).close()
    again = L(LOOPBACK, port_no, timeout_=0.05)
    assert again._isValid
    again._CleanUp()


def test_listen_error_reaches_the_caller(listener):
    with pytest.raises(TypeError):
        listener._Listen("one")


def test_listen_on_a_port_another_listener_took_answers_none(listener, reports):
    # Both bind (address reuse) while neither listens; only the first to listen gets the port.
    second = L(LOOPBACK, listener._port, timeout_=0.05)
    try:
        assert second._isValid
        assert listener._Listen() is None
        assert second._Listen() is None
        [(source, func, _, text)] = reports.all()
        assert (source, func) == ("journalface", "_LogWarning") and "in use" in text
    finally:
        second._CleanUp()
    with socket.create_connection((LOOPBACK, listener._port), timeout=2):
        port = listener._Listen()                     # the first still accepts
        assert port is not None
        port._CleanUp()


@pytest.mark.parametrize("ip, port, timeout, kind", [
    ("localhost", 0, None, ValueError),     # a host name is no IPv4 address
    ("::1", 0, None, ValueError),
    ("256.1.1.1", 0, None, ValueError),
    ("", 0, None, ValueError),              # never widened to every interface
    (LOOPBACK, 70000, None, OverflowError),
    (LOOPBACK, 0, -1, ValueError),
    ("192.0.2.1", 0, None, OSError),        # not an address of this machine
    (LOOPBACK, True, None, TypeError),      # a truth value is no port
    (LOOPBACK, False, None, TypeError),
])
def test_failed_set_up_is_collected(ip, port, timeout, kind):
    errs = []
    lst = L(ip, port, timeout_=timeout, xenvl_=errs)
    assert not lst._isValid and len(errs) == 1 and isinstance(errs[0], kind)
    assert lst._Listen() is None
    tup = ()
    assert not L(ip, port, timeout_=timeout, xenvl_=tup)._isValid


@pytest.mark.parametrize("port, text", [
    (0, "Invalid port number 0, expecting positive integer number <= 65535."),
    (-1, "Invalid port number -1, expecting positive integer number <= 65535."),
    (65536, "Invalid port number 65536, expecting positive integer number <= 65535."),
    ("8080", "Invalid port number 8080, expecting positive integer number <= 65535."),
    (80.0, "Invalid port number 80.0, expecting positive integer number <= 65535."),
    (True, "Invalid port number True, expecting positive integer number <= 65535."),
    (False, "Invalid port number False, expecting positive integer number <= 65535."),
])
def test_check_listener_params_bad_port(port, text):
    err = L._CheckListenerParams(LOOPBACK, port, L._DEFAULT_LISTENER_TIMEOUT)
    assert type(err) is ValueError and str(err) == text


def test_check_listener_params_port_in_use():
    busy = socket.socket()
    busy.bind((LOOPBACK, 0))
    busy.listen(1)
    try:
        err = L._CheckListenerParams(ip_=LOOPBACK, port_=busy.getsockname()[1], timeout_=0.05)
        assert isinstance(err, OSError) and "in use" in str(err)
    finally:
        busy.close()


def test_check_listener_params_accepts_and_frees_the_port():
    probe = socket.socket()
    probe.bind((LOOPBACK, 0))
    free = probe.getsockname()[1]
    probe.close()
    assert L._CheckListenerParams(LOOPBACK, free, 0.05) is None
    lst = L(LOOPBACK, free, timeout_=0.05)  # the trial left nothing bound
    assert lst._isValid
    lst._CleanUp()
    assert isinstance(L._CheckListenerParams("localhost", free), ValueError)
    assert isinstance(L._CheckListenerParams(LOOPBACK, free, -1), ValueError)
