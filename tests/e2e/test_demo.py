"""The demo application (`make demo`) run as a user runs it, in a fresh interpreter."""

import re
import shutil

import pytest
from e2erun import DEMO, Run, demo_folder, run_code

PRIMES_BELOW_20000 = (2262, 21171191)


@pytest.fixture
def demo():
    """Runs the demo (answers the run) and removes its log folder afterwards."""
    runs = []

    def start(*args_):
        runs.append(Run([str(DEMO), *args_]))
        return runs[-1]
    yield start
    for run in runs:
        run.Wait(5)
        folder = demo_folder(run)
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def story_and_log(run_):
    """The demo's own lines ("demo: ...") and the runtime's log lines on the console."""
    story = [line for line in run_.lines if line.startswith("demo: ")]
    log = [line for line in run_.lines if not line.startswith("demo: ") and line.strip()]
    return story, log


def read_lines(path_):
    with open(path_, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def test_demo_runs_to_its_end(framework, demo):
    """Exit code 0; the child's result; the log file and the TCP client got the console's log
    lines, in the same order."""
    run = demo().Wait(60)
    assert run.rc == 0, run.Report()
    story, console = story_and_log(run)
    logged = read_lines(re.search(r"to (\S+demo\.log) and to a TCP client", story[0]).group(1))
    tcp = read_lines(re.search(r"log lines, kept in (\S+)", run.stdout).group(1))
    assert f"found {PRIMES_BELOW_20000[0]} primes below 20000, their sum is {PRIMES_BELOW_20000[1]}" in run.stdout
    assert "squares from the server: {1: 1, 2: 4, 3: 9}" in run.stdout
    assert len(console) > 0 and logged == console and tcp == console, run.Report()
    assert "Traceback" not in run.stderr, run.Report()


def test_demo_fail_ends_with_the_failure_banner(framework, demo):
    """`--fail`: the counter's fatal error is the root cause in the banner; the tasks are shut
    down in order and the exit code is 1."""
    run = demo("--fail").Wait(60)
    assert run.rc == 1, run.Report()
    assert "lost track at 4" in run.stdout and "demo: the run failed" in run.stdout, run.Report()
    assert not run.leftover and "Traceback" not in run.stderr, run.Report()


@pytest.mark.parametrize("when", ["is up on Python", "sent 3 requests"])
def test_ctrl_c_ends_the_demo_in_order(framework, demo, when):
    """Ctrl+C (SIGINT to the process group, as a terminal sends it) mid-run: the demo ends in
    order, exit code 130, no traceback, no process left behind."""
    run = demo()
    assert run.WaitForLine(when, 30), run.Wait(5).Report()
    run.Interrupt()
    run.Wait(20)
    assert run.rc == 130 and "demo: interrupted by Ctrl+C" in run.stdout, run.Report()
    assert not run.leftover and "Traceback" not in run.stderr, run.Report()


# Ctrl+C while the runtime's modules load: a finder ahead of the host's sends SIGINT when the
# module `trigger` is looked up (or, with `nested`, the first module looked up after it that is
# not loaded yet, which is a module that the trigger's own load imports), then the demo runs.
INTERRUPTED_LOAD = """
import os, runpy, signal, sys
trigger, nested = {trigger!r}, {nested!r}
class Interrupter:
    armed = False
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if name == trigger and not nested:
            os.kill(os.getpid(), signal.SIGINT)
        elif name == trigger:
            cls.armed = True
        elif cls.armed and name not in sys.modules:
            cls.armed = False
            os.kill(os.getpid(), signal.SIGINT)
        return None
sys.meta_path.insert(0, Interrupter)
sys.argv = [{demo!r}]
runpy.run_path({demo!r}, run_name="__main__")
"""


@pytest.mark.parametrize("trigger, nested", [
    ("qyrbelrte._qrteg._rfwg.gatecore", False),
    ("qyrbelrte._qrteg._rfwg.gatecore", True),
    ("qyrbelrte._qrte._raz.fwssys.fwctrl.coregateroot", True),
    ("qyrbelrte._qrte._raz.fwssys.fwmt.api.hookjobenvoy", True),
])
def test_ctrl_c_while_the_runtime_loads_exits_130(trigger, nested):
    """The demo says it was interrupted and exits 130; it names nothing as missing."""
    run = run_code(INTERRUPTED_LOAD.format(trigger=trigger, nested=nested, demo=str(DEMO)), timeoutS_=60)
    assert run.rc == 130 and "demo: interrupted by Ctrl+C" in run.stdout, run.Report()
    assert "missing" not in run.stdout and "Traceback" not in run.stderr, run.Report()


# The demo's handler called as the interpreter calls it when a SIGINT is due while the main
# thread runs the host's import code (its frame is that code's); then the main thread runs on
# outside it, once with nothing else in the way and once taking the interrupt up itself first
# (the demo's own check), where the handed-back one must raise nothing more.
INTERRUPT_IN_IMPORT_CODE = """
import collections, signal, sys, time, types
demo = types.ModuleType("demo_under_test")
demo.__file__ = {demo!r}
exec(compile(open({demo!r}).read(), {demo!r}, "exec"), demo.__dict__)
demo.RAISE_ON_CTRL_C = True
events = []
class HandBacks(collections.deque):
    taken = 0
    def popleft(self):
        HandBacks.taken += 1
        return super().popleft()
demo.HANDED_BACK = HandBacks()
def spin(handBacks_=None):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and HandBacks.taken != handBacks_:
        pass
class Probe:
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if name.startswith("no_such_module_here"):
            try:
                demo.on_sigint(signal.SIGINT, sys._getframe(1))
                events.append("returned")
                if name.endswith("taken_up"):
                    demo.check_interrupt()
                spin()
                events.append("not raised")
            except KeyboardInterrupt:
                events.append("raised")
            if name.endswith("taken_up"):
                try:
                    spin(handBacks_=2)  # until the hand-back has come
                    events.append("then nothing")
                except KeyboardInterrupt:
                    events.append("raised again")
        return None
sys.meta_path.insert(0, Probe)
for name in ("no_such_module_here", "no_such_module_here_taken_up"):
    try:
        __import__(name)
    except ImportError:
        pass
print("EVENTS", events, demo.INTERRUPTED.is_set(), flush=True)
"""


def test_ctrl_c_in_the_host_import_code_is_raised_once_outside_it():
    """A KeyboardInterrupt raised inside the host's import code can leave its global import
    lock held (every later import hangs): the handler raises it at the next look outside,
    and once only."""
    run = run_code(INTERRUPT_IN_IMPORT_CODE.format(demo=str(DEMO)), timeoutS_=60)
    expected = "EVENTS ['returned', 'raised', 'returned', 'raised', 'then nothing'] True"
    assert run.rc == 0 and expected in run.stdout, run.Report()


def test_demo_help_prints_its_options():
    run = Run([str(DEMO), "--help"]).Wait(30)
    assert run.rc == 0 and "--fail" in run.stdout and "usage:" in run.stdout, run.Report()
    assert not any(line.startswith("demo: ") for line in run.lines), run.Report()
