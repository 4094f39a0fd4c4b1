"""_MkDir and _GetLogFilePath, on a temporary directory."""

import datetime
import os
import re
import sys

import pytest

from checks_support import text

NAME = re.compile(r"qyrbel_log__\d{2}_\d{2}_\d{2}_\d{3}\.txt\Z")


def test_creates_missing_parents(G, reports, tmp_path):
    target = tmp_path / "a" / "b" / "c"
    assert G._MkDir(str(target)) is True
    assert target.is_dir()
    assert reports.all() == []


def test_existing_directory(G, reports, tmp_path):
    path = str(tmp_path)
    assert G._MkDir(path) is True
    assert reports.all() == []
    assert G._MkDir(path, ignoreExists_=False, bThrowx_=False) is False
    assert reports.all() == []
    assert G._MkDir(path, False) is False
    assert reports.all() == [("journalface", "_LogBadUseEC", "FE_00078", text("eLogMsg_FSUtil_TID_001", path))]


@pytest.mark.parametrize("below", [False, True])
def test_regular_file_in_the_way(G, reports, tmp_path, below):
    f = tmp_path / "file"
    f.write_text("x")
    path = str(f / "sub" if below else f)
    assert G._MkDir(path, bThrowx_=False) is False
    assert reports.all() == []
    assert G._MkDir(path) is False
    [(source, fn, code, msg)] = reports.all()
    assert (fn, code) == ("_LogSysExceptionEC", "FE_00011")
    assert msg.startswith(text("eLogMsg_FSUtil_TID_002", path, ""))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file"]


def test_failed_creation_reports_exception_and_its_traceback(G, spy, tmp_path, monkeypatch):
    f = tmp_path / "file"
    f.write_text("x")
    from _raz.fwssys.fwcore.logging import journalface
    seen = []
    real_tb = journalface._GetFormattedTraceback

    def traceback_probe():
        seen.append(sys.exc_info()[1])
        return real_tb()

    monkeypatch.setattr(journalface, "_GetFormattedTraceback", traceback_probe)
    try:
        raise KeyError("callers own")
    except KeyError as own:
        assert G._MkDir(str(f)) is False
        assert sys.exc_info()[1] is own  # the caller's handled exception is back
    assert G._MkDir(str(f)) is False
    assert sys.exc_info() == (None, None, None)
    spy[1:] = []

    [(fn, code, msg, xcp, tb)] = spy
    assert (fn, code.name) == ("_LogSysExceptionEC", "FE_00011")
    assert isinstance(xcp, FileExistsError)
    assert seen[0] is xcp and seen[1] is not xcp  # the traceback was taken while the exception was being handled
    assert msg == text("eLogMsg_FSUtil_TID_002", str(f), str(xcp))
    assert "FileExistsError" in tb and "Traceback" in tb


@pytest.mark.parametrize("value", [None, 5, b"dir"])
def test_non_string_path(G, reports, tmp_path, monkeypatch, value):
    monkeypatch.chdir(tmp_path)
    assert G._MkDir(value, bThrowx_=False) is False
    assert reports.all() == []
    assert G._MkDir(value) is False
    assert reports.codes() == ["FE_00103"]
    assert list(tmp_path.iterdir()) == []


def test_empty_path_is_the_working_directory(G, reports, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert G._MkDir("") is True
    assert reports.all() == []
    assert G._MkDir("", ignoreExists_=False) is False
    assert reports.codes() == ["FE_00078"]
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("ignore, answer, codes", [(True, True, []), (False, False, ["FE_00078"])])
def test_directory_made_by_another_creator_in_between(G, reports, tmp_path, monkeypatch, ignore, answer, codes):
    target = str(tmp_path / "raced")
    real = os.makedirs

    def racing_makedirs(path, *args, **kwargs):
        real(path)  # the other creator wins
        return real(path, *args, **kwargs)

    monkeypatch.setattr(os, "makedirs", racing_makedirs)
    assert G._MkDir(target, ignoreExists_=ignore) is answer
    assert reports.codes() == codes


def test_interrupts_are_not_caught(G, tmp_path, monkeypatch):
    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(os, "makedirs", interrupted)
    with pytest.raises(KeyboardInterrupt):
        G._MkDir(str(tmp_path / "x"))


def test_log_path_default_in_working_directory(G, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for arg in [(), (None,), ("",), (".",)]:
        path = G._GetLogFilePath(*arg)
        assert os.path.dirname(path) == str(tmp_path)
        assert NAME.match(os.path.basename(path)), path
    assert list(tmp_path.iterdir()) == []  # nothing is created


@pytest.mark.parametrize("given", ["{d}", "{d}/", "sub", "sub/", "./sub/../sub"])
def test_log_path_of_a_directory(G, tmp_path, monkeypatch, given):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    expect_dir = str(tmp_path) if "{d}" in given else str(tmp_path / "sub")
    path = G._GetLogFilePath(given.format(d=tmp_path))
    assert os.path.dirname(path) == expect_dir and NAME.match(os.path.basename(path))


@pytest.mark.parametrize("given, expected", [
    ("{d}/x/../log.file", "{d}/log.file"), ("{d}//a/./b.log", "{d}/a/b.log"), ("my.log", "{d}/my.log"),
    ("a//b/../c.txt", "{d}/a/c.txt"), ("../up.txt", "{d}/../up.txt"),
])
def test_log_path_of_a_file(G, tmp_path, monkeypatch, given, expected):
    monkeypatch.chdir(tmp_path)
    assert G._GetLogFilePath(given.format(d=tmp_path)) == expected.format(d=tmp_path)


@pytest.mark.parametrize("reading, name", [
    ((2026, 3, 4, 9, 5, 3, 42917), "qyrbel_log__09_05_03_042.txt"),
    # The milliseconds are cut, never rounded up into the next second.
    ((2026, 12, 31, 23, 59, 59, 999999), "qyrbel_log__23_59_59_999.txt"),
    ((2026, 1, 1, 0, 0, 0, 0), "qyrbel_log__00_00_00_000.txt"),
])
def test_default_name_is_the_time_of_day_without_date(G, tmp_path, monkeypatch, reading, name):
    class Clock(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return cls(*reading)

    monkeypatch.setattr(datetime, "datetime", Clock)
    path = G._GetLogFilePath(str(tmp_path))
    assert path == str(tmp_path / name) and len(os.path.basename(path)) == 28


def test_report_that_raises_passes_and_leaves_no_handled_exception(G, tmp_path, monkeypatch):
    f = tmp_path / "file"
    f.write_text("x")
    from _raz.fwssys.fwcore.logging import journalface

    def failing(*args):
        raise RuntimeError("sink down")

    monkeypatch.setattr(journalface, "_LogSysExceptionEC", failing)
    with pytest.raises(RuntimeError, match="sink down"):
        G._MkDir(str(f))
    assert sys.exc_info() == (None, None, None)
