"""The script ends (the interpreter exits) in each phase of a run: while another thread starts
the framework, while it runs, after a stop request, while another thread joins it, after a
failure, with a task stuck in its callback, with Ctrl+C during the exit's own wait. Each run
is a fresh interpreter (races repeated in several at once); "exits" is bounded by the
harness's time-out, and the checks are the orders of events and the outcomes: exit code 0
(the script's own), nothing of the run left behind, no false failure, an orderly stop."""

import pytest
from ctrlc_sweep import interrupt_at
from e2erun import launch

SAY = """
def say(*parts_):
    # One write per line: the lines of other threads do not come between its parts.
    sys.stdout.write(" ".join(str(p) for p in parts_) + "\\n")
    sys.stdout.flush()
"""

pytestmark = pytest.mark.timeout(300)

# Lines of the lifecycle that an orderly exit never shows.
FALSE_FAILURE = ("no life sign", "FTL", "Lifecycle failure", "FAILED", "gate was not opened")
EXIT_LINES = ("Interpreter exit:",)


def runs_at_once(body_, n_, timeoutS_=60):
    """`n_` interpreters running the body at once; answers them ended."""
    runs = [launch(SAY + body_, start=None) for _ in range(n_)]
    return [r.Wait(timeoutS_) for r in runs]


def assert_ends_in_order(run_, *shown_):
    """Exit 0 (the script's), nothing of the run left, no false failure; `shown_` appear on
    the console in this order."""
    assert run_.rc == 0 and not run_.leftover, run_.Report()
    assert not [line for line in run_.lines if any(s in line for s in FALSE_FAILURE)], run_.Report()
    assert "Traceback" not in run_.stderr, run_.Report()
    at = [next((i for i, line in enumerate(run_.lines) if s in line), None) for s in shown_]
    assert None not in at and at == sorted(at), run_.Report()


# The script's last lines in each phase; the task "cyc" runs until the exit stops it.
PHASES = {
    "running": """
request(K.eStartQyrFW, ["--disable-log-highlighting"])
Task("cyc", run=lambda t: CONTINUE, periodMS=10).Start()
""",
    "with a main task": """
request(K.eStartQyrFW, ["--disable-log-highlighting"])
Task("main", run=lambda t: CONTINUE, periodMS=10, main=True).Start()
Task("cyc", run=lambda t: CONTINUE, periodMS=10).Start()
""",
    "stopping": """
request(K.eStartQyrFW, ["--disable-log-highlighting"])
Task("cyc", run=lambda t: CONTINUE, periodMS=10).Start()
say("stopped", request(K.eStopQyrFW))
""",
    "joining on another thread": """
request(K.eStartQyrFW, ["--disable-log-highlighting"])
for i in range(3):
    Task(f"c{i}", run=lambda t: CONTINUE, periodMS=10).Start()
threading.Thread(target=lambda: say("joined", request(K.eJoinQyrFW))).start()
""",
    "joining on a daemon thread": """
request(K.eStartQyrFW, ["--disable-log-highlighting"])
Task("cyc", run=lambda t: CONTINUE, periodMS=10).Start()
threading.Thread(target=lambda: say("joined", request(K.eJoinQyrFW)), daemon=True).start()
""",
}


@pytest.mark.parametrize("phase", PHASES)
def test_the_exit_stops_the_framework_in_order(framework, phase):
    """The framework's own stop and join end the run: no life-sign alarm, no fatal line, no
    failure, no thread left; a join on another (non-daemon) thread answers true (a daemon
    thread may be ended by the host before it says so)."""
    body = PHASES[phase] + "import time; time.sleep(0.3)\nsay('script ends')\n"
    for run in runs_at_once(body, 4):
        assert_ends_in_order(run, "script ends")
        assert not [line for line in run.lines if any(s in line for s in EXIT_LINES)], run.Report()
        if phase == "joining on another thread":
            assert "joined True" in run.stdout, run.Report()


@pytest.mark.parametrize("delayS", [0.0, 0.05, 0.3, 0.6])
def test_the_exit_while_another_thread_starts_the_framework(framework, delayS):
    """The script ends while a (non-daemon) thread starts the framework: a start that ends
    after the exit has begun stops the framework again before it answers; one asked for once
    the exit has begun is refused. Either way the process exits and nothing is left."""
    body = f"""
import time
threading.Thread(target=lambda: say("started", request(K.eStartQyrFW, ["--disable-log-highlighting"]))).start()
time.sleep({delayS})
say("script ends")
"""
    for run in runs_at_once(body, 4):
        assert_ends_in_order(run, "script ends")
        answer = [line for line in run.lines if line.startswith("started ")]
        assert answer in (["started True"], ["started False"]), run.Report()
        if answer == ["started False"]:
            assert "The framework is not started: the interpreter exits." in run.stdout, run.Report()


def test_a_start_asked_for_once_the_exit_has_begun_is_refused(framework):
    """A thread that asks for the start only after the main thread has ended (the host's exit
    hooks have run) gets false and a line saying why; nothing starts."""
    run = launch(SAY + """
import time
def late():
    threading.main_thread().join()
    say("started", request(K.eStartQyrFW, ["--disable-log-highlighting"]),
        [t.name for t in threading.enumerate() if t not in (threading.current_thread(), threading.main_thread())])
threading.Thread(target=late).start()
say("script ends")
""", start=None).Wait(60)
    assert_ends_in_order(run, "script ends", "The framework is not started: the interpreter exits.", "started False []")


@pytest.mark.parametrize("ending", ["task failed", "fatal error", "fatal error in a main task"])
def test_the_exit_right_after_a_failure(framework, ending):
    """The coordinated shutdown that the failure started runs to its end at exit (no gate
    waits out its budget, nothing is left); the failure banner is shown once and the exit code
    stays the script's own (0)."""
    body = {
        "task failed": 'def boom(t): raise ValueError("x")\nTask("bad", run=boom).Start()\n',
        "fatal error": 'request(K.eLogFatal, "fatal from the script")\n',
        "fatal error in a main task": 'Task("main", run=lambda t: CONTINUE, periodMS=10, main=True).Start()\n'
                                      'import time; time.sleep(0.2)\nrequest(K.eLogFatal, "fatal from the script")\n',
    }[ending]
    for run in runs_at_once('request(K.eStartQyrFW, ["--disable-log-highlighting"])\n' + body, 3):
        assert run.rc == 0 and not run.leftover, run.Report()
        assert run.stdout.count("Lifecycle result of the framework: FAILED") == 1, run.Report()
        assert not [line for line in run.lines if "gate was not opened" in line or "Interpreter exit:" in line], \
            run.Report()


STUCK = """
request(K.eStartQyrFW, ["--disable-log-highlighting"])
never = threading.Event()
def stuck(t):
    never.wait()
    return CONTINUE
Task("stuck", run=stuck, periodMS=10).Start()
Task("cyc", run=lambda t: CONTINUE, periodMS=10).Start()
{more}
import time; time.sleep(0.3)
say("script ends")
"""


def test_a_callback_that_never_returns_is_left_to_the_host_named(framework):
    """The exit's wait for the framework runs out; the stuck task's thread and the guard's are
    left to the host (not joined) and named; the other task ended; the process exits 0."""
    for run in runs_at_once(STUCK.format(more=""), 2):
        assert run.rc == 0 and not run.leftover, run.Report()
        left = [line for line in run.lines if "Interpreter exit: left running" in line]
        assert len(left) == 1 and '"stuck"' in left[0] and "VitalSentry" in left[0], run.Report()
        assert '"cyc"' not in left[0], run.Report()
        at = [next(i for i, line in enumerate(run.lines) if s in line)
              for s in ("script ends", "the framework's stop and join did not end", "left running")]
        assert at == sorted(at), run.Report()


def test_ctrl_c_during_the_exits_wait_ends_the_wait_not_the_exit(framework):
    """Ctrl+C once the exit waits for the framework's stop (its thread is there): the wait
    ends, the stuck task is named and left, and the exit goes on to its end with the script's
    exit code."""
    more = """
import os, signal
def interrupt_the_exit():
    while not any(t.name == "QyrExitStop" for t in threading.enumerate()):
        time.sleep(0.01)
    time.sleep(0.2)
    os.kill(os.getpid(), signal.SIGINT)
import time
threading.Thread(target=interrupt_the_exit, daemon=True).start()
"""
    run = launch(SAY + STUCK.format(more=more), start=None).Wait(60)
    assert run.rc == 0 and not run.leftover, run.Report()
    interrupted = "the wait for the framework's stop was interrupted"
    at = [next((i for i, line in enumerate(run.lines) if s in line), None)
          for s in ("script ends", interrupted, "left running")]
    assert None not in at and at == sorted(at) and '"stuck"' in run.lines[at[2]], run.Report()


def test_the_end_of_a_forked_child_leaves_the_parents_framework_alone(framework):
    """A child process made by fork ends through the host's exit hooks, which it inherits:
    they leave the framework of the parent alone (no stop, no join there), and the parent's
    run ends without an error."""
    run = launch(SAY + """
import multiprocessing
multiprocessing.set_start_method("fork", force=True)
request(K.eStartQyrFW, ["--disable-log-highlighting"])
from e2etargets import child_sum
child = request(K.eCreatePA, child_sum)
say("child", child._Start(1, 2), child._Join(30.0), child._xprocessSuppliedData["sum"])
say("OUT", request(K.eStopQyrFW), request(K.eJoinQyrFW), request(K.eIsLcFailureFree))
""", start=None).Wait(60)
    assert_ends_in_order(run, "child True True 3", "OUT True True True")
    assert not [line for line in run.lines if "[ERR]" in line or "Interpreter exit" in line], run.Report()


@pytest.mark.parametrize("atS", [0.1, 0.3, 0.6, 0.9, 1.2, 1.6, 2.5])
def test_ctrl_c_at_a_moment_of_the_demo(framework, atS):
    """A reduced Ctrl+C sweep (ctrlc_sweep.py sweeps every 0.05 s): exit 130 or 0, never a
    signal, no hang, nothing left running."""
    run, what = interrupt_at(atS)
    assert what is None, f"Ctrl+C at {atS} s: {what}\n{run.Report()}"
