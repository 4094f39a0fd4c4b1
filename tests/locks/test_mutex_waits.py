"""The waits of the runtime mutex: bounded, named when they run out, ended by Ctrl+C on the
main thread, cut short by a step of the framework's shutdown. A C++ caller's scope
(`InLockScope`) never gets a Python exception from them and never gives up: its section runs
only under the mutex; a Python caller of `Take` gives up, and gets what a handler raises."""

import _thread
import re
import signal
import threading

import pytest

from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as probe
from _raz.fwssys.fwcore.ipc.ipcp import lockkitbasis
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.types._pyxprobe import InLockScope
from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault

from lockhelpers import Worker, make_timeout
from threadkit import until

pytestmark = pytest.mark.timeout(60)

BOUND = 0.5  # seconds; far below the test's time-out


@pytest.fixture
def lines():
    """The lines printed while the test runs."""
    before = pjf._SetLineTap(True)
    pjf._TakeLineTap()
    try:
        yield lambda: [t for t, _, _ in pjf._TakeLineTap()]
    finally:
        pjf._SetLineTap(before)


@pytest.fixture
def waits_as_released():
    """The waits as outside the test run: one that its bound ends does not end the process."""
    former = probe.LockWaitEnds(False)
    try:
        yield
    finally:
        probe.LockWaitEnds(former)


@pytest.fixture
def bound(waits_as_released):
    """The lock-wait bound set to BOUND for the test."""
    former = lockkitbasis._LockWaitBound(BOUND)
    try:
        yield
    finally:
        assert lockkitbasis._LockWaitBound(former) == BOUND


@pytest.fixture
def long_bound(waits_as_released):
    """A bound far beyond the test's time-out: only a signal or a shutdown step ends a wait."""
    former = lockkitbasis._LockWaitBound(3600)
    try:
        yield
    finally:
        lockkitbasis._LockWaitBound(former)


def thread_text(name, tid):
    return f'thread "{name}" ({tid})'


def held_by(m, tid, depth=1):
    text = _CoreWordingVault.GetText(_ECoreWordingKey.eMutex_ToString_01).format("_Mutex", tid, depth)
    return str(m) == text and m.counter == depth


class Holder:
    """A thread named "Holder" that holds `m` until `release()`."""

    def __init__(self, m):
        self.m, self.go, taken = m, threading.Event(), threading.Event()

        def hold():
            assert m.Take()
            self.tid = _JobKit.GetCurPyThreadRuntimeID()
            taken.set()
            self.go.wait(30)
            return m.Give()

        self.worker = Worker(hold, name="Holder")
        assert taken.wait(10)

    def release(self):
        self.go.set()
        return self.worker.join(30)


class Lines:
    """The lines printed so far, kept across looks (the tap hands each line out once)."""

    def __init__(self, take):
        self.take, self.seen = take, []

    def __call__(self, part=""):
        self.seen += self.take()
        return [t for t in self.seen if part in t]


def in_scope(m, tid):
    """A C++ caller's scope over `m`: (its answer, whether its section ran while `tid` held
    `m` as the scope's own take)."""
    seen = []
    taken = InLockScope(m, lambda: seen.append(held_by(m, tid)))
    return taken, seen == [True]


def my_tid():
    return _JobKit.GetCurPyThreadRuntimeID()


@pytest.mark.parametrize("alpha_takes", ["Take", "scope of a C++ caller"])
def test_a_deadlock_ends_with_a_line_naming_both_threads(alpha_takes, bound, lines):
    """Two threads take two mutexes in inverted order; Beta's take (Python's) gives up at the
    bound. Alpha's take, Python's, may give up as well; a C++ caller's scope waits on and
    runs its section under the mutex once Beta has given it back."""
    a, b = _Mutex(), _Mutex()
    both_hold_one = threading.Barrier(2, timeout=10)
    tids = {}

    def first_then(first, second, cpp):
        tids[threading.current_thread().name] = my_tid()
        assert first.Take()
        try:
            both_hold_one.wait()
            if cpp:
                return in_scope(second, my_tid())
            got = second.Take()
            if got:
                second.Give()
            return got
        finally:
            first.Give()

    cpp = alpha_takes != "Take"
    alpha = Worker(first_then, a, b, cpp, name="Alpha")
    beta = Worker(first_then, b, a, False, name="Beta")
    answers = [alpha.join(30), beta.join(30)]
    if cpp:
        assert answers == [(True, True), False]
    else:
        assert False in answers  # at least one take gave up; the other may then have got its mutex
    alpha_text, beta_text = thread_text("Alpha", tids["Alpha"]), thread_text("Beta", tids["Beta"])
    ran_out = [t for t in lines() if "Mutex wait ran out after" in t]
    gives_up = [t for t in ran_out if " gives up its take of " in t]
    assert len(gives_up) == answers.count(False)
    # A scope's wait, which goes on, is named at most once (only when its bound came first).
    assert len(ran_out) - len(gives_up) <= int(cpp)
    # The first to run out sees the other still waiting; a second one may find it gone (its
    # thread too: then named by its id alone).
    alpha_wait = " cannot run its section without its take of " if cpp else " gives up its take of "
    alpha_end = "; it waits on." if cpp else "."
    whole = (f"{alpha_text}{alpha_wait}a mutex held by {beta_text}, which waits for a mutex held by {alpha_text} "
             f"(a deadlock){alpha_end}",
             f"{beta_text} gives up its take of a mutex held by {alpha_text}, which waits for a mutex held by "
             f"{beta_text} (a deadlock).")
    assert any(line.endswith(whole) for line in ran_out), ran_out
    for line in ran_out:
        assert str(tids["Alpha"]) in line and str(tids["Beta"]) in line, line
    assert a.counter == b.counter == 0


WAITS_ON = {
    # The line at the bound; at a step of the shutdown (a bound far off), at its grace.
    "bound": ("bound", lambda: None, "Mutex wait ran out after"),
    "shutdown": ("long_bound", probe.BumpShutdown, "Mutex wait outlasts the framework's shutdown after"),
}


@pytest.mark.parametrize("case", WAITS_ON)
def test_a_cpp_scope_waits_on_past_the_watch_and_runs_under_the_mutex(case, request, lines, parked, reports):
    fixture, step, head = WAITS_ON[case]
    request.getfixturevalue(fixture)
    printed = Lines(lines)
    m = _Mutex()
    holder = Holder(m)
    try:
        waiter = Worker(lambda: (my_tid(), in_scope(m, my_tid())), name="Waiter")
        parked(m)
        step()
        until(lambda: printed("waits on"), "the line of the wait that goes on")
        assert waiter.alive and held_by(m, holder.tid)
    finally:
        assert holder.release() is True
    tid, answer = waiter.join(30)
    assert answer == (True, True)
    [line] = printed()
    assert re.search(re.escape(head) + r" \d+\.\d s: " + re.escape(thread_text("Waiter", tid))
                     + " cannot run its section without its take of a mutex held by "
                     + re.escape(thread_text("Holder", holder.tid)) + r"; it waits on\.$", line), line
    assert reports.codes() == [] and m.counter == 0


def test_a_cpp_scope_in_a_handler_that_interrupts_a_python_take_waits_on(bound, lines, parked):
    """A signal handler runs a C++ caller's scope while the main thread's Python take waits:
    the scope's wait, nested in the take, waits on as well."""
    assert threading.current_thread() is threading.main_thread()
    outer, inner = _Mutex(), _Mutex()
    outer_holder, inner_holder = Holder(outer), Holder(inner)
    printed = Lines(lines)
    seen = []
    old = signal.signal(signal.SIGUSR1, lambda *_: seen.append(in_scope(inner, my_tid())))

    def send():
        try:
            signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
            until(lambda: printed("waits on"), "the line of the scope's wait")
        finally:
            inner_holder.go.set()

    poke = interrupted(outer, send, parked)
    poke.start()
    try:
        if outer.Take():  # it may have given up meanwhile: a Python caller's take
            outer.Give()
    finally:
        poke.join(20)
        inner_holder.release()
        outer_holder.release()
        signal.signal(signal.SIGUSR1, old)
    assert seen == [(True, True)]
    assert len(printed("waits on")) == 1 and inner.counter == 0


def test_a_wait_past_the_bound_gives_up_and_names_the_holder(bound, lines, reports):
    m = _Mutex()
    holder = Holder(m)
    me = thread_text(threading.current_thread().name, _JobKit.GetCurPyThreadRuntimeID())
    try:
        # Within the bound: silent, as a time-out that the caller chose.
        assert m.TakeWait(make_timeout(BOUND / 5)) is False
        assert lines() == []
        # Past it, whatever the caller asked for.
        assert m.TakeWait(make_timeout(30)) is False
        assert m.Take() is False
        with pytest.raises(RuntimeError, match="its wait ran out"):
            with m:
                pytest.fail("the scope ran without the mutex")
        printed = lines()
        assert len(printed) == 3
        for line in printed:
            assert re.search(rf"Mutex wait ran out after \d+\.\d s: {re.escape(me)} gives up its take of a mutex "
                             rf"held by {re.escape(thread_text('Holder', holder.tid))}\.$", line), line
        assert held_by(m, holder.tid)
    finally:
        assert holder.release() is True
    assert reports.codes() == []
    assert m.Take() and m.counter == 1 and m.Give()


def line_of_a_given_up_take(m, lines):
    """The one line printed when another thread's take of `m`, which a Holder holds, gives up."""
    holder = Holder(m)
    try:
        assert Worker(m.Take).join(30) is False
    finally:
        holder.release()
    [line] = lines()
    return line


def test_a_ranked_mutex_is_named_by_its_rank(bound, lines):
    assert " gives up its take of a mutex of rank eTaskData (" in line_of_a_given_up_take(probe.Mutex("eTaskData"), lines)


def test_a_step_of_the_shutdown_cuts_a_long_wait_short(long_bound, lines, parked):
    m = _Mutex()
    holder = Holder(m)
    try:
        waiter = Worker(lambda: (_JobKit.GetCurPyThreadRuntimeID(), m.Take()), name="Waiter")
        parked(m)
        probe.BumpShutdown()
        waiter.tid, taken = waiter.join(30)
        assert taken is False
    finally:
        holder.release()
    [line] = lines()
    assert re.search(r"Mutex wait ended by the framework's shutdown after \d+\.\d s: "
                     + re.escape(thread_text("Waiter", waiter.tid)) + " gives up its take of a mutex held by "
                     + re.escape(thread_text("Holder", holder.tid)) + r"\.$", line), line


def test_a_wait_that_begins_after_the_shutdown_steps_waits_its_bound(bound, lines):
    probe.BumpShutdown()
    assert "Mutex wait ran out after" in line_of_a_given_up_take(_Mutex(), lines)


# ---- Ctrl+C and other signal handlers on the main thread ------------------------------------

class Boom(Exception):
    pass


HANDLED = threading.Event()


def _raise_boom(signum, frame):
    HANDLED.set()
    raise Boom("from the handler")


@pytest.fixture
def sigusr1_raises():
    old = signal.signal(signal.SIGUSR1, _raise_boom)
    try:
        yield lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
    finally:
        signal.signal(signal.SIGUSR1, old)


def kbi_count():
    return _CoreCommons._CoreCommons__numKBI


def interrupted(m, send, parked):
    """Sends `send()` once the main thread waits for `m`."""
    return threading.Thread(target=lambda: (parked(m), send()), daemon=True)


@pytest.mark.parametrize("caller", ["Take", "scope of a C++ caller"])
def test_ctrl_c_ends_the_wait_of_the_main_thread(caller, long_bound, lines, parked):
    """A Python take ends with the KeyboardInterrupt; a C++ caller's scope books it and waits
    on until the holder gives the mutex."""
    assert threading.current_thread() is threading.main_thread()
    m = _Mutex()
    holder = Holder(m)
    before = kbi_count()

    def send():
        _thread.interrupt_main()
        if caller != "Take":
            try:
                until(lambda: kbi_count() > before, "the booked interrupt")
            finally:
                holder.go.set()

    poke = interrupted(m, send, parked)
    poke.start()
    try:
        if caller == "Take":
            # As the host's lock: the exception passes, nothing is booked.
            with pytest.raises(KeyboardInterrupt):
                m.Take()
            assert kbi_count() == before and lines() == []
        else:
            # Booked once, with its line; the section then runs under the mutex.
            assert in_scope(m, my_tid()) == (True, True)
            assert kbi_count() == before + 1
            [line] = lines()
            assert line.endswith(f"Keyboard interrupt in task {thread_text('MainThread', my_tid())} while handling the "
                                 f"take of a mutex held by {thread_text('Holder', holder.tid)}.")
    finally:
        poke.join(20)
        holder.release()
    assert m.counter == 0 and m.Take() and m.Give()


def test_another_handler_exception_is_raised_after_a_cpp_callers_wait(long_bound, sigusr1_raises, parked):
    m = _Mutex()
    holder = Holder(m)
    before = kbi_count()
    HANDLED.clear()

    def send():
        try:
            sigusr1_raises()
            until(HANDLED.is_set, "the handler's run")
        finally:
            holder.go.set()

    poke = interrupted(m, send, parked)
    poke.start()
    answers = []
    try:
        with pytest.raises(Boom):
            answers.append(in_scope(m, my_tid()))
            for _ in range(1000):  # the handler's exception comes at the next step in Python
                pass
            pytest.fail("the handler's exception was lost")
        # The scope waited on: its section ran under the mutex, which the holder gave.
        assert answers in ([], [(True, True)]) and kbi_count() == before
        assert HANDLED.is_set() and m.counter == 0
    finally:
        poke.join(20)
        holder.release()


# ---- the setting ------------------------------------------------------------------------------

@pytest.mark.parametrize("value, bound", [("0.25", 0.25), ("90", 90.0), ("", 60.0), ("soon", 60.0), ("-1", 60.0),
                                          ("0", 60.0), ("nan", 60.0)])
def test_the_bound_comes_from_the_environment(value, bound):
    import os
    import subprocess
    import sys

    env = dict(os.environ, QYR_LOCK_WAIT_S=value)
    code = ("import qyrbelrte\n"
            "from _raz.fwssys.fwcore.ipc.ipcp import lockkitbasis\n"
            "print(lockkitbasis._LockWaitBound())\n")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) == pytest.approx(bound)


@pytest.mark.parametrize("sec", [0, -1.5, float("nan")])
def test_a_bound_that_is_no_positive_span_is_refused(sec):
    before = lockkitbasis._LockWaitBound()
    with pytest.raises(ValueError):
        lockkitbasis._LockWaitBound(sec)
    assert lockkitbasis._LockWaitBound() == before


# ---- the end of the process (the test run's switch) ---------------------------------------------

# A child interpreter: two threads, Alpha and Beta, each holding one mutex and taking the other
# (a C++ caller's scope, or Python's Take), or a waiter behind a holder; it prints READY once
# they wait and DONE if it gets through.
END_PRELUDE = """
import os, sys, threading, time
import qyrbelrte
from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as probe
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.types._pyxprobe import FatalLinesTo, InLockScope, Waiters
FatalLinesTo(os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND))
def parked(m):
    while Waiters(m) < 1:
        time.sleep(0.001)
"""
DEADLOCK = """
a, b = {mutexes}
both = threading.Barrier(2)
def first_then(first, second):
    {first_then}
ts = [threading.Thread(target=first_then, args=(a, b), name="Alpha"),
      threading.Thread(target=first_then, args=(b, a), name="Beta")]
for t in ts: t.start()
print("READY", flush=True)
for t in ts: t.join()
"""
END_CASES = {
    # The deadlock of two C++ scopes, which would wait on for ever.
    "a deadlock of C++ scopes": DEADLOCK.format(
        mutexes='probe.Mutex("eTaskApi"), probe.Mutex("eTaskData")',
        first_then="InLockScope(first, lambda: (both.wait(), InLockScope(second, lambda: None)))"),
    # The same with Python's takes, which would give up.
    "a deadlock of Python takes": DEADLOCK.format(
        mutexes="_Mutex(), _Mutex()",
        # One text per print: the two give up at once, and print's parts would interleave.
        first_then='assert first.Take()\n    both.wait()\n    print(f"TAKEN {second.Take()}", flush=True)'),
    # A C++ scope that a step of the shutdown's grace named, waiting on, still ends at the bound.
    "a C++ scope past a shutdown step's grace": """
m = _Mutex()
held, go = threading.Event(), threading.Event()
def hold():
    assert m.Take()
    held.set()
    go.wait(60)
    m.Give()
threading.Thread(target=hold, name="Holder", daemon=True).start()
held.wait(10)
w = threading.Thread(target=lambda: InLockScope(m, lambda: None), name="Beta")
w.start()
parked(m)
probe.BumpShutdown()
print("READY", flush=True)
w.join()
""",
}


def run_end_case(code, tmp_path, switch, bound):
    """Runs END_CASES' `code` in a fresh interpreter with the ending switch (None: unset) and
    the bound: (exit code, its output, its standard error, what the second descriptor got)."""
    import os
    import subprocess
    import sys

    second = tmp_path / "second.txt"
    second.write_text("")
    # Without the lock-order check: the deadlock takes in the wrong order on purpose.
    env = dict(os.environ, QYR_LOCK_WAIT_S=str(bound), QYR_LOCK_RANK="0")
    env.pop("QYR_LOCK_WAIT_FATAL", None)
    if switch is not None:
        env["QYR_LOCK_WAIT_FATAL"] = switch
    # A child that hangs is killed at the time-out, which fails the test.
    p = subprocess.run([sys.executable, "-c", END_PRELUDE + code, str(second)], env=env, capture_output=True,
                       text=True, timeout=45)
    return p.returncode, p.stdout, p.stderr, second.read_text()


END_LINE = re.compile(r'qyrbelrte: Mutex wait ran out after \d+\.\d s: thread "(\w+)" \(\d+\) waits for its take of '
                      r'(.*); the process ends \(QYR_LOCK_WAIT_FATAL\)\.$', re.M)


@pytest.mark.parametrize("case, bound, waiter", [
    ("a deadlock of C++ scopes", 0.5, None),
    ("a deadlock of Python takes", 0.5, None),
    # The grace is 5 s: the bound beyond it.
    ("a C++ scope past a shutdown step's grace", 6, "Beta"),
])
def test_a_wait_that_its_bound_ends_ends_the_process_with_its_line(case, bound, waiter, tmp_path):
    rc, out, err, second = run_end_case(END_CASES[case], tmp_path, "1", bound)
    assert rc == -signal.SIGABRT and "READY" in out and "TAKEN" not in out, (out, err)
    [line] = END_LINE.findall(err)
    assert line in END_LINE.findall(second)  # the test run's terminal gets it too
    who, held = line
    if waiter is None:
        # The first of the two to run out names the whole cycle.
        other = {"Alpha": "Beta", "Beta": "Alpha"}[who]
        assert re.fullmatch(rf'a mutex( of rank eTask(Api|Data) \(.*\))? held by thread "{other}" \(\d+\), which waits '
                            rf'for a mutex( of rank .*)? held by thread "{who}" \(\d+\) \(a deadlock\)', held), held
    else:
        assert who == waiter and re.fullmatch(r'a mutex held by thread "Holder" \(\d+\)', held), held
        assert "Mutex wait outlasts the framework's shutdown after" in out, out


@pytest.mark.parametrize("switch", ["0", "", None])
def test_outside_the_test_run_a_wait_that_its_bound_ends_gives_up(switch, tmp_path):
    rc, out, err, second = run_end_case(END_CASES["a deadlock of Python takes"], tmp_path, switch, 0.5)
    assert rc == 0 and out.count("TAKEN") == 2 and "TAKEN False" in out, (out, err)
    assert not END_LINE.findall(err) and second == ""
    assert "gives up its take of" in out, out
