"""Serialiser: dumps, rebuilds, none handling, failures and the dump file."""

import os
import pickle
import subprocess
import sys
import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types.sharedkinds import _EPPVersion
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsObject, _SerDes

S = _SerDes


def test_round_trip_and_protocol():
    obj = {"a": [1, 2.5, "x"], "b": (None, True)}
    data = S.SerializeObject(obj)
    assert data.startswith(b"\x80\x05")             # protocol 5 marker
    assert S.DeserializeData(data) == obj
    assert S._SerDes__ppVersion is _EPPVersion.eVersion5
    assert issubclass(S, _AbsObject)
    s = S()
    assert s.Deserialize(s.Serialize(obj)) == obj


def test_none_handling(reports):
    assert S.SerializeObject(None) is None
    assert reports.codes() == ["FE_00932"]
    reports.clear()
    dump = S.SerializeObject(None, bAllowNone_=True)
    assert S.IsNoneDump(dump) is True
    assert S.DeserializeData(dump) is None
    assert reports.all() == []
    s = S()
    assert s.Serialize(None) is None and s.Deserialize(None) is None
    assert reports.codes() == ["FE_00435", "FE_00436"]


@pytest.mark.parametrize("data, expected", [
    (pickle.dumps(None, protocol=0), True),
    (pickle.dumps(None, protocol=2), True),
    (bytearray(b"N."), False),                     # not a byte string
    (pickle.dumps(0), False),
    (pickle.dumps([None]), False),
    (b"garbage", False),
    (b"", False),
    ("N.", False),
    (None, False),
])
def test_is_none_dump_compares_bytes(reports, data, expected):
    assert S.IsNoneDump(data) is expected
    assert reports.all() == []


class _Bomb:
    """Rebuilding it would run code: IsNoneDump must never rebuild anything."""

    hit = []

    def __reduce__(self):
        return (_Bomb.hit.append, ("rebuilt",))


def test_is_none_dump_rebuilds_nothing():
    assert S.IsNoneDump(pickle.dumps(_Bomb())) is False
    assert _Bomb.hit == []


@pytest.mark.parametrize("user, code", [(False, "FE_00045"), (True, "UE_00111")])
def test_unpicklable_object_is_reported(reports, user, code):
    assert S.SerializeObject({"lock": threading.Lock()}, bTreatAsUserError_=user) is None
    assert reports.codes() == [code]
    assert "lock" in reports.all()[0][3]          # the message carries the caught exception


@pytest.mark.parametrize("user, code", [(False, "FE_00046"), (True, "UE_00112")])
def test_undecodable_data_is_reported(reports, user, code):
    assert S.DeserializeData(b"\x80\x05not a dump", bTreatAsUserError_=user) is None
    assert reports.codes() == [code]


@pytest.mark.parametrize("data", ["text", None, [1]])
def test_deserialize_data_refuses_non_bytes(reports, data):
    assert S.DeserializeData(data) is None
    assert reports.codes() == ["FE_00434"]


def test_instance_failures(reports):
    s = S()
    assert s.Serialize(threading.Lock()) is None
    assert s.Deserialize("text") is None
    assert reports.codes() == ["FE_00006", "FE_00007"]
    first, second = reports.all()
    assert first[1] == second[1] == "_LogSysExceptionEC"
    assert "cannot pickle" in first[3]              # the caught exception and its traceback


def test_text_form():
    assert S()._ToString(bPropsOnly_=True) == "binaryFormat=True"
    assert S().ToString() == "_SerDes(binaryFormat=True)"
    s = S("some/file.bin", binaryFormat_=False)
    assert s.isBinaryFormat is True and s.filePath == "some/file.bin"
    assert str(s) == "_SerDes(binaryFormat=True, filePath=some/file.bin)"


# ---- the dump file --------------------------------------------------------------------

def test_successive_dumps_in_one_file(tmp_path, reports):
    path = str(tmp_path / "sub" / "dumps.bin")
    s = S(path)
    assert s.SerializeToFile({"one": 1}, False) and s.SerializeToFile([2], False)
    s.CloseFile()
    assert s.SerializeToFile("three")                # reopened: earlier dumps are kept
    r = S(path)
    assert [r.DeserializeFromFile(False) for _ in range(4)] == [{"one": 1}, [2], "three", None]
    assert r.DeserializeFromFile(False) == {"one": 1}  # the end closed the file; read anew
    r.CloseFile()
    assert reports.all() == []


def test_new_serialiser_starts_the_file_afresh(tmp_path):
    path = str(tmp_path / "fresh.bin")
    S(path).SerializeToFile("old")
    S(path).SerializeToFile("new")
    assert S(path).DeserializeFromFile() == "new"


def test_bare_file_name_reports_nothing(tmp_path, monkeypatch, reports):
    monkeypatch.chdir(tmp_path)
    s = S("bare.bin")
    assert s.SerializeToFile(5) is True
    assert s.DeserializeFromFile() == 5
    assert reports.all() == []


def test_file_direction_conflicts(tmp_path, reports):
    path = str(tmp_path / "f.bin")
    s = S(path)
    assert s.SerializeToFile(1, False)
    assert s.DeserializeFromFile() is None
    assert reports.codes() == ["FE_00828"]
    assert s.SerializeToFile(2, False)               # still open for writing
    s.CloseFile()
    assert s.DeserializeFromFile(False) == 1
    assert s.SerializeToFile(3) is False
    assert reports.codes() == ["FE_00828", "FE_00829"]
    assert s.DeserializeFromFile(False) == 2
    s.CloseFile()
    s.CloseFile()


def test_file_failures(tmp_path, reports):
    assert S(str(tmp_path / "missing.bin")).DeserializeFromFile() is None
    assert reports.codes() == ["FE_00010"]
    reports.clear()
    s = S()
    assert s.SerializeToFile(1) is False and s.DeserializeFromFile() is None
    assert s.SerializeToFile(None) is False
    assert reports.codes() == ["FE_00438", "FE_00438", "FE_00437"]


def test_unpicklable_object_leaves_the_file_readable(tmp_path, reports):
    path = str(tmp_path / "f.bin")
    s = S(path)
    assert s.SerializeToFile("good", False)
    assert s.SerializeToFile(threading.Lock(), False) is False
    assert reports.codes() == ["FE_00008"]
    assert s.SerializeToFile("after")                 # the failure closed the file; append
    r = S(path)
    assert [r.DeserializeFromFile(False) for _ in range(3)] == ["good", "after", None]


def test_corrupt_file_is_reported(tmp_path, reports):
    path = tmp_path / "bad.bin"
    path.write_bytes(b"\x80\x05garbage")
    assert S(str(path)).DeserializeFromFile() is None
    assert reports.codes() == ["FE_00009"]


def test_cleanup_closes_and_forgets_the_path(tmp_path, reports):
    path = str(tmp_path / "c.bin")
    s = S(path)
    s.SerializeToFile(1, False)
    s.CleanUp()
    s.CleanUp()
    assert s.filePath is None
    assert S(path).DeserializeFromFile() == 1        # flushed and closed
    assert s.SerializeToFile(2) is False
    assert reports.codes() == ["FE_00438"]
    assert os.path.exists(path)


@pytest.mark.timeout(120)
def test_file_left_open_at_interpreter_exit_keeps_its_dumps(tmp_path):
    # A serialiser that still holds its file when the interpreter ends goes with the
    # module's globals; its file must be closed then, so the buffered dumps reach the disk.
    path = str(tmp_path / "exit.bin")
    code = ("import sys, qyrbelrte\n"
            "from _raz.fwssys.fwcore.types.sharedkindsplus import _SerDes\n"
            "s = _SerDes(sys.argv[1])\n"
            "assert s.SerializeToFile({'k': 1}, False) and s.SerializeToFile([2], False)\n")
    subprocess.run([sys.executable, "-c", code, path], check=True, timeout=60, env=dict(os.environ))
    r = S(path)
    assert [r.DeserializeFromFile(False) for _ in range(3)] == [{"k": 1}, [2], None]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_dump_that_cannot_reach_the_disk_is_no_success(reports):
    # /dev/full takes a small dump into the file's buffer and refuses it when the file is
    # closed: the auto-closing write did not write it.
    s = S("/dev/full")
    assert s.SerializeToFile({"k": 1}) is False
    assert reports.codes() == ["FE_00008"]
    reports.clear()
    assert s.SerializeToFile({"k": 1}, False) is True  # buffered; the close reports it
    s.CloseFile()
    assert reports.codes() == ["FE_00008"]


@pytest.mark.timeout(120)
def test_write_that_fails_half_way_leaves_no_partial_dump(tmp_path):
    # Under a file-size limit the large dump is written only in part; the file must still
    # end after the last whole dump, so that later dumps follow it and stay readable.
    path = str(tmp_path / "limited.bin")
    code = ("import resource, signal, sys, qyrbelrte\n"
            "from _raz.fwssys.fwcore.types.sharedkindsplus import _SerDes\n"
            "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
            "resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))\n"
            "s = _SerDes(sys.argv[1])\n"
            "assert s.SerializeToFile('good', False) is True\n"
            "assert s.SerializeToFile(b'x' * 100000, False) is False\n"
            "assert s.SerializeToFile('after') is True\n")
    proc = subprocess.run([sys.executable, "-c", code, path], timeout=60, env=dict(os.environ),
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    r = S(path)
    assert [r.DeserializeFromFile(False) for _ in range(3)] == ["good", "after", None]


@pytest.mark.timeout(120, method="thread")
def test_dumps_of_several_threads_into_one_open_file(tmp_path):
    n_threads, n_dumps = 4, 30
    for run in range(10):   # the first opening of the file is the racy moment: try it often
        path = str(tmp_path / ("many%d.bin" % run))
        s = S(path)
        start = threading.Barrier(n_threads)
        results = []

        def Work(k):
            start.wait(10)
            for i in range(n_dumps):
                results.append(s.SerializeToFile((k, i), False))

        threads = [threading.Thread(target=Work, args=(k,)) for k in range(n_threads)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
            assert not t.is_alive()
        s.CloseFile()
        r = S(path)
        got = []
        while (dump := r.DeserializeFromFile(False)) is not None:
            got.append(dump)
        assert results == [True] * (n_threads * n_dumps)
        assert sorted(got) == [(k, i) for k in range(n_threads) for i in range(n_dumps)]
