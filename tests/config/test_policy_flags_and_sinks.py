"""Runtime policy flags, sink settings records and the file handler of the file sink."""

import functools
import logging
import os

import pytest

from cfgtools import F, LE, P, ces

# Public id -> internal flag, in the flag enumeration's order after the default flag.
PAIRS = [
    (P.eEnableAutoStop, F.bfEnableAutoStop),
    (P.eEnableForcedAutoStop, F.bfEnableForcedAutoStop),
    (P.eEnableTerminalMode, F.bfEnableTerminalMode),
    (P.eDisableSubSystemMessaging, F.bfDisableSubSysXMsg),
    (P.eDisableSubSystemMultiProcessing, F.bfDisableSubSysXMP),
    (P.eDisableExceptionTrackingOfChildProcesses, F.bfDisableSubSysXMPXcpTracking),
    (P.eDisableLogRDConsoleSink, F.bfDisableLogRDConsoleSink),
    (P.eEnableLogRDFileSink, F.bfEnableLogRDFileSink),
    (P.eEnableLogRDTcpSink, F.bfEnableLogRDTcpSink),
]


class TestPolicyFlags:
    def test_members_in_order_with_the_default_flag_first(self):
        assert [m.name for m in F] == ["bfEnableAutoStopByDefault"] + [f.name for _, f in PAIRS]
        assert F.bfEnableAutoStopByDefault == 0x80000000
        whole = functools.reduce(lambda a, b: a | b, F)
        assert bin(whole).count("1") == 10

    @pytest.mark.parametrize("public, flag", PAIRS, ids=[p.name for p, _ in PAIRS])
    def test_public_id_converts_to_its_flag(self, public, flag):
        got = F._FromFwRtePolicyID(public)
        assert got is flag
        assert int(got) == 1 << public.value

    @pytest.mark.parametrize("other", [None, 3, "eEnableAutoStop", F.bfEnableAutoStop, F.bfEnableAutoStopByDefault,
                                       LE.LF, object()])
    def test_anything_else_converts_to_none(self, other):
        assert F._FromFwRtePolicyID(other) is None

    def test_flag_values_keep_bits_no_member_names(self):
        assert int(F(1 << 20)) == 1 << 20
        both = F.bfEnableAutoStop | F.bfEnableLogRDTcpSink
        assert isinstance(both, F) and int(both) == int(F.bfEnableAutoStop) + int(F.bfEnableLogRDTcpSink)


class TestSinkConfig:
    def test_file_sink_record(self):
        lg = logging.getLogger("x")
        rec = ces._RDSinkConfig(True, "/tmp/f.txt", "a", lg)
        assert (rec.isFileSinkConfig, rec.isTcpSinkConfig) == (True, False)
        assert (rec.filePath, rec.fileMode, rec.pyLogger) == ("/tmp/f.txt", "a", lg)
        assert (rec.ip, rec.port, rec.lineEnding) == (None, None, None)

    def test_tcp_sink_record(self):
        rec = ces._RDSinkConfig(False, ip_="127.0.0.1", port_=5000, lineEnding_="\r\n")
        assert (rec.isFileSinkConfig, rec.isTcpSinkConfig) == (False, True)
        assert (rec.ip, rec.port, rec.lineEnding) == ("127.0.0.1", 5000, "\r\n")
        assert (rec.filePath, rec.fileMode, rec.pyLogger) == (None, None, None)

    def test_values_are_kept_unchecked_and_read_only(self):
        rec = ces._RDSinkConfig(0, port_="not a port")
        assert rec.isFileSinkConfig == 0 and rec.isTcpSinkConfig is True
        assert rec.port == "not a port"
        with pytest.raises(AttributeError):
            rec.port = 1


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _emit(path, msg, mode="a"):
    h = ces._RDFileHandler(str(path), mode_=mode, encoding_="utf-8")
    try:
        h.setFormatter(logging.Formatter("<%(message)s>"))
        h.emit(logging.LogRecord("n", logging.INFO, __file__, 1, msg, None, None))
    finally:
        h.close()


class TestFileHandler:
    def test_is_a_host_file_handler(self):
        assert issubclass(ces._RDFileHandler, logging.FileHandler)

    @pytest.mark.parametrize("msg, written", [
        ("line", "<line>\n"),
        ("line\n", "<line>\n"),
        ("two\n\n", "<two\n>\n"),
        ("\n", "<>\n"),
        ("crlf\r\n", "<crlf\r>\n"),
        ("in\nside", "<in\nside>\n"),
    ])
    def test_one_trailing_line_feed_is_dropped(self, tmp_path, msg, written):
        path = tmp_path / "f.txt"
        _emit(path, msg)
        assert path.read_bytes().decode() == written

    def test_a_message_that_is_no_text_is_left_alone(self, tmp_path):
        path = tmp_path / "f.txt"
        _emit(path, 42)
        assert path.read_text() == "<42>\n"

    @pytest.mark.parametrize("mode, expected", [("w", "<new>\n"), ("a", "old\n<new>\n")])
    def test_file_opened_at_construction(self, tmp_path, mode, expected):
        path = tmp_path / "f.txt"
        path.write_text("old\n")
        h = ces._RDFileHandler(str(path), mode_=mode)
        try:
            assert path.read_text() == ("" if mode == "w" else "old\n")  # before any record
        finally:
            h.close()
        _emit(path, "new", mode="a")
        assert path.read_text() == expected

    # what stands at the path already: a file of the runtime's own name is created, never
    # one that exists followed or reused; a path the application names is opened as given
    @pytest.mark.parametrize("standing, new_file, raises, victim", [
        (None, True, None, "precious\n"),
        ("file", True, FileExistsError, "precious\n"),
        ("link", True, FileExistsError, "precious\n"),
        ("dangling link", True, FileExistsError, None),
        ("link", False, None, "<new>\n"),
    ])
    def test_a_new_file_is_created_exclusively(self, tmp_path, standing, new_file, raises, victim):
        path, target = tmp_path / "f.txt", tmp_path / "victim.txt"
        if standing == "file":
            target = path
        if standing != "dangling link":
            target.write_text("precious\n")
        if standing in ("link", "dangling link"):
            path.symlink_to(target)
        if raises:
            with pytest.raises(raises):
                ces._RDFileHandler(str(path), mode_="w", bNewFile_=new_file)
        else:
            h = ces._RDFileHandler(str(path), mode_="w", bNewFile_=new_file)
            h.setFormatter(logging.Formatter("<%(message)s>"))
            h.emit(logging.LogRecord("n", logging.INFO, __file__, 1, "new", None, None))
            h.close()
        assert (target.read_text() if target.exists() else None) == victim
        if standing is None:
            assert path.read_text() == "<new>\n" and path.stat().st_mode & 0o777 == 0o666 & ~_umask()

    def test_default_mode_appends_and_missing_directory_fails(self, tmp_path):
        path = tmp_path / "f.txt"
        path.write_text("old\n")
        ces._RDFileHandler(str(path)).close()
        assert path.read_text() == "old\n"
        with pytest.raises(FileNotFoundError):
            ces._RDFileHandler(str(tmp_path / "no" / "f.txt"))
