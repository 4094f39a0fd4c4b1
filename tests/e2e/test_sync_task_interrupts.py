"""Ctrl+C and SystemExit on the main thread while a synchronous task runs there, one fresh
interpreter per run: the interrupt is booked once as an urgent warning and ends the task's
run as stopped, and the framework stops in order, without a failure; a SystemExit goes on to
the caller with its exit status once the run is over."""

import pytest
from e2erun import launch

pytestmark = pytest.mark.timeout(300)

START = ["--disable-log-highlighting"]
# A synchronous task whose callbacks raise `how` ("interrupt": SIGINT to the process, "exit":
# sys.exit(3)) in the phase `where`; "outside" sends nothing: the test interrupts the run.
SYNC_TASK = """
how, where, main = {how!r}, {where!r}, {main!r}
limit = 500 if where == "outside" else 5  # cycles before the run stops by itself
phases = []
def hit(phase_):
    phases.append(phase_)
    if phase_ != where:
        return
    if how == "interrupt":
        signal.raise_signal(signal.SIGINT)
    else:
        sys.exit(3)
def setup(t):
    hit("setup")
    return CONTINUE
def cycle(t):
    hit("run")
    if phases.count("run") == 3:
        print("RUNNING", flush=True)
    return CONTINUE if phases.count("run") < limit else STOP
def teardown(t):
    hit("teardown")
    return STOP
task = Task("synced", run=cycle, setup=setup, teardown=teardown, periodMS=20, sync=True, main=main)
out = dict(phases=phases)
try:
    out["start"] = task.Start()
    code = 0
except SystemExit as xcp:
    out["start"], code = "SystemExit", xcp.code
booked = _CoreCommons._CoreCommons__numKBI
out.update(joined=request(K.eJoinQyrFW), free=request(K.eIsLcFailureFree), cycles=phases.count("run"),
           booked=booked)
report(**out)
sys.exit(code)
"""


def assert_ended_in_order(run_, out_, code_, warnings_):
    """Exit status `code_`; one interrupt booked, `warnings_` warnings of it; the run ended
    without failure."""
    assert run_.rc == code_ and not run_.leftover, run_.Report()
    assert (out_["joined"], out_["free"], out_["booked"]) == (True, True, 1), run_.Report()
    text = run_.stdout + run_.stderr
    assert "has failed" not in text and "FAILED" not in text and "Traceback" not in text, run_.Report()
    assert text.count("Keyboard interrupt in task") == warnings_, run_.Report()


# where -> the phases run (the phase that met the interrupt ends the run as a stop answer does:
# after the set-up nothing else runs, after a cycle the tear-down still does)
PHASES = {"setup": ["setup"], "run": ["setup", "run", "teardown"], "teardown": None}


@pytest.mark.parametrize("main", [False, True], ids=["task", "main task"])
@pytest.mark.parametrize("where", PHASES)
def test_ctrl_c_in_a_synchronous_callback(framework, where, main):
    run = launch(SYNC_TASK.format(how="interrupt", where=where, main=main), start=START).Wait(90)
    out = run.out
    assert_ended_in_order(run, out, 0, 1)
    assert out["start"] is True, run.Report()
    if PHASES[where] is not None:
        assert out["phases"] == PHASES[where], run.Report()
    else:
        assert out["phases"][-1] == "teardown" and out["cycles"] == 5, run.Report()


@pytest.mark.parametrize("where", PHASES)
def test_sys_exit_in_a_synchronous_callback(framework, where):
    """The start raises the SystemExit after the run (the caller joins meanwhile); the process
    exits with its status 3."""
    run = launch(SYNC_TASK.format(how="exit", where=where, main=False), start=START).Wait(90)
    out = run.out
    assert_ended_in_order(run, out, 3, 0)
    assert out["start"] == "SystemExit", run.Report()


def test_an_uncaught_sys_exit_keeps_its_status(framework):
    run = launch("""
        Task("synced", run=lambda t: sys.exit(3), periodMS=20, sync=True).Start()
        print("not reached", flush=True)
    """, start=START).Wait(90)
    assert run.rc == 3 and "not reached" not in run.stdout and "Traceback" not in run.stderr, run.Report()
    assert not run.leftover, run.Report()


@pytest.mark.parametrize("attempt", range(4))
def test_ctrl_c_from_the_terminal_while_a_synchronous_task_runs(framework, attempt):
    """SIGINT to the process group, as a terminal sends it, lands in a cycle or in the pause
    between two, whichever the moment gives."""
    run = launch(SYNC_TASK.format(how="interrupt", where="outside", main=False), start=START)
    assert run.WaitForLine("RUNNING", 60), run.Wait(5).Report()
    run.Interrupt()
    run.Wait(60)
    out = run.out
    assert_ended_in_order(run, out, 0, 1)
    assert out["start"] is True and out["phases"][-1] == "teardown" and out["cycles"] < 500, run.Report()
