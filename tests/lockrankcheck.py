"""The checked lock order in the test run (a pytest plugin; `tests/conftest.py` loads it).

Imported before the runtime loads, it switches the lock-order check on for this process and
for every child process it starts: `QYR_LOCK_RANK` names a file to which each process appends
its violations (one line each: pid, test tag, text). A violation fails the test that made it:

- in this process, the test during which the thread that made it first took a ranked lock
  (the thread that runs the tests: the test running at the time), so that a thread left over
  by an earlier test does not fail the test running now;
- in a child process, the test that was running when the line was written.

A violation that belongs to a test that has already ended is shown at the end of the run
and fails the run. An existing `QYR_LOCK_RANK` (for instance `0`, to run without the check)
is kept as it stands.
"""

import os
import tempfile

import pytest

if "QYR_LOCK_RANK" not in os.environ:
    _fd, _path = tempfile.mkstemp(prefix="qyr-lockrank-", suffix=".log")
    os.close(_fd)
    os.environ["QYR_LOCK_RANK"] = _path
    _OWN_FILE = True
else:
    _path = os.environ["QYR_LOCK_RANK"]
    _OWN_FILE = False
_FILE = _path if _path not in ("", "0", "1") else None

_state = {"tag": -1, "offset": 0, "names": {}, "late": []}


def current_tag():
    """The tag of the test that runs now (the record's key for this test's violations)."""
    return _state["tag"]


def _lib():
    import qyrbelrte  # noqa: F401  (installs the short import roots)
    from _raz.fwssys.fwcore.ipc.ipcp import lockkitbasis
    return lockkitbasis


def _child_lines():
    """The lines that child processes appended since the last look."""
    if not _FILE:
        return []
    try:
        with open(_FILE, "rb") as f:
            f.seek(_state["offset"])
            data = f.read()
    except OSError:
        return []
    # Only whole lines; a line being written is read next time.
    end = data.rfind(b"\n") + 1
    _state["offset"] += end
    out = []
    me = str(os.getpid())
    for raw in data[:end].decode("utf-8", "replace").splitlines():
        pid, _, rest = raw.partition("\t")
        _tag, _, text = rest.partition("\t")
        if pid != me:
            out.append(f"(child process {pid}) " + text.replace(" || ", "\n"))
    return out


def _collect(tag):
    """This test's violations (texts); the ones of earlier tests are kept for the end."""
    mine = []
    for vtag, text, count in _lib()._LockRankViolations():
        line = text + (f"\n    ({count} times)" if count > 1 else "")
        if vtag == tag:
            mine.append(line)
        else:
            _state["late"].append((_state["names"].get(vtag, "(no test)"), line))
    mine.extend(_child_lines())
    return mine


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "lock_order_crossed(why): the test itself takes runtime locks out of their order "
        "(to hold a thread at a step); its violations are shown, not failed")


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item):
    tag = _state["tag"] + 1
    _state["tag"] = tag
    _state["names"][tag] = item.nodeid
    _child_lines()  # what came before this test is not its own
    _lib()._LockRankSetTest(tag)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if _state["names"].get(_state["tag"]) != item.nodeid:
        return
    found = _collect(_state["tag"])
    if not found:
        return
    text = "lock order violated:\n" + "\n".join(found)
    crossed = item.get_closest_marker("lock_order_crossed")
    if crossed is not None:
        report.sections.append(("lock order crossed by the test: " + " ".join(map(str, crossed.args)), text))
    elif report.passed:
        report.outcome = "failed"
        report.longrepr = text
    else:
        report.sections.append(("lock order", text))


def pytest_sessionfinish(session):
    _state["late"] += [("(after the last test)", t) for t in _collect(-2)]
    if _state["late"] and session.exitstatus == 0:
        session.exitstatus = 1
    if _OWN_FILE:
        try:
            os.unlink(_path)
        except OSError:
            pass


def pytest_terminal_summary(terminalreporter):
    if not _state["late"]:
        return
    terminalreporter.section("lock order violations after the test that owns the thread had ended", red=True)
    for name, text in _state["late"]:
        terminalreporter.write_line(f"{name}: {text}")
