"""The log redirection service: its singleton and refusals, the sinks it builds from the
runtime configuration policy, the back-log flush, the record intake with its latch, the run
cycle with its flush alert and TCP peer, and post-mortem mode. A log file in a temporary
directory and a real TCP client on the loopback address stand for the sinks' far ends."""

import socket
import threading
import time

import pytest
from fwskit import ID, WAIT, until

from qyrbelrte.api import ELineEnding, ERtePolicyID as P
from _rfwa.coreenvsetup import _CoreEnvSetup as CES
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.corejournalrelay import _CoreJournalRelay
from _raz.fwssys.fwcore.logrd import relayoutlets as ro
from _raz.fwssys.fwcore.logrd.journalline import _EColorCode, _ELRType as T, _JournalLine
from _raz.fwssys.fwcore.logrd.journalrelaydutyface import _ILogRDService

LOOPBACK = "127.0.0.1"
CONSOLE_OFF, FILE, TCP = P.eDisableLogRDConsoleSink, P.eEnableLogRDFileSink, P.eEnableLogRDTcpSink


def rec(text, lt=T.LR_INF):
    return _JournalLine(text, _EColorCode.NONE, lt)


class Relay(_CoreJournalRelay):
    """The service without a task: `running` is its running state."""

    running = True
    isRunning = property(lambda s: s.running)


class Sinks:
    """The policy with the sinks named in `flags`; `file` is the log file, `port` the TCP
    sink's port."""

    def __init__(self, tmp_path):
        self.file = tmp_path / "rd.txt"
        self.port = None

    def configure(self, *flags):
        with socket.socket() as s:
            s.bind((LOOPBACK, 0))
            self.port = s.getsockname()[1]
        CES._GetInstance().CleanUp()
        cfg = CES._ConfigureRtePolicy(list(flags), fwrdFileSinkPath_=str(self.file), fwrdTcpSinkIpAddr_=LOOPBACK,
                                      fwrdTcpSinkPort_=self.port, fwrdTcpSinkLineEnding_=ELineEnding.LF)
        self.cfg = cfg
        return cfg

    def written(self):
        """The record texts in the log file, in order."""
        if not self.file.exists():
            return []
        return [line for line in self.file.read_text().splitlines() if line]

    def close(self):
        fc = self.cfg._rdFileSinkConfig if getattr(self, "cfg", None) is not None else None
        if fc is not None:
            for h in list(fc.pyLogger.handlers):
                fc.pyLogger.removeHandler(h)
                h.close()
        CES._GetInstance().CleanUp()


@pytest.fixture
def sinks(table, tmp_path):
    table(ID.eCoreLoop, ID.eCoreJournalRelay)
    s = Sinks(tmp_path)
    yield s
    s.close()


@pytest.fixture
def relay(sinks):
    """A service over a file sink alone, its back log (none) handed over, its alert started."""
    sinks.configure(CONSOLE_OFF, FILE)
    r = Relay()
    r._FlushBacklog([], False)
    assert r._RunExecutable() is True
    yield r
    r.CleanUp()


def in_file(sinks, *texts):
    written = sinks.written()
    return all(any(line.endswith(t) for line in written) for t in texts)


def test_singleton_and_its_refusals(sinks, reports):
    sinks.configure(FILE)
    assert _CoreJournalRelay._GetInstance() is None
    svc = _CoreJournalRelay._GetInstance(bCreate_=True)
    assert _CoreJournalRelay._GetInstance(True) is svc and _AbsFwService._GetFwsInstance(ID.eCoreJournalRelay) is svc
    assert isinstance(svc, _ILogRDService) and _CoreJournalRelay._CoreJournalRelay__tskPrf.isValid
    assert (svc._xcard.runPhaseFreqMS, svc._IsPMEnabled(), svc._CoreJournalRelay__lt) == (50, False, T.LR_FREE)
    assert svc._ToString(annex_="x").endswith("[highlighting:True]")
    other = _CoreJournalRelay()
    assert reports.codes() == ["VFE_00984"] and other._rblType is None and other._IsPMEnabled() is None
    other.CleanUp()
    assert _CoreJournalRelay._GetInstance() is svc
    svc.CleanUp()
    assert _CoreJournalRelay._GetInstance() is None and svc._ToString() is None
    assert _CoreJournalRelay._CoreJournalRelay__tskPrf is None and not _AbsFwService.IsActiveFws(ID.eCoreJournalRelay)


@pytest.mark.parametrize("flags,kinds", [
    ((CONSOLE_OFF, FILE), [ro._FileSink]),
    ((FILE, TCP), [ro._ConsoleSink, ro._FileSink, ro._TCPSink]),
    ((CONSOLE_OFF, TCP), [ro._TCPSink]),
])
def test_sink_list_follows_the_policy(sinks, flags, kinds):
    sinks.configure(*flags)
    r = Relay()
    assert r._CoreJournalRelay__as == []
    r._FlushBacklog([], True)
    r._FlushBacklog([], True)  # built once
    got = r._CoreJournalRelay__as
    assert [type(s) for s in got] == kinds
    assert (r._CoreJournalRelay__ts is not None) == (TCP in flags)
    r.CleanUp()


def test_back_log_to_console_and_file_at_once_and_the_newest_to_the_first_peer(sinks, reports, capsys):
    sinks.configure(FILE, TCP)
    r = Relay()
    backlog = [rec(f"line {i}") for i in range(1005)]
    r._FlushBacklog(backlog, False)
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "line 0" and out[-1] == "line 1004" and len(sinks.written()) == 1005
    tcp = r._CoreJournalRelay__ts
    assert not tcp.isActiveSink and len(tcp._LogSinkBase__d) == 1000

    # The peer connects while a cycle listens for it; the cycles run on a thread of their own.
    done = threading.Event()

    def cycles():
        deadline = time.monotonic() + WAIT
        while not tcp.isActiveSink and time.monotonic() < deadline:
            r._RunExecutable()
        done.set()

    worker = threading.Thread(target=cycles)
    worker.start()
    client = None
    try:
        deadline = time.monotonic() + WAIT
        while client is None:
            try:
                client = socket.create_connection((LOOPBACK, sinks.port), timeout=5)
            except ConnectionRefusedError:
                assert time.monotonic() < deadline, "no listener came up"
                time.sleep(0.005)
        worker.join(WAIT)
        assert done.is_set() and tcp.isActiveSink
        data = b""
        while data.count(b"\n") < 1000:
            chunk = client.recv(1 << 16)
            assert chunk, "the peer was closed early"
            data += chunk
        lines = data.decode().split("\n")
        assert lines[0] == "line 5" and lines[999] == "line 1004"
        # The peer that was taken is reported, with its address.
        peer = client.getsockname()
        assert any(f"{peer[0]}:{peer[1]}" in msg for _, _, _, msg in reports.all())
    finally:
        worker.join(WAIT)
        if client is not None:
            client.close()
        r.CleanUp()


@pytest.mark.parametrize("records,at_once,latched,after_cycle", [
    ([T.LR_ERR], False, T.LR_ERR, T.LR_FREE),
    ([T.LR_FTL], True, T.LR_FTL, T.LR_FTL),
    # A fatal record while an error is latched is not latched: it waits for the cycle.
    ([T.LR_ERR, T.LR_FTL], False, T.LR_ERR, T.LR_FREE),
])
def test_error_and_fatal_records(sinks, relay, records, at_once, latched, after_cycle):
    texts = [f"r{i}" for i in range(len(records))]
    for text, lt in zip(texts, records):
        relay._AddLR(rec(text, lt))
    assert in_file(sinks, *texts) is at_once and relay._CoreJournalRelay__lt == latched
    # The next cycle writes whatever the alert says.
    assert relay._RunExecutable() is True
    assert in_file(sinks, *texts) and relay._CoreJournalRelay__lt == after_cycle
    # Once a fatal record is latched every record is written at once, for ever.
    relay._AddLR(rec("later"))
    assert in_file(sinks, "later") is (after_cycle == T.LR_FTL)


def test_plain_records_wait_for_the_flush_alert(sinks):
    sinks.configure(CONSOLE_OFF, FILE)
    r = Relay()
    r._FlushBacklog([], False)
    r._AddLR(rec("plain"))
    assert r._RunExecutable() is True and not in_file(sinks, "plain")  # the first cycle only starts the alert
    until(lambda: r._RunExecutable() and in_file(sinks, "plain"), "the flush alert")
    r.CleanUp()


@pytest.mark.parametrize("how", ["enable", "cycle", "teardown"])
def test_post_mortem_mode(sinks, how):
    sinks.configure(CONSOLE_OFF, FILE, TCP)
    r = Relay()
    r._FlushBacklog([rec("held")], False)
    r._AddLR(rec("before"))
    assert not in_file(sinks, "before")
    if how == "enable":
        assert r._EnablePM() is None
    else:
        r.running = False
        assert (r._RunExecutable() if how == "cycle" else r._TearDownExecutable()) is False
    assert r._IsPMEnabled() and in_file(sinks, "held", "before")
    # The TCP sink has no peer: it keeps what it holds and goes on buffering.
    tcp = r._CoreJournalRelay__ts
    r._AddLR(rec("after"))
    assert in_file(sinks, "after") and [x._recToStr for x in tcp._LogSinkBase__d] == ["held", "before", "after"]
    r._EnablePM()
    assert sinks.written().count(next(x for x in sinks.written() if "before" in x)) == 1
    r.CleanUp()


def test_post_mortem_mode_before_the_sinks_exist(sinks):
    sinks.configure(CONSOLE_OFF, FILE)
    r = Relay()
    r._EnablePM()
    r._FlushBacklog([], False)
    r._AddLR(rec("now"))
    assert r._IsPMEnabled() and in_file(sinks, "now")
    r.CleanUp()


def test_records_from_many_threads_through_the_agent(sinks):
    """The agent's lock, then the service's: printing threads, the service's cycles and the
    post-mortem switch run at once and every record reaches the file."""
    from _raz.fwssys.fwcore.logrd import journalrelayenvoy as je

    sinks.configure(CONSOLE_OFF, FILE, TCP)
    r = Relay()
    je._JournalRelayEnvoy._GetInstance()._CleanUp()
    agent = je._JournalRelayEnvoy._GetInstance()
    agent._AActivate()
    agent._ADeactivate(True, False, r)
    stop = threading.Event()

    def cycles():
        while not stop.is_set():
            r._RunExecutable()

    def printer(n):
        for i in range(50):
            agent._PutLR(f"t{n}-{i}", _EColorCode.NONE, T.LR_INF)

    threads = [threading.Thread(target=cycles)] + [threading.Thread(target=printer, args=(n,)) for n in range(4)]
    try:
        for t in threads:
            t.start()
        for t in threads[1:]:
            t.join(WAIT)
            assert not t.is_alive(), "a printing thread hung"
    finally:
        stop.set()
        threads[0].join(WAIT)
        assert not threads[0].is_alive(), "the cycles hung"
        r._EnablePM()
        agent._CleanUp()
        r.CleanUp()
    assert in_file(sinks, *(f"t{n}-{i}" for n in range(4) for i in range(50)))


def test_a_burst_loses_nothing_on_a_writable_sink_and_a_sink_without_peer_tells_its_drops(sinks, reports):
    """Records come faster than any cycle writes: the file sink writes its batches as they
    fill, so every record reaches the file in order with no run cycle at all; the TCP sink,
    which has no peer, keeps its newest 1000 and its end says once how many it dropped."""
    sinks.configure(CONSOLE_OFF, FILE, TCP)
    r = Relay()
    r._FlushBacklog([], False)
    texts = [f"burst {i:04d}" for i in range(3000)]
    for text in texts:
        r._AddLR(rec(text))
    # Written in batches: nearly all of it before any cycle or switch wrote anything.
    assert len(sinks.written()) >= 3000 - 128
    tcp = r._CoreJournalRelay__ts
    assert [x._recToStr for x in tcp._LogSinkBase__d] == texts[2000:]
    r.running = False
    assert r._TearDownExecutable() is False
    assert sinks.written() == texts
    told = [msg for _, func, _, msg in reports.all() if func == "_LogWarning" and "dropped" in msg]
    assert len(told) == 1 and "TCP sink dropped 2000 " in told[0], reports.all()
    r.CleanUp()


def test_a_sink_setting_replaced_in_python_is_what_the_service_uses(sinks, monkeypatch):
    # The file sink's logger, read from the configuration in C++ as built, by name once
    # replaced on its class.
    import logging
    from _rfwa.coreenvsetup import _RDSinkConfig

    seen = []
    other = logging.getLogger("qyrbelrte-tests.replaced-sink")
    other.propagate = False
    other.setLevel(logging.DEBUG)
    handler = logging.Handler()
    handler.emit = lambda record: seen.append(record.getMessage())
    other.addHandler(handler)
    try:
        filed = []
        for replaced in (False, True):
            if replaced:
                monkeypatch.setattr(_RDSinkConfig, "pyLogger", property(lambda s: other))
            sinks.configure(CONSOLE_OFF, FILE)
            r = Relay()
            r._FlushBacklog([rec(f"replaced {replaced}")], True)
            r.CleanUp()
            filed.append((in_file(sinks, f"replaced {replaced}"), [t[-13:] for t in seen]))
        assert filed == [(True, []), (False, ["replaced True"])]
    finally:
        other.removeHandler(handler)
