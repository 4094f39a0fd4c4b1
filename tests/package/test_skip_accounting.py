"""The suite's skip accounting (tests/skipcount.py): a run prints its skips with their reasons
and fails when a file skips more than its count for the pass allows; a file without a count
may skip nothing."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import skipcount

TESTS = Path(__file__).resolve().parents[1]

SKIPPING = """
import pytest

@pytest.mark.parametrize("i", range(3))
def test_skipped(i):
    pytest.skip("not here")

def test_runs():
    pass
"""

RUN = """
import sys
from pathlib import Path
import pytest
import skipcount
skipcount.EXPECTED = Path(sys.argv[1])
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "--rootdir", sys.argv[2], sys.argv[3]], plugins=[skipcount]))
"""


@pytest.mark.parametrize("expected, rc, shown", [
    ("{pass} test_skipping.py 3 why\n", 0, "skips: 3 of at most 3"),
    ("{pass} test_skipping.py 2 why\n{pass} test_skipping.py 1 another reason\n", 0, "skips: 3 of at most 3"),
    ("{pass} test_skipping.py 2 why\n", 1, "test_skipping.py skipped 3, at most 2"),
    ("other test_skipping.py 3 another pass's\n", 1, "test_skipping.py skipped 3, at most 0"),
    ("# nothing expected\n", 1, "skips: 3 of at most 0"),
], ids=["as many as expected", "counts summed", "one more", "counted for another pass", "none expected"])
def test_a_run_fails_on_more_skips_than_expected(tmp_path, expected, rc, shown):
    (tmp_path / "test_skipping.py").write_text(SKIPPING)
    counts = tmp_path / "expected.txt"
    counts.write_text(expected.format(**{"pass": skipcount.current_pass()}))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(RUN), str(counts), str(tmp_path),
                           str(tmp_path / "test_skipping.py")], env=env, cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == rc, proc.stdout + proc.stderr
    assert shown in proc.stdout and "   3 test_skipping.py: not here" in proc.stdout, proc.stdout


def test_the_recorded_counts_name_files_of_the_suite():
    lines = [ln.split("#", 1)[0].split(maxsplit=3) for ln in skipcount.EXPECTED.read_text().splitlines()]
    for name, path, count, why in (ln for ln in lines if ln):
        assert name in ("plain", "dev", "asan", "tsan") and int(count) > 0 and why, (name, path)
        assert (TESTS.parent / path).is_file(), path
