"""The framework's start, stop and join against Ctrl+C, the interpreter's exit and a task
that never ends, through the API gate in fresh interpreters (several at once where the
fault is a race): no crash, no hang, nothing of the runtime left running; a wait that runs
out names what it left behind and fails the run. Each script prints one JSON line
("OUT {...}") with what it saw."""

import json
import textwrap

import pytest
from e2erun import Run, run_body

pytestmark = pytest.mark.timeout(300)

PRELUDE = """
import json, os, signal, threading, time
import qyrbelrte
from gatefront import CONTINUE, STOP, K, Task, request

def left():
    # The threads still running besides the main thread and the script's own timers.
    return [t.name for t in threading.enumerate()
            if t is not threading.main_thread() and not isinstance(t, threading.Timer)]

def interrupt_after(secs):
    # Ctrl+C as the terminal sends it, `secs` from now.
    timer = threading.Timer(secs, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    return timer
"""


def runs(body_, n_, timeoutS_=60, **fill_):
    """`n_` fresh interpreters at once, each running the prelude and `body_` (filled with
    `fill_`); answers them ended."""
    code = PRELUDE + textwrap.dedent(body_).format(**fill_)
    started = [Run(["-c", code]) for _ in range(n_)]
    return [r.Wait(timeoutS_) for r in started]


def outcome(run_):
    found = [line[len("OUT "):] for line in run_.lines if line.startswith("OUT ")]
    assert found and run_.rc == 0 and not run_.leftover, run_.Report()
    return json.JSONDecoder().raw_decode(found[-1])[0]


# Ctrl+C shortly after the stop, while the join waits for the framework's end: booked once,
# the join answers only after the guard thread has ended, true and without failure. The
# interrupt may come before the join began or after it ended (the join lasts only as long as
# the framework's shutdown): then nothing is booked and a join ends the run as usual.
# (A Ctrl+C held to the join's wait: tests/lifecycle/test_chief_stop.py.)
JOIN_AFTER_STOP = """
from _raz.fwssys.assys.corecommons import _CoreCommons
assert request(K.eStartQyrFW, ["--disable-log-highlighting"]) is True
time.sleep(0.2)
assert request(K.eStopQyrFW) is True
before = _CoreCommons._CoreCommons__numKBI
ready = threading.Event()
def later():
    ready.wait()
    time.sleep({delay})
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=later, name="later", daemon=True).start()
state, joined, threads = "before", None, None
try:
    ready.set()
    joined = request(K.eJoinQyrFW)
    state, threads = "joined", [n for n in left() if n != "later"]   # the interrupt may still be to come
    time.sleep(0.3)
except KeyboardInterrupt:
    state = "early" if state == "before" else "late"
if state == "early":
    joined, threads = request(K.eJoinQyrFW), [n for n in left() if n != "later"]
print("OUT " + json.dumps(dict(joined=joined, state=state, booked=_CoreCommons._CoreCommons__numKBI - before,
      free=request(K.eIsLcFailureFree), threads=threads)), flush=True)
"""


@pytest.mark.parametrize("delay", [0.0, 0.05, 0.12])
def test_ctrl_c_in_the_join_after_a_stop(framework, delay):
    for run in runs(JOIN_AFTER_STOP, 3, delay=delay):
        out = outcome(run)
        assert (out["joined"], out["free"], out["threads"]) == (True, True, []), run.Report()
        assert out["booked"] == (1 if out["state"] == "joined" else 0), run.Report()


# The script ends while a daemon thread loads the runtime and starts the framework: the host
# ends that thread and the guard thread wherever they are (in a module's load, the guard's
# set-up, a log line), and the process exits normally.
DAEMON_START = """
threading.Thread(target=lambda: request(K.eStartQyrFW, ["--disable-log-highlighting"]), daemon=True).start()
time.sleep({delay})
print("OUT {{}}", flush=True)
"""


@pytest.mark.parametrize("delay", [0.0, 0.01, 0.05, 0.15, 0.3])
def test_exit_while_a_daemon_thread_starts_the_framework(framework, delay):
    for run in runs(DAEMON_START, 4, delay=delay):
        outcome(run)


# Ctrl+C during the start (the runtime's modules loaded): either the start is undone, and
# nothing of the runtime runs, or it completed (the interrupt may still leave the request
# once the framework is up) and stop and join end the framework.
CTRL_C_START = """
from qyrbelrte._qrteg._rfwg import gatecore
gatecore._CCoreGateRoot   # the runtime's modules loaded: the interrupt meets the start itself
timer = None
try:
    # Inside: under load the interrupt can come before the timer's start has returned.
    timer = interrupt_after({delay})
    started = request(K.eStartQyrFW, ["--disable-log-highlighting"])
except KeyboardInterrupt:
    started = "interrupted"
try:
    print("ANSWERED", flush=True)
    if timer is not None:
        timer.join()
    time.sleep(0.1)
except KeyboardInterrupt:
    pass
failure = request(K.eGetLcFailure)
if started is True:
    ended = [request(K.eStopQyrFW), request(K.eJoinQyrFW)]
else:
    ended = [request(K.eIsFwAvailable), request(K.eStopQyrFW), request(K.eJoinQyrFW)]
# On a line of its own: an interrupt inside the print above can leave its line unended.
print("\\nOUT " + json.dumps(dict(started=started if started in (True, False, "interrupted") else repr(started),
      ended=ended, free=request(K.eIsLcFailureFree), threads=left(),
      failure=None if failure is None else str(failure))), flush=True)
"""


def banner_and_after(lines_):
    """The lines of the result banner, and those printed after it until the start's answer."""
    first = next(i for i, ln in enumerate(lines_) if "Lifecycle result of the framework" in ln)
    last = next(i for i in range(first + 1, len(lines_)) if set(lines_[i]) == {"-"} and len(lines_[i]) > 40)
    answered = lines_.index("ANSWERED")
    return lines_[first:last + 1], [ln for ln in lines_[last + 1:answered] if ln.strip()]


@pytest.mark.parametrize("delay", [0.01, 0.03, 0.05, 0.08, 0.12, 0.2])
def test_ctrl_c_during_the_start(framework, delay):
    for run in runs(CTRL_C_START, 2, delay=delay):
        out = outcome(run)
        assert out["threads"] == [], run.Report()
        if out["started"] is True:
            assert out["ended"] == [True, True], run.Report()
        elif out["started"] is False:
            assert out["ended"] == [False, False, False], run.Report()
        else:   # the interrupt left the request: before the start, or once it was done
            assert out["ended"] in ([False, False, False], [True, True, True]), run.Report()
        # A start that answered False has a failure that names the interrupt (and no banner
        # says SUCCESS); one that ran, or the interrupt came after, is failure-free.
        if out["started"] is False:
            assert out["free"] is False and "SUCCESS" not in run.stdout, run.Report()
            # The banner and the failure's text name the interrupt as the cause, and the
            # banner is the start's last line.
            banner, after = banner_and_after(run.lines)
            assert any("Keyboard interrupt" in ln for ln in banner), run.Report()
            assert "Keyboard interrupt" in out["failure"] and after == [], run.Report()
        elif out["started"] is True or out["ended"] == [True, True, True]:
            assert out["free"] is True, run.Report()


# A task whose callback does not return (until the script lets it go, after the join): with
# short shutdown budgets, the stop and the join end all the same, the join answers false,
# a line names the task, the run is failed and the failure view names the task.
STUCK_TASK = """
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl as M
M._GetPerShutdownPhaseTotalWaitTimespanMS = staticmethod(lambda: 1000)
M._GetPerShutdownPhaseWaitTimespanMS = staticmethod(lambda: 800)
release = threading.Event()
def stuck(t):
    release.wait(120)
    return STOP
assert request(K.eStartQyrFW, ["--disable-log-highlighting"]) is True
task = Task("stuck", run=stuck, periodMS=20)
task.Start()
uid = None
while uid is None:
    time.sleep(0.05)
    uid = task.taskUID
out = dict(uid=uid, stopped=request(K.eStopQyrFW), joined=request(K.eJoinQyrFW))
out.update(free=request(K.eIsLcFailureFree), failure=str(request(K.eGetLcFailure)))
release.set()
print("OUT " + json.dumps(out), flush=True)
"""


def test_a_stuck_task_against_stop_and_join(framework):
    run, = runs(STUCK_TASK, 1, timeoutS_=90)
    out = outcome(run)
    uid = str(out["uid"])
    assert (out["stopped"], out["joined"], out["free"]) == (True, False, False), run.Report()
    named = [ln for ln in run.lines if "did not end within" in ln and uid in ln and not ln.startswith("OUT ")]
    assert named, run.Report()
    assert f"LcFailure[{uid}]" in out["failure"] and "did not end within" in out["failure"], run.Report()


# A fatal error that the runtime reports through its plain logging front during the run:
# the run is not failure-free, and the failure view shows that error.
REPORTED_FATAL = """
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
assert request(K.eStartQyrFW, ["--disable-log-highlighting"]) is True
pjf._LogOEC(True, EC.VFE_00421)
out = dict(stopped=request(K.eStopQyrFW), joined=request(K.eJoinQyrFW))
out.update(free=request(K.eIsLcFailureFree), failure=str(request(K.eGetLcFailure)))
print("OUT " + json.dumps(out), flush=True)
"""


def test_a_reported_fatal_error_fails_the_run(framework):
    run, = runs(REPORTED_FATAL, 1)
    out = outcome(run)
    assert (out["stopped"], out["joined"], out["free"]) == (True, False, False), run.Report()
    assert "error code -6421" in out["failure"], run.Report()


# The crossing behind a hang under load (tasks blocked in sends, broadcasts and log lines):
# a query of the lifecycle manager holds its API lock while it asks the task manager, whose
# lookup waits for a task's state mutex; that task's state change must not wait for the API
# lock in turn. Here the lock is held on the main thread while a task ends on its own.
STATE_CHANGE_UNDER_QUERY = """
from _raz.fwssys.fwcore.lc.vitalchief import _LcManager as M
assert request(K.eStartQyrFW, ["--disable-log-highlighting"]) is True
go = threading.Event()
task = Task("worker", run=lambda t: STOP if go.is_set() else CONTINUE, periodMS=10)
task.Start()
while task.taskUID is None:
    time.sleep(0.02)
la = M._LcManager__sgltn._LcManager__la
la.acquire()
try:
    go.set()
    deadline = time.monotonic() + 20
    while task.isRunning and time.monotonic() < deadline:
        time.sleep(0.02)
    ended = not task.isRunning
finally:
    la.release()
print("OUT " + json.dumps(dict(ended=ended, joined=request(K.eJoinQyrFW))), flush=True)
"""


def test_a_task_state_change_never_waits_for_the_lifecycle_managers_api_lock(framework):
    run, = runs(STATE_CHANGE_UNDER_QUERY, 1)
    assert outcome(run) == dict(ended=True, joined=True), run.Report()


def test_the_join_after_a_stop_does_not_wait_out_the_main_services_period(framework):
    """With the main service's period far longer than the stop's way to the end, the stop's
    steps end its pause between cycles: the join returns true before a 5 s timer started
    with the stop has fired (the period, 30 s, stays the pause's longest span)."""
    body = """
        from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
        inject = _JobTimeSheet._DepInjection
        def long_period(cmd, *rest):
            return inject(cmd, *([30000] if rest else []))
        _JobTimeSheet._DepInjection = staticmethod(long_period)
        assert gate("eStartQyrFW", ["--disable-log-highlighting"]) is True, codes()
        _JobTimeSheet._DepInjection = inject
        period = _JobTimeSheet._JobTimeSheet__GetLcMonCyclicRunPauseTimespanMS()
        late = threading.Event()
        timer = threading.Timer(5, late.set)
        assert gate("eStopQyrFW") is True
        timer.start()
        joined = gate("eJoinQyrFW")
        report(period=period, joined=joined, late=late.is_set())
        timer.cancel()
        timer.join()
    """
    run = run_body(body, start=None, timeoutS_=120)
    assert run.out == {"period": 30000, "joined": True, "late": False}, run.Report()


@pytest.mark.parametrize("how", ["its own stop", "the framework's stop"])
def test_a_stop_ends_a_cyclic_tasks_pause_between_cycles(framework, how):
    """Cyclic tasks with a period of ten minutes, a plain one and one that takes messages
    in its cycles, stopped during their first pause: the stop ends the pause, so their joins
    (each given a minute) and the framework's join answer true, and no wait is given up."""
    body = f"""
        HOW = {how!r}
        tasks = [Task("plain", run=lambda t: CONTINUE, periodMS=600000),
                 Task("taking", run=lambda t: CONTINUE, onMessage=lambda t, m: CONTINUE, periodMS=600000)]
        for t in tasks:
            assert t.Start() is True
        until(lambda: all(t.isRunning for t in tasks), "the tasks' first cycles")
        if HOW == "its own stop":
            joined = [(t.Stop(), t.Join(60.0)) for t in tasks]
        else:
            joined = [gate("eStopQyrFW")]
        report(joined=joined, fw=gate("eJoinQyrFW"), free=gate("eIsLcFailureFree"))
    """
    run = run_body(body, start=["--disable-log-highlighting", "--fw-log-level", "warning"], timeoutS_=120)
    expect = [[True, True]] * 2 if how == "its own stop" else [True]
    assert run.out == {"joined": expect, "fw": True, "free": True}, run.Report()
    assert "Gave up waiting" not in run.stdout and "timed out" not in run.stdout, run.Report()
