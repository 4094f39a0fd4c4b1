"""Policy requests: the combination rules, refusals and their codes, the frozen record,
requests that are checked whole before the file sink is touched, and the freeze that
waits for a request in progress."""

import logging
import os
import socket
import threading

import pytest

from cfgtools import CES, EC, F, K, LOOPBACK, P, free_port, text

AS, FAS, TM = P.eEnableAutoStop, P.eEnableForcedAutoStop, P.eEnableTerminalMode
XMSG, XMP, XCP = P.eDisableSubSystemMessaging, P.eDisableSubSystemMultiProcessing, \
    P.eDisableExceptionTrackingOfChildProcesses
CONSOLE, FILE, TCP = P.eDisableLogRDConsoleSink, P.eEnableLogRDFileSink, P.eEnableLogRDTcpSink
DEF = F.bfEnableAutoStopByDefault


def flags(*policies):
    mask = F(0)
    for p in policies:
        mask |= F._FromFwRtePolicyID(p) if isinstance(p, P) else p
    return mask


@pytest.mark.parametrize("request_, mask", [
    (None, flags(DEF)),
    ([], flags(DEF)),
    (AS, flags(AS)),
    ([AS], flags(AS)),
    (FAS, flags(FAS)),
    (TM, flags(TM)),
    (XMSG, flags(DEF, XMSG)),
    (XMP, flags(DEF, XMP, XCP)),
    (XCP, flags(DEF, XCP)),
    (CONSOLE, flags(DEF, CONSOLE)),
    ([AS, AS, XMSG], flags(AS, XMSG)),
    ([FAS, XMP, CONSOLE], flags(FAS, XMP, XCP, CONSOLE)),
], ids=repr)
def test_accepted_requests(record, reports, request_, mask):
    assert CES._ConfigureRtePolicy(request_) is record
    assert record._CoreEnvSetup__bm == mask
    assert record._isValid and record._CoreEnvSetup__m is None
    assert reports.all() == []


@pytest.mark.parametrize("earlier, request_, code", [
    (None, [AS, FAS], EC.UE_00214),
    (None, [AS, FAS, TM], EC.UE_00214),
    (FAS, AS, EC.UE_00214),
    (None, [TM, AS], EC.UE_00211),
    (AS, TM, EC.UE_00211),
    (TM, FAS, EC.UE_00211),
    (None, (AS,), EC.UE_00212),
    (None, [AS, 7], EC.UE_00212),
    (None, "eEnableAutoStop", EC.UE_00212),
    (None, [XMSG, None], EC.UE_00212),
    (None, [AS, DEF], EC.UE_00212),  # a member of another enumeration: named by its str()
], ids=repr)
def test_refused_requests_change_no_flag(record, reports, earlier, request_, code):
    if earlier is not None:
        CES._ConfigureRtePolicy(earlier)
    before = record._CoreEnvSetup__bm
    reports.clear()
    assert CES._ConfigureRtePolicy(request_) is record
    assert record._CoreEnvSetup__bm == before
    assert not record._isValid and not record._isFrozen
    msg = record._CoreEnvSetup__m
    assert reports.all() == [("journalface", "_XLogErrorEC", code.name, msg)]
    if code == EC.UE_00212:
        bad = request_ if not isinstance(request_, list) else [i for i in request_ if not isinstance(i, P)][0]
        assert msg == text(K.eLogMsg_CoreEnvSetup_TID_005).format(str(bad))


def test_pending_refusal_stops_later_requests_until_cleared(record, reports):
    CES._ConfigureRtePolicy([AS, FAS])
    refusal = record._CoreEnvSetup__m
    reports.clear()
    CES._ConfigureRtePolicy(CONSOLE)
    assert (record._isValid, record._isLogRDConsoleSinkDisabled, record._CoreEnvSetup__m) == (False, False, refusal)
    assert reports.all() == []
    CES._ConfigureRtePolicy(None)
    assert record._isValid and record._CoreEnvSetup__bm == flags(DEF)
    CES._ConfigureRtePolicy(CONSOLE)
    assert record._isLogRDConsoleSinkDisabled


def test_a_refused_sink_is_taken_again_only_once_the_refusal_is_cleared(record, reports):
    """A busy port refuses the TCP sink; a request with a free port is refused with the same
    line until a request of no ids clears the refusal, and is then taken."""
    with socket.socket() as busy:
        busy.bind((LOOPBACK, 0))
        busy.listen(1)
        taken = busy.getsockname()[1]
        CES._ConfigureRtePolicy([TCP], fwrdTcpSinkIpAddr_=LOOPBACK, fwrdTcpSinkPort_=taken)
    refusal = record._CoreEnvSetup__m
    assert reports.codes() == [EC.UE_00265.name] and str(taken) in refusal
    reports.clear()
    port = free_port()
    CES._ConfigureRtePolicy([TCP], fwrdTcpSinkIpAddr_=LOOPBACK, fwrdTcpSinkPort_=port)
    assert reports.all() == [("journalface", "_XLogErrorEC", 0, refusal)]  # 0: no code
    assert (record._isValid, record._rdTcpSinkConfig) == (False, None)
    CES._ConfigureRtePolicy([])
    assert record._isValid and record._CoreEnvSetup__bm == flags(DEF)
    CES._ConfigureRtePolicy([TCP], fwrdTcpSinkIpAddr_=LOOPBACK, fwrdTcpSinkPort_=port)
    assert record._isValid and record._isLogRDTcpSinkEnabled and record._rdTcpSinkConfig.port == port


class TestFrozen:
    @pytest.mark.parametrize("request_, warned", [
        (AS, True), ([XMSG], True), ([7], True), (None, False), ([], False), ((AS,), False), ("x", False),
    ], ids=repr)
    def test_frozen_record_changes_nothing(self, record, reports, tmp_path, request_, warned):
        CES._GetInstance(bFreeze_=True)
        assert CES._ConfigureRtePolicy(request_, fwrdFileSinkPath_=str(tmp_path)) is record
        assert record._CoreEnvSetup__bm == flags(DEF) and record._isFrozen and record._isValid
        assert reports.all() == ([("journalface", "_XLogWarning", 0, text(K.eLogMsg_CoreEnvSetup_TID_001))]
                                 if warned else [])

    def test_frozen_record_ignores_sink_requests(self, record, reports, tmp_path):
        CES._GetInstance(bFreeze_=True)
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(tmp_path))
        CES._ConfigureRDSink(AS)
        assert record._rdFileSinkConfig is None and record._isValid
        assert list(tmp_path.iterdir()) == [] and reports.all() == []


READERS = {
    "freeze": lambda: CES._GetInstance(bFreeze_=True)._isFrozen,
    "text form": lambda: str(CES._GetInstance()),
    "query": lambda: CES._GetInstance()._isLogRDFileSinkEnabled,
    "validity": lambda: CES._GetInstance()._isValid,
}


@pytest.mark.timeout(60, method="thread")
@pytest.mark.parametrize("reader", list(READERS))
def test_readers_wait_for_a_request_in_progress(record, tmp_path, sink_logger, reader):
    """Freezing, the text form and the queries come before or after a request, never within."""
    entered, gate = threading.Event(), threading.Event()

    class SlowPath:  # keeps the request inside the record's lock until released
        def __fspath__(self):
            entered.set()
            gate.wait(30)
            return str(tmp_path / "slow.log")

    got = {}
    worker = threading.Thread(target=lambda: CES._ConfigureRtePolicy(FILE, fwrdFileSinkPath_=SlowPath()),
                              daemon=True)
    other = threading.Thread(target=lambda: got.setdefault("answer", READERS[reader]()), daemon=True)
    worker.start()
    try:
        assert entered.wait(30)
        other.start()
        other.join(0.5)
        assert other.is_alive() and got == {}  # waits behind the request
    finally:
        gate.set()
        worker.join(30)
        other.join(30)
    assert not worker.is_alive() and not other.is_alive()
    assert record._isLogRDFileSinkEnabled
    assert got == {"answer": READERS[reader]()}  # the state after the request


class TestCheckedWhole:
    """A refused request leaves the file sink's file, logger and settings untouched."""

    @pytest.mark.parametrize("request_, code", [
        ([FILE, AS, FAS], EC.UE_00214),
        ([FILE, 7], EC.UE_00212),
        ([FILE, FILE], EC.UE_00262),
        ([FILE, TCP], EC.UE_00265),  # the TCP sink has no address
    ], ids=repr)
    def test_refusal_touches_no_file(self, record, reports, sink_logger, tmp_path, request_, code):
        log = tmp_path / "run.log"
        log.write_text("earlier run\n")
        CES._ConfigureRtePolicy(request_, fwrdFileSinkPath_=str(log))
        assert reports.codes()[-1] == code.name
        assert log.read_text() == "earlier run\n"
        assert sink_logger.handlers == [] and record._rdFileSinkConfig is None
        # The same file sink request is accepted once the refusal is cleared.
        CES._ConfigureRtePolicy(None)
        CES._ConfigureRtePolicy(FILE, fwrdFileSinkPath_=str(log))
        assert record._isValid and record._isLogRDFileSinkEnabled
        assert log.read_text() == "" and len(sink_logger.handlers) == 1

    def test_unknown_encoding_is_refused_before_the_file_is_emptied(self, record, reports, sink_logger, tmp_path):
        log = tmp_path / "run.log"
        log.write_text("earlier run\n")
        CES._ConfigureRtePolicy(FILE, fwrdFileSinkPath_=str(log), fwrdFileSinkEncoding_="no-such-codec")
        assert reports.codes() == [EC.UE_00264.name]
        assert "LookupError" in record._CoreEnvSetup__m
        assert log.read_text() == "earlier run\n" and sink_logger.handlers == []

    def test_both_sinks_in_one_request(self, record, sink_logger, tmp_path):
        port = free_port()
        CES._ConfigureRtePolicy([TCP, XMSG, FILE], fwrdFileSinkPath_=str(tmp_path), fwrdTcpSinkIpAddr_=LOOPBACK,
                                fwrdTcpSinkPort_=port)
        assert record._isValid and record._isLogRDActiveServiceRequired
        assert record._CoreEnvSetup__bm == flags(DEF, TCP, XMSG, FILE)
        assert record._rdTcpSinkConfig.port == port
        assert os.path.dirname(record._rdFileSinkConfig.filePath) == str(tmp_path)


class TestFileSinkLogger:
    def test_lines_stay_out_of_the_application_root_logger(self, record, sink_logger, tmp_path):
        seen = []

        class Catch(logging.Handler):
            def emit(self, rec):
                seen.append(rec.getMessage())

        catch = Catch()
        root = logging.getLogger()
        root.addHandler(catch)
        try:
            CES._ConfigureRtePolicy(FILE, fwrdFileSinkPath_=str(tmp_path / "f.log"))
            cfg = record._rdFileSinkConfig
            cfg.pyLogger.info("runtime line\n")
        finally:
            root.removeHandler(catch)
        assert seen == []
        assert (tmp_path / "f.log").read_text() == "runtime line\n"

    def test_clean_up_detaches_and_closes_the_handler(self, record, sink_logger, tmp_path):
        CES._ConfigureRtePolicy(FILE, fwrdFileSinkPath_=str(tmp_path / "f.log"))
        handler = sink_logger.handlers[0]
        record.CleanUp()
        assert sink_logger.handlers == [] and handler.stream is None
        # A new record may configure the file sink again.
        CES._ConfigureRtePolicy(FILE, fwrdFileSinkPath_=str(tmp_path / "g.log"))
        assert CES._GetInstance()._isLogRDFileSinkEnabled and len(sink_logger.handlers) == 1
