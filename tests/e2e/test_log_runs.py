"""Log output of whole runs through the API gate, in fresh interpreters: a burst from many
threads reaches the console, the file and the TCP peer whole; the peer sees the end of the
stream after the join; a viewer that leaves and comes back ten times loses no line; the
runtime's own user errors are printed and counted; the run's summary counts the lines that
were printed."""

import fcntl
import re
import socket
import struct
import termios
import textwrap
import time

import pytest

from e2erun import launch, run_body

PEER = """
import socket
from gatefront import free_port
from qyrbelrte.api import ELineEnding

class Peer:
    '''A TCP client of the log sink: reads until the runtime ends the stream.'''
    def __init__(self, port):
        self.data, self.ended = b"", threading.Event()
        deadline = time.monotonic() + 20
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1.0)
                break
            except OSError:
                assert time.monotonic() < deadline, "the runtime did not listen"
                time.sleep(0.02)
        self.sock.settimeout(30)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()
    def read(self):
        try:
            while True:
                chunk = self.sock.recv(1 << 16)
                if not chunk:
                    self.ended.set()
                    return
                self.data += chunk
        except OSError:
            return
    def lines(self):
        return self.data.decode("utf-8", "replace").splitlines()
"""

# A printed line's type group: its header's type tag (framework or application API).
TYPED = re.compile(r"^\[\d\d:\d\d:\d\d\.\d+\](?:\[| )X?(FTL|ERR|WNG|INF)\b")
SUMMARY = re.compile(r"Log summary: \(#FTL=(\d+), #ERR=(\d+), #WNG=(\d+), #INF=(\d+)\)")


def burst_lines(lines_):
    return set(re.findall(r"LN (\d) (\d{4}) END", "\n".join(lines_)))


def test_a_burst_from_eight_threads_reaches_every_sink_and_the_peer_sees_the_end(framework, tmp_path):
    """10,000 lines from 8 threads with the console, the file and a TCP peer: every line in
    every sink; after the join the peer's receive ends (the runtime closed the stream)."""
    path = tmp_path / "run.log"
    run = run_body(PEER + textwrap.dedent("""
        import re
        port = free_port()
        request(K.eRtePolicyConfigure, [P.eEnableLogRDFileSink, P.eEnableLogRDTcpSink],
                fwrdFileSinkPath_=PATH, fwrdTcpSinkIpAddr_="127.0.0.1", fwrdTcpSinkPort_=port,
                fwrdTcpSinkLineEnding_=ELineEnding.LF)
        assert request(K.eStartQyrFW, ["--disable-log-highlighting"]) is True
        peer = Peer(port)
        # The sink writes to the peer once the runtime took it: a marker that arrived says so.
        deadline = time.monotonic() + 20
        while b"READY" not in peer.data:
            assert time.monotonic() < deadline, "the peer was never taken"
            request(K.eLogInfo, "READY")
            time.sleep(0.05)
        def writer(k):
            for i in range(1250):
                request(K.eLogInfo, f"LN {k} {i:04d} END")
        threads = [threading.Thread(target=writer, args=(k,)) for k in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        joined = request(K.eJoinQyrFW)
        ended = peer.ended.wait(30)
        tcp = sorted(set(re.findall(r"LN (\\d) (\\d{4}) END", peer.data.decode("utf-8", "replace"))))
        report(joined=joined, ended=ended, tcp=tcp)
    """).replace("PATH", repr(str(path))), start=None, timeoutS_=120)
    out = run.out
    assert out["joined"] is True, run.Report()
    assert out["ended"] is True, "the peer never saw the end of the stream\n" + run.Report()
    wanted = {(str(k), f"{i:04d}") for k in range(8) for i in range(1250)}
    assert burst_lines(run.lines) == wanted
    assert burst_lines(path.read_text(encoding="utf-8", errors="replace").splitlines()) == wanted
    assert {tuple(x) for x in out["tcp"]} == wanted


def test_a_viewer_is_taken_from_the_starts_answer_on_and_again_after_one_left_while_quiet(framework):
    """The TCP sink listens once the start has answered, with nothing logged before it (no
    preamble): a viewer's first connect is taken and gets the first line. A viewer that
    closes while the application logs nothing is let go (an info line says so), and the next
    viewer's first connect is taken too and gets the next line."""
    run = run_body(textwrap.dedent("""
        import socket
        from gatefront import free_port
        from qyrbelrte.api import ELineEnding
        port = free_port()
        request(K.eRtePolicyConfigure, [P.eEnableLogRDTcpSink, P.eDisableLogRDConsoleSink],
                fwrdTcpSinkIpAddr_="127.0.0.1", fwrdTcpSinkPort_=port, fwrdTcpSinkLineEnding_=ELineEnding.LF)
        assert request(K.eStartQyrFW, ["--disable-log-highlighting", "--suppress-start-preamble",
                                       "--fw-log-level", "info"]) is True
        def viewer(mark):
            # One connect, no retry: the port listens already.
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            data = b""
            while mark not in data:
                request(K.eLogInfo, mark.decode())
                s.settimeout(0.2)
                try:
                    chunk = s.recv(1 << 16)
                except socket.timeout:
                    continue
                assert chunk, "the runtime closed the stream"
                data += chunk
            return s
        first = viewer(b"FIRST")
        first.close()
        until(lambda: any("closed the connection" in t for t in texts("_LogInfo")), "the first viewer let go")
        second = viewer(b"SECOND")
        second.close()
        report(joined=request(K.eJoinQyrFW))
    """), start=None, timeoutS_=120)
    assert run.out["joined"] is True, run.Report()


def unread(sock_):
    """The bytes that wait in the socket's receive buffer."""
    return struct.unpack("i", fcntl.ioctl(sock_.fileno(), termios.FIONREAD, b"\0" * 4))[0]


def session(port_, leave_, deadline_, taken_=lambda: None):
    """One viewer session: connects, reads until a tick line came, then leaves as `leave_`
    says and answers what it read. "reset": stops reading, waits until lines wait unread and
    closes (the connection is reset with them unread); "in order": shuts its sending side
    down and reads until the runtime ends the stream; "to the end": reads until the end.
    `taken_` is called once the first bytes came (the runtime took the viewer)."""
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", port_), timeout=1.0)
            break
        except OSError:
            assert time.monotonic() < deadline_, "the runtime did not take the viewer"
            time.sleep(0.02)
    data = b""
    with sock:
        sock.settimeout(max(1.0, deadline_ - time.monotonic()))
        while leave_ == "to the end" or b"] tick " not in data:
            chunk = sock.recv(1 << 16)
            if not chunk:
                return data
            if not data:
                taken_()
            data += chunk
        if leave_ == "reset":
            while not unread(sock):
                assert time.monotonic() < deadline_, "no line came after the first"
                time.sleep(0.002)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 0, 0))
            return data
        sock.shutdown(socket.SHUT_WR)
        while True:
            chunk = sock.recv(1 << 16)
            if not chunk:
                return data
            data += chunk


def test_a_viewer_that_leaves_and_comes_back_ten_times_loses_no_line(framework, tmp_path):
    """A task logs a tick every 10 ms; a viewer (this process) connects ten times and leaves
    each time, half of them with lines it has not read (a reset), half in order, then reads
    to the end of the stream. Every tick reaches one of its sessions: what waited while no
    viewer was there, and what a reset viewer had been handed but not read (the sink hands
    those to the next viewer again, so some come twice)."""
    with socket.socket() as spare:
        spare.bind(("127.0.0.1", 0))
        port = spare.getsockname()[1]
    done = tmp_path / "done"
    run = launch(textwrap.dedent(f"""
        import os
        from qyrbelrte.api import ELineEnding
        request(K.eRtePolicyConfigure, [P.eEnableLogRDTcpSink, P.eDisableLogRDConsoleSink],
                fwrdTcpSinkIpAddr_="127.0.0.1", fwrdTcpSinkPort_={port}, fwrdTcpSinkLineEnding_=ELineEnding.LF)
        assert request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "info"]) is True
        count = [0]
        def tick(t):
            count[0] += 1
            request(K.eLogInfo, f"tick {{count[0]}}")
            return STOP if os.path.exists({str(done)!r}) else CONTINUE
        ticker = Task("ticker", run=tick, periodMS=10); ticker.Start(); ticker.Join(120.0)
        report(ticks=count[0], joined=request(K.eJoinQyrFW))
    """), start=None)
    reads = []
    try:
        deadline = time.monotonic() + 90
        for i in range(10):
            reads.append(session(port, "reset" if i % 2 == 0 else "in order", deadline))
        # The ticks end once the last viewer is there: a run that ends with no viewer
        # has no one to hand its last lines to.
        reads.append(session(port, "to the end", deadline, done.touch))
    except AssertionError as e:
        done.touch()
        run.Wait(120)
        raise AssertionError(f"{e} (session {len(reads) + 1})\n{run.Report()}") from None
    finally:
        done.touch()
        run.Wait(120)
    assert run.rc == 0 and not run.leftover, run.Report()
    out = run.out
    seen = {int(n) for r in reads for n in re.findall(rb"\] tick (\d+)$", r, re.M)}
    assert out["joined"] is True and out["ticks"] > 10, run.Report()
    assert set(range(1, out["ticks"] + 1)) - seen == set(), run.Report()


def test_the_runtimes_user_errors_are_printed_and_the_summary_counts_what_was_printed(framework, tmp_path):
    """A malformed gate request (UE_00273) prints its line, with the signed code, on the
    console and in the file; the summary's counts equal the lines of each type that the
    console shows."""
    path = tmp_path / "run.log"
    run = run_body(PEER + textwrap.dedent("""
        request(K.eRtePolicyConfigure, [P.eEnableLogRDFileSink], fwrdFileSinkPath_=PATH)
        assert request(K.eStartQyrFW, ["--fw-log-level", "info", "--disable-log-highlighting"]) is True
        request(K.eLogWarning, "an application warning")
        request(K.eLogError, "an application error")
        bad = request(K.eGetPlatform, 1)
        joined = request(K.eJoinQyrFW)
        report(bad=repr(bad), joined=joined)
    """).replace("PATH", repr(str(path))), start=None, timeoutS_=120)
    out = run.out
    assert out["joined"] is True, run.Report()
    file_lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    assert out["bad"] == "None" and any("-20273" in line for line in run.lines), run.Report()
    assert any("-20273" in line for line in file_lines), "\n".join(file_lines)
    summaries = [SUMMARY.search(line) for line in run.lines]
    summaries = [m for m in summaries if m]
    assert len(summaries) == 1, run.Report()
    counted = dict(zip(("FTL", "ERR", "WNG", "INF"), map(int, summaries[0].groups())))
    printed = {k: 0 for k in counted}
    # The lines of the log manager's life: from its first line (the start's options block
    # comes before it) to the summary.
    for line in run.lines:
        m = TYPED.match(line)
        if m:
            printed[m.group(1)] += 1
        if SUMMARY.search(line):
            break
    assert counted["ERR"] >= 2 and counted["WNG"] >= 1, run.Report()
    assert printed == counted, run.Report()


def test_a_tasks_later_errors_give_way_to_its_first(framework):
    """A task's second and third error do not replace its first as its current error: the
    first is an XERR line, each later one a line of its own that names the current error's
    id and carries the new error's text."""
    run = run_body("""
        seen = {}
        def job(t):
            request(K.eLogError, "first problem")
            request(K.eLogError, "second problem")
            request(K.eLogErrorEC, "third problem", 4711)
            seen["current"] = request(K.eGetCurTaskError).message
            return STOP
        Task("job", run=job).Start()
        joined = request(K.eJoinQyrFW)
        report(joined=joined, **seen)
    """, start=["--disable-log-highlighting"])
    [first] = [ln for ln in run.lines if "[XERR]" in ln]
    assert re.match(r"\[\d\d:\d\d:\d\d\.\d{3}\]\[XERR\]\[AppTask_\d+\] first problem", first), run.Report()
    later = [ln for ln in run.lines if "gives way" in ln]
    assert [ln.endswith(t) for ln, t in zip(later, ("second problem", "third problem"))] == [True, True], run.Report()
    assert run.out["current"] == "first problem", run.Report()


# What the application logs, and the text its file line shows after the header.
FILE_TEXTS = [("plain", b"plain"), ("\u00fcn\u00efc\u00f6d\u00e9", "\u00fcn\u00efc\u00f6d\u00e9".encode()),
              ("lone \udc80 surrogate", b"lone \\udc80 surrogate"), ("", b""), ("{0} braces {}", b"{0} braces {}"),
              (42, b"42"), (None, b"")]


def test_the_file_sinks_lines_byte_for_byte_in_the_order_logged(framework, tmp_path):
    """Info and warning lines through the gate, by position, by keyword and from an iterator
    of arguments: each line in the file is its header and the text as the entry shows it
    (escapes for what UTF-8 cannot hold), in the order of the calls."""
    path = tmp_path / "run.log"
    run = run_body(textwrap.dedent("""
        from _rfwg import gatecore as G
        request(K.eRtePolicyConfigure, [P.eEnableLogRDFileSink, P.eDisableLogRDConsoleSink], fwrdFileSinkPath_=PATH)
        assert request(K.eStartQyrFW, ["--disable-log-highlighting"]) is True
        for msg in MSGS:
            request(K.eLogInfo, msg)
            request(K.eLogWarning, msg_=msg)
            G._HMAIF(G._ApiRequest(K.eLogInfo, iter([msg]), None, None))
        report(joined=request(K.eJoinQyrFW))
    """).replace("PATH", repr(str(path))).replace("MSGS", repr([m for m, _ in FILE_TEXTS])),
        start=None, timeoutS_=120)
    assert run.out["joined"] is True, run.Report()
    lines = [line for line in path.read_bytes().split(b"\n") if line.startswith(b"[")]
    shown = [re.sub(rb"^\[\d\d:\d\d:\d\d\.\d{3}\]", b"[TS]", line) for line in lines]
    assert shown == [b"[TS][%s] %s" % (tag, text) for _, text in FILE_TEXTS for tag in (b"XINF", b"XWNG", b"XINF")]
