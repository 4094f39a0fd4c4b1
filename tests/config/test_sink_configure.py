"""Configuration of the file sink and of the TCP sink of the log redirection."""

import datetime
import logging
import os
import re
import socket

import pytest

from cfgtools import CES, EC, K, LE, LOOPBACK, P, ces, free_port, text

FILE, TCP = P.eEnableLogRDFileSink, P.eEnableLogRDTcpSink
DEFAULT_NAME = re.compile(r"qyrbel_log__.+\.txt$")


def tcp(**kw):
    args = dict(fwrdTcpSinkIpAddr_=LOOPBACK, fwrdTcpSinkPort_=free_port())
    args.update(kw)
    return CES._ConfigureRDSink(TCP, **args)


class TestRequest:
    def test_policy_id_that_is_no_sink(self, record, reports):
        CES._ConfigureRDSink(P.eEnableAutoStop)
        assert reports.codes() == [EC.UE_00261.name]
        assert record._CoreEnvSetup__m == text(K.eLogMsg_CoreEnvSetup_TID_005).format(str(P.eEnableAutoStop))
        assert (record._rdFileSinkConfig, record._rdTcpSinkConfig) == (None, None)

    def test_sink_settings_leave_the_policy_flags_alone(self, record, sink_logger, tmp_path):
        assert CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(tmp_path)) is record
        assert record._rdFileSinkConfig is not None and not record._isLogRDFileSinkEnabled and record._isValid


class TestFileSink:
    @pytest.mark.parametrize("replaced", [False, True], ids=["as built", "pyLogger replaced in Python"])
    def test_the_clean_up_takes_the_handler_from_the_logger_the_config_names(self, record, sink_logger, tmp_path,
                                                                              monkeypatch, replaced):
        other = logging.getLogger("qyrbel-test-other-sink")
        if replaced:
            monkeypatch.setattr(ces._RDSinkConfig, "pyLogger", property(lambda s: other))
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(tmp_path / "run.log"))
        handler = sink_logger.handlers[0]
        other.addHandler(handler)
        record.CleanUp()
        assert (handler in sink_logger.handlers, handler in other.handlers) == (replaced, not replaced)
        other.removeHandler(handler)

    def test_defaults_in_the_working_directory(self, record, sink_logger, tmp_path, monkeypatch):
        monkeypatch.chdir(tmp_path)
        CES._ConfigureRDSink(FILE)
        cfg = record._rdFileSinkConfig
        assert cfg.isFileSinkConfig is True and cfg.fileMode == "w" and cfg.pyLogger is sink_logger
        assert os.path.dirname(cfg.filePath) == str(tmp_path) and DEFAULT_NAME.search(cfg.filePath)
        assert os.path.exists(cfg.filePath)  # opened at configuration time
        handler = sink_logger.handlers[0]
        assert handler.encoding == "utf-8" and handler.formatter._fmt == text(K.eLogMsg_CoreEnvSetup_TID_013)

    def test_relative_path_is_taken_at_the_time_of_the_request(self, record, sink_logger, tmp_path, monkeypatch):
        (tmp_path / "logs").mkdir()
        monkeypatch.chdir(tmp_path)
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_="logs/run.log")
        monkeypatch.chdir(tmp_path / "logs")
        assert record._rdFileSinkConfig.filePath == str(tmp_path / "logs" / "run.log")

    def test_existing_directory_gets_the_default_name(self, record, sink_logger, tmp_path):
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(tmp_path))
        path = record._rdFileSinkConfig.filePath
        assert os.path.dirname(path) == str(tmp_path) and DEFAULT_NAME.search(path)

    def test_a_default_name_taken_by_a_planted_link_is_neither_followed_nor_reused(self, record, sink_logger,
                                                                                   tmp_path):
        """Whoever may write into the directory plants links at the default names of the next
        seconds, pointing at a file of the application's: the sink creates a file of another
        name, the linked file stays as it was."""
        victim = tmp_path / "victim.txt"
        victim.write_text("precious\n")
        shared = tmp_path / "shared"
        shared.mkdir()
        # Planted ahead until at least 5 s of names lie ahead (planting is slow on a busy machine).
        ahead, step = datetime.datetime.now(), datetime.timedelta(milliseconds=1)
        while ahead - datetime.datetime.now() < datetime.timedelta(seconds=5):
            t = max(ahead, datetime.datetime.now())
            for _ in range(10_000):
                name = shared / f"qyrbel_log__{t:%H_%M_%S}_{t.microsecond // 1000:03d}.txt"
                if not os.path.lexists(name):
                    os.symlink(victim, name)
                t += step
            ahead = t
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(shared))
        path = record._rdFileSinkConfig.filePath
        sink_logger.info("a line of the run")
        sink_logger.handlers[0].flush()
        assert os.path.dirname(path) == str(shared) and re.search(r"qyrbel_log__\d\d_\d\d_\d\d_\d{3}_[0-9a-f]{16}\.txt$", path)
        assert not os.path.islink(path) and open(path).read() == "a line of the run\n"
        assert victim.read_text() == "precious\n"

    @pytest.mark.parametrize("append, mode, content", [(False, "w", "x\n"), (True, "a", "old\nx\n")])
    def test_append_or_truncate(self, record, sink_logger, tmp_path, append, mode, content):
        log = tmp_path / "run.log"
        log.write_text("old\n")
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(log), fwrdFileSinkAppend_=append)
        cfg = record._rdFileSinkConfig
        assert cfg.fileMode == mode
        cfg.pyLogger.info("x")
        assert log.read_text() == content

    def test_missing_directory(self, record, reports, sink_logger, tmp_path):
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(tmp_path / "no" / "run.log"))
        assert reports.codes() == [EC.UE_00264.name]
        msg = record._CoreEnvSetup__m
        assert "FileNotFoundError" in msg and record._rdFileSinkConfig is None and sink_logger.handlers == []
        # Every later sink request only repeats the pending message, without a code.
        reports.clear()
        tcp()
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(tmp_path))
        assert reports.all() == [("journalface", "_XLogErrorEC", 0, msg)] * 2
        assert (record._rdFileSinkConfig, record._rdTcpSinkConfig) == (None, None)

    # A named path that is no regular file: made in the test's directory (a device stands
    # in as a link to /dev/null); `reader` opens a FIFO's other end first.
    NOT_REGULAR = {
        "a FIFO without a reader": ("fifo", False, "a FIFO"),
        "a FIFO with a reader": ("fifo", True, "a FIFO"),
        "a link to a FIFO": ("fifo-link", False, "a FIFO"),
        "a device": ("device-link", False, "a device"),
    }

    @pytest.mark.timeout(60)
    @pytest.mark.parametrize("kind, reader, said", NOT_REGULAR.values(), ids=NOT_REGULAR.keys())
    @pytest.mark.parametrize("append", [False, True], ids=["truncate", "append"])
    def test_a_path_that_is_no_regular_file_is_refused_without_waiting(self, record, reports, sink_logger, tmp_path,
                                                                        kind, reader, said, append):
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        path = {"fifo": fifo, "fifo-link": tmp_path / "link", "device-link": tmp_path / "dev"}[kind]
        if kind == "fifo-link":
            os.symlink(fifo, path)
        elif kind == "device-link":
            os.symlink(os.devnull, path)
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK) if reader else None
        try:
            CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(path), fwrdFileSinkAppend_=append)
        finally:
            if fd is not None:
                os.close(fd)
        assert reports.codes() == [EC.UE_00264.name]
        msg = record._CoreEnvSetup__m
        assert f"'{path}' is {said}, not a regular file" in msg, msg
        assert record._rdFileSinkConfig is None and sink_logger.handlers == []

    def test_second_file_sink(self, record, reports, sink_logger, tmp_path):
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(tmp_path / "a.log"))
        first = record._rdFileSinkConfig
        CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=str(tmp_path / "b.log"))
        assert reports.codes() == [EC.UE_00262.name]
        assert record._rdFileSinkConfig is first and len(sink_logger.handlers) == 1
        assert not (tmp_path / "b.log").exists()

    def test_path_of_a_type_the_host_refuses_raises(self, record):
        with pytest.raises(TypeError):
            CES._ConfigureRDSink(FILE, fwrdFileSinkPath_=3.5)
        assert record._isValid


class TestTcpSink:
    @pytest.mark.parametrize("ending, terminator", [(LE.NOLE, ""), (LE.LF, "\n"), (LE.CR, "\r"), (LE.CRLF, "\r\n")])
    def test_accepted_with_its_terminator(self, record, reports, ending, terminator):
        port = free_port()
        tcp(fwrdTcpSinkPort_=port, fwrdTcpSinkLineEnding_=ending)
        cfg = record._rdTcpSinkConfig
        assert (cfg.isTcpSinkConfig, cfg.ip, cfg.port, cfg.lineEnding) == (True, LOOPBACK, port, terminator)
        assert reports.all() == [] and record._isValid
        with socket.socket() as s:  # the test socket is gone again
            s.bind((LOOPBACK, port))

    def test_default_line_ending(self, record):
        tcp()
        assert record._rdTcpSinkConfig.lineEnding == ""

    @pytest.mark.parametrize("ending", ["\n", 1, None])
    def test_line_ending_that_is_no_line_ending(self, record, reports, ending):
        port = free_port()
        tcp(fwrdTcpSinkPort_=port, fwrdTcpSinkLineEnding_=ending)
        assert reports.codes() == [EC.UE_00266.name]
        assert record._CoreEnvSetup__m == text(K.eLogMsg_CoreEnvSetup_TID_016).format(ending, LOOPBACK, port)
        assert record._rdTcpSinkConfig is None

    @pytest.mark.parametrize("port", [0, 65536, -1, "80", None])
    def test_invalid_port(self, record, reports, port):
        tcp(fwrdTcpSinkPort_=port)
        assert reports.codes() == [EC.UE_00265.name]
        msg = record._CoreEnvSetup__m
        assert "ValueError" in msg and "Invalid port number " + str(port) in msg
        assert record._rdTcpSinkConfig is None

    @pytest.mark.parametrize("ip", ["not-an-address", "::1", "192.0.2.1", None])
    def test_address_that_cannot_be_bound(self, record, reports, ip):
        tcp(fwrdTcpSinkIpAddr_=ip)
        assert reports.codes() == [EC.UE_00265.name]
        assert record._rdTcpSinkConfig is None

    def test_port_in_use(self, record, reports):
        with socket.socket() as busy:
            busy.bind((LOOPBACK, 0))
            busy.listen(1)
            tcp(fwrdTcpSinkPort_=busy.getsockname()[1])
        assert reports.codes() == [EC.UE_00265.name]

    def test_second_tcp_sink(self, record, reports):
        tcp()
        first = record._rdTcpSinkConfig
        tcp()
        assert reports.codes() == [EC.UE_00263.name] and record._rdTcpSinkConfig is first
