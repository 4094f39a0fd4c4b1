"""Shared fixtures.

`reports` gives the reports that the logging interfaces received while a test ran:
a list of (source, function, error-code name or value, message) tuples. The plain
logging front adds one report per call of `_LogOEC` (function "_LogOEC(fatal)" or
"_LogOEC(user)") and of its framework error-code functions, with source
"plainjournalface", besides printing its line.

`messaging_off` switches the messaging subsystem off through the runtime configuration
policy for the test (and back on afterwards); the shared state warns about it afresh.

`parked(obj, n=1)` waits until `n` threads wait on `obj` (a runtime lock or semaphore, a
primitive such as `_PySemaphore`, a stream port, a log manager store for its API lock, or a
re-entrant lock field such as `_Vitality__l`, a framework task for its joins), for tests
that need a waiter in place.

`gate` is an event that a test opens when its tasks may go on; it is opened after the test
in any case, so that no task waits on it for long.

`cluster_map` empties the process-wide message cluster table before and after the test.

`fast_switching` has threads take turns with the interpreter as often as it allows, so that a
race between two steps of one operation shows.

`long_slices` makes the joins of framework tasks wait in slices of five seconds (the
lifecycle monitor's run pause) for the test. `ctrl_c_join(task)` joins a framework task
without time-out on the main thread, sends Ctrl+C once the join waits, and answers the
join's answer and the number of Ctrl+C booked meanwhile.

A run prints its skips with their reasons and fails on more than `expected_skips.txt`
allows (skipcount.py).

After every test the task record classes are unlinked from any lifecycle monitor, and the
runnables' class-level dispatcher references are put back as the test found them.
"""

import importlib.machinery
import os
import signal
import sys
import threading
import time
from pathlib import Path

import pytest

import lockrankcheck  # before the runtime loads: switches the lock-order check on
import skipcount

# A runtime mutex's wait ends at this bound and names its holder and the waits behind it;
# in the test run the process then ends (the C++ scopes' waits too, which else wait on): a
# deadlock fails its test well inside the test's time-out, in this process and in those it
# starts.
os.environ.setdefault("QYR_LOCK_WAIT_S", "20")
os.environ.setdefault("QYR_LOCK_WAIT_FATAL", "1")
# Every answer kept between calls is asked afresh at each hit and compared: a difference
# names the cache and aborts (in this process and in those it starts).
os.environ.setdefault("QYR_MEMO_VERIFY", "1")
# Every place that relies on the GIL checks that it holds it, here and in the processes the
# tests start: a miss ends the process with a line that names the place.
os.environ.setdefault("QYR_GIL_CHECK", "1")
# Every write of a field whose caller takes its lock checks that the lock is held (the race
# detector takes the GIL for a lock and cannot see such a write that skips it): a miss ends
# the process with a line naming the place and the lock.
os.environ.setdefault("QYR_HELD_CHECK", "1")
import qyrbelrte  # noqa: F401  (installs the short import roots)

# A suite started in the background by a shell without job control inherits Ctrl+C as
# ignored; the host then installs no KeyboardInterrupt handler and the tests of waits that
# end on Ctrl+C would wait out their time-outs. Children started by the tests inherit the
# handler's default again.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


def _test_modules_problem():
    """Why the test-only modules (`_*probe` binding files), which `make build` leaves out,
    cannot be used: missing, or older than the core library they were linked against; or
    None."""
    src = Path(__file__).resolve().parents[1]
    pkg = Path(qyrbelrte.__file__).resolve().parent
    core = pkg / "libqyrbelcore.so"
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    for cpp in sorted((src / "qyrbelrte").rglob("_*probe_py.cpp")):
        rel = cpp.relative_to(src / "qyrbelrte").parent
        built = pkg / rel / (cpp.name[: -len("_py.cpp")] + suffix)
        if not built.exists():
            return f"{built} is missing"
        if core.exists() and built.stat().st_mtime < core.stat().st_mtime:
            return f"{built} is older than {core}"
    return None


def pytest_configure(config):
    if not config.pluginmanager.has_plugin("lockrankcheck"):
        config.pluginmanager.register(lockrankcheck, "lockrankcheck")
    if not config.pluginmanager.has_plugin("skipcount"):
        config.pluginmanager.register(skipcount, "skipcount")


def pytest_sessionstart(session):
    problem = _test_modules_problem()
    if problem:
        pytest.exit(f"test-only modules not built: {problem}; run `make build-tests` (or `make test`)",
                    returncode=4)
    # The line of a check that ends the process (a lock wait's, the GIL check's, ...) goes to
    # the terminal's standard error too (a copy taken while nothing is captured): the test's
    # own, captured, would go with the process.
    from _raz.fwssys.fwcore.types import _pyxprobe
    _pyxprobe.FatalLinesTo(os.dup(2))


def _sanitizer_reports():
    """The report files that the processes of a sanitizer run wrote (QYR_SAN_REPORTS, set by
    `make test SAN=...`), with their texts; a child whose output a test swallowed counts too."""
    folder = os.environ.get("QYR_SAN_REPORTS")
    if not folder or not os.path.isdir(folder):
        return []
    found = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        try:
            with open(path, errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        if text.strip():
            found.append((path, text))
    return found


def pytest_sessionfinish(session, exitstatus):
    reports = _sanitizer_reports()
    if reports:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter):
    reports = _sanitizer_reports()
    if not reports:
        return
    terminalreporter.section(f"sanitizer reports: {len(reports)}", red=True)
    for path, text in reports[:20]:
        terminalreporter.write_line(f"--- {path}")
        terminalreporter.write_line(text[:6000])


class _Reports:
    def __init__(self):
        from _raz.fwssys.fwcore.logging import journalface
        from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode
        from wording import wait_note
        self._wait_note = wait_note
        self._jf = journalface
        self._ec = _EFwErrorCode
        self.clear()

    def clear(self):
        self._jf._ClearTapReports()

    def all(self):
        out = []
        for source, func, code, msg in self._jf._GetTapReports():
            if self._wait_note(func, msg):
                continue  # comes or not with the machine's load
            try:
                name = self._ec(code).name
            except ValueError:
                name = code
            out.append((source, func, name, msg))
        return out

    def codes(self, source=None):
        """The error-code names reported, in order, optionally of one interface."""
        return [r[2] for r in self.all() if source is None or r[0] == source]


@pytest.fixture(autouse=True)
def unlinked_task_records():
    """The task record classes without a lifecycle monitor after every test: a monitor that a
    test made and left links itself to them."""
    yield
    from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcCeaseTLB, _LcDummyDynamicTLB, _LcDynamicTLB
    _LcCeaseTLB._SetLcMonitorImpl(None)
    _LcDynamicTLB._SetLcMonitorImpl(None)
    _LcDummyDynamicTLB._CleanUpDummyTLB()


@pytest.fixture(autouse=True)
def dispatch_refs_put_back():
    """The runnables' dispatcher references after every test as before it (see
    `jobreset.kept_dispatch_refs`)."""
    from jobreset import kept_dispatch_refs
    restore = kept_dispatch_refs()
    yield
    restore()


@pytest.fixture
def reports():
    r = _Reports()
    yield r
    r.clear()


@pytest.fixture
def parked():
    from _raz.fwssys.fwcore.types import _pyxprobe

    def wait(obj, n=1, timeout=20):
        deadline = time.monotonic() + timeout
        while _pyxprobe.Waiters(obj) < n:
            assert time.monotonic() < deadline, f"fewer than {n} waiters parked on {obj!r}"
            time.sleep(0.001)

    return wait


@pytest.fixture
def messaging_off():
    from _raz.fwssys.assys.corecommons import _CoreCommons
    from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
    from _rfwa.coreenvsetup import _CoreEnvSetup
    from qyrbelrte.api import ERtePolicyID

    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreEnvSetup._ConfigureRtePolicy([ERtePolicyID.eDisableSubSystemMessaging])
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
    assert _CoreEnvSetup._GetInstance()._isSubSystemMessagingDisabled
    yield
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)


@pytest.fixture
def long_slices():
    from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
    from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
    _JobTimeSheet._ClsDepInjection(_EDepInjCmd.eDeInject, None)
    assert _JobTimeSheet._ClsDepInjection(_EDepInjCmd.eInject, 5000)
    yield
    _JobTimeSheet._ClsDepInjection(_EDepInjCmd.eDeInject, None)


@pytest.fixture
def ctrl_c_join(parked):
    import _thread
    import threading

    from _raz.fwssys.assys.corecommons import _CoreCommons
    from _raz.fwssys.fwcore.base.gracespan import _Timeout

    def join(task):
        assert threading.current_thread() is threading.main_thread()
        before = _CoreCommons._CoreCommons__numKBI
        interrupter = threading.Thread(target=lambda: (parked(task), _thread.interrupt_main()), daemon=True)
        interrupter.start()
        try:
            answer = task.JoinTask(_Timeout.CreateInfiniteTimeout())
        finally:
            interrupter.join(20)
        return answer, _CoreCommons._CoreCommons__numKBI - before

    return join


@pytest.fixture
def fast_switching():
    """Threads take turns with the interpreter as often as it allows, so that a race
    between two steps of one operation shows."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)


@pytest.fixture
def gate():
    ev = threading.Event()
    yield ev
    ev.set()


@pytest.fixture
def cluster_map():
    """The process-wide cluster table, empty before and after the test."""
    from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
    from _raz.fwssys.fwmsg.disp.relaydirectory import _MsgClusterMap

    _MsgClusterMap._DepInjection(_EDepInjCmd.eDeInject)
    yield _MsgClusterMap
    _MsgClusterMap._DepInjection(_EDepInjCmd.eDeInject)
