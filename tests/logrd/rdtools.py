"""Helpers of the log redirection tests: records, a recording sink, a recording service."""

import contextlib
import socket
import threading
import time

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.logrd import journalline as jl
from _raz.fwssys.fwcore.logrd import journalrelayenvoy as je
from _raz.fwssys.fwcore.logrd import relayoutlets as ro
from _raz.fwssys.fwcore.logrd.journalrelaydutyface import _ILogRDService

T = jl._ELRType
C = jl._EColorCode
L = jl._JournalLine
ESC = "\x1b"
RESET = ESC + "[0m"
LOOPBACK = "127.0.0.1"


def rec(text, color=C.NONE, lt=T.LR_FREE):
    return L(text, color, lt)


def texts(records):
    return [r._recToStr for r in records]


def buffered(sink):
    """The texts a sink holds, oldest first."""
    return texts(sink._LogSinkBase__d)


class Provider(jl._IRDLogRP):
    """A log-text provider whose text can change and whose releases are counted."""

    def __init__(self, text="p", raise_on_release=None):
        super().__init__()
        self.text = text
        self.released = 0
        self.raise_on_release = raise_on_release
        self.record = None

    @property
    def _recStr(self):
        return self.text

    @property
    def _journalLine(self):
        return self.record

    def _CleanUpLE(self):
        self.released += 1
        if self.record is not None:
            self.record._CleanUp()  # the way an entry cleans up its own record
        if self.raise_on_release:
            raise self.raise_on_release


class RecordingSink(ro._LogSinkBase):
    """A sink whose writes are recorded; `answers` maps a text to False (not written) or to
    an exception (raised by the write)."""

    def __init__(self, capacity_=None, answers=None):
        if capacity_ is None:
            super().__init__()
        else:
            super().__init__(capacity_)
        self.written = []
        self.answers = answers or {}

    def _FlushLR(self, logRec_):
        ans = self.answers.get(logRec_._recToStr, True)
        if isinstance(ans, BaseException):
            raise ans
        if ans:
            self.written.append((logRec_._recToStr, logRec_._recColor, logRec_._recType))
        return ans


class RecordingService(_ILogRDService):
    """A log redirection service that copies what it is given, as the real one must."""

    def __init__(self, on_backlog=None, on_add=None):
        self.backlogs = []  # [(texts, colours, types, hl)]
        self.added = []     # [(text, colour, type)]
        self.records = []   # the record objects, to see that the agent cleaned them up
        self.on_backlog = on_backlog
        self.on_add = on_add

    def _FlushBacklog(self, backlog_, bHLEnabled_):
        self.records.extend(backlog_)
        self.backlogs.append(([r._recToStr for r in backlog_], [r._recColor for r in backlog_],
                              [r._recType for r in backlog_], bHLEnabled_))
        if self.on_backlog:
            self.on_backlog()

    def _AddLR(self, logRec_):
        self.records.append(logRec_)
        self.added.append((logRec_._recToStr, logRec_._recColor, logRec_._recType))
        if self.on_add:
            self.on_add(logRec_)


def _recv_until(sock, enough):
    """Reads until `enough(data)` holds, the peer ends or the socket's time-out passes."""
    data = b""
    while not enough(data):
        try:
            chunk = sock.recv(1 << 16)
        except TimeoutError:
            break
        if not chunk:
            break
        data += chunk
    return data


def recv_lines(sock, count, sep=b"\n"):
    return _recv_until(sock, lambda d: d.count(sep) >= count)


def recv_through(sock, marker):
    """What arrives until `marker` did (or the peer ends, or the socket's time-out passes)."""
    return _recv_until(sock, lambda d: marker in d)


def recv_bytes(sock, n):
    return _recv_until(sock, lambda d: len(d) >= n)


def connect(listener, rcvbuf=None):
    """(accepted port, client socket) of a new connection to the listener."""
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    client.settimeout(5)
    client.connect((LOOPBACK, listener._port))
    port = None
    for _ in range(100):  # each _Listen waits the listener's short time-out
        port = listener._Listen()
        if port is not None:
            break
    assert port is not None
    return port, client


@contextlib.contextmanager
def connected_sink(listener, terminator=None, rcvbuf=None):
    """(TCP sink, its port, the peer's client socket); everything is released afterwards."""
    sink = ro._TCPSink(terminator_=terminator)
    port, client = connect(listener, rcvbuf)
    try:
        sink._SetSocket(port)
        yield sink, port, client
    finally:
        sink._CleanUp()
        client.close()


def wait_until(cond, what, timeout=20.0):
    """Polls `cond` until it holds; fails the test after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not cond():
        assert time.monotonic() < deadline, f"no {what} within {timeout} s"
        time.sleep(0.002)


class ShortConsole(ro._LogSinkBase):
    """A console stand-in that keeps the first `width` characters of each line it writes."""

    def __init__(self, width=80):
        super().__init__()
        self.width = width
        self.lines = []

    def _FlushLR(self, logRec_):
        self.lines.append(logRec_._recToStr[:self.width])
        return True


class WritingService(_ILogRDService):
    """A log redirection service that writes every record at once, under its own lock, to a
    console stand-in and a TCP sink: as the real one does once a fatal record is latched."""

    def __init__(self, terminator="\n"):
        self.lock = threading.RLock()
        self.console = ShortConsole()
        self.tcp = ro._TCPSink(terminator_=terminator)
        self.sinks = [self.console, self.tcp]

    def _FlushBacklog(self, backlog_, bHLEnabled_):
        with self.lock:
            for s in self.sinks:
                if s.isActiveSink:
                    s.Flush(backlog_)
                else:
                    for r in backlog_:
                        s.AddLR(r)

    def _AddLR(self, logRec_):
        with self.lock:
            for s in self.sinks:
                s.AddLR(logRec_)
                if s.isActiveSink:
                    s.Flush()

    def connect(self, port):
        with self.lock:
            self.tcp._SetSocket(port)
            self.tcp.Flush()

    def run_cycle(self):
        """Writes out what the active sinks hold (the service's task does so every 200 ms)."""
        with self.lock:
            for s in self.sinks:
                if s.isActiveSink:
                    s.Flush()

    @property
    def tcp_active(self):
        with self.lock:
            return self.tcp.isActiveSink

    def console_lines(self):
        with self.lock:
            return list(self.console.lines)

    def close(self):
        with self.lock:
            for s in self.sinks:
                s._CleanUp()


def hand_over(agent, service):
    """The agent hands every record to `service` from now on."""
    agent._AActivate()
    agent._ADeactivate(True, False, service)
