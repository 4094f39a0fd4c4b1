"""A skip is not a pass: a run of the suite prints how many tests it skipped and why, and
fails when it skipped more tests of a file than the file's count for the pass in
`expected_skips.txt`. The pass is told by the run's set-up: "asan" and "tsan" under the
sanitizers' runtimes, "dev" in the host's development mode, else "plain". A run of some
folders only is held to the counts of the files it ran.

Registered by conftest.py."""

import os
import sys
from collections import Counter
from pathlib import Path

import pytest

EXPECTED = Path(__file__).with_name("expected_skips.txt")

_state = {"skips": [], "files": set()}


def current_pass():
    preload = os.environ.get("LD_PRELOAD", "")
    if "libtsan" in preload:
        return "tsan"
    if "libasan" in preload:
        return "asan"
    return "dev" if sys.flags.dev_mode else "plain"


def expected(pass_):
    """{test file: skips allowed} for the pass."""
    allowed = {}
    for line in EXPECTED.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            name, path, count = line.split(maxsplit=3)[:3]
            if name == pass_:
                allowed[path] = allowed.get(path, 0) + int(count)
    return allowed


def _file_of(nodeid):
    return nodeid.split("::", 1)[0]


def pytest_runtest_logreport(report):
    _state["files"].add(_file_of(report.nodeid))
    if report.skipped and not hasattr(report, "wasxfail"):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        _state["skips"].append((_file_of(report.nodeid), reason.removeprefix("Skipped: ")))


def _over():
    allowed = expected(current_pass())
    per_file = Counter(path for path, _ in _state["skips"])
    return {path: (n, allowed.get(path, 0)) for path, n in sorted(per_file.items()) if n > allowed.get(path, 0)}


def pytest_sessionfinish(session):
    if _over() and session.exitstatus == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter):
    pass_ = current_pass()
    allowed = expected(pass_)
    limit = sum(n for path, n in allowed.items() if path in _state["files"])
    over = _over()
    skips = _state["skips"]
    terminalreporter.section(f"skips: {len(skips)} of at most {limit} ({pass_})", red=bool(over), bold=True)
    for (path, reason), n in sorted(Counter(skips).items()):
        terminalreporter.write_line(f"{n:4d} {path}: {reason}")
    for path, (n, most) in over.items():
        terminalreporter.write_line(f"more skips than expected: {path} skipped {n}, at most {most} ({EXPECTED.name})",
                                    red=True)
