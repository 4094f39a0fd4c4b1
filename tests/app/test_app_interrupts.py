"""Ctrl+C during a run on `qyrbelrte.app`: wherever the main thread waits, the run is stopped in
order (its tasks and child processes end, no failure) and the `with` raises KeyboardInterrupt,
so that the script dies of the interrupt as any script does (a shell shows exit code 130),
with that traceback only."""

import signal

import pytest
from appkit import launch, run_app, tracebacks

# The main thread waits at `where`; a task prints READY a few cycles after it has got there.
WAITING = """
where = sys.argv[1]
arrived = threading.Event()


def tick(task):
    if arrived.is_set() and task.cycle % 5 == 0:
        print("READY", flush=True)


def sleeper(seconds):
    time.sleep(seconds)


with app.run(disable_log_highlighting=True) as fw:
    fw.task("ticker", run=tick, period=0.02)
    if where != "child start":
        arrived.set()
    if where == "body":
        time.sleep(60)
    elif where == "task join":
        fw.task("long", run=lambda task: None, period=0.05).join()
    elif where == "synchronous task":
        fw.task("sync", run=lambda task: time.sleep(60), sync=True)
    elif where == "child join":
        fw.child(sleeper, 60).join()
    elif where == "child start":
        # The Ctrl+C comes between the fork and the child's record in the parent.
        import os
        real_fork = os.fork
        def slow_fork():
            pid = real_fork()
            if pid:
                print("READY", flush=True)
                time.sleep(5)
            return pid
        os.fork = slow_fork
        fw.child(sleeper, 60).join()
    # "end of the run": the with's own wait for the tasks
print("NOT REACHED", flush=True)
"""


@pytest.mark.parametrize("where", ["body", "end of the run", "task join", "synchronous task", "child join",
                                   "child start"])
def test_ctrl_c_stops_the_run_and_raises_keyboard_interrupt(where):
    run = launch(WAITING, where)
    assert run.WaitForLine("READY", 60), run.Wait(5).Report()
    run.Interrupt()
    run.Wait(60)
    # The host ends a script by the signal itself after an uncaught KeyboardInterrupt.
    assert run.rc == -signal.SIGINT and not run.leftover, run.Report()
    assert tracebacks(run.stderr) == ["KeyboardInterrupt"], run.Report()
    assert "NOT REACHED" not in run.stdout and "FAILED" not in run.stdout, run.Report()


def test_a_second_ctrl_c_while_the_run_stops_changes_nothing():
    """A Ctrl+C while the run stops after the first (the ticker's tear-down takes a while) does
    not cut the stop short: the tear-down ends, then the KeyboardInterrupt."""
    run = launch(WAITING.replace(
        'fw.task("ticker", run=tick, period=0.02)',
        'fw.task("ticker", run=tick, period=0.02, teardown=lambda task: print("STOPPING", flush=True) or '
        'time.sleep(1.0) or print("TORN DOWN", flush=True))'), "body")
    assert run.WaitForLine("READY", 60), run.Wait(5).Report()
    run.Interrupt()
    assert run.WaitForLine("STOPPING", 60), run.Wait(5).Report()
    run.Interrupt()
    run.Wait(60)
    assert run.rc == -signal.SIGINT and not run.leftover and "TORN DOWN" in run.stdout, run.Report()
    assert tracebacks(run.stderr) == ["KeyboardInterrupt"], run.Report()


def test_a_ctrl_c_in_the_hosts_import_code_is_raised_once_outside_it():
    """Raised inside the host's import code, a KeyboardInterrupt can leave its import lock held
    (every later import would hang, the run's stop among them): the handler raises it a moment
    later, outside, once."""
    run = run_app("""
        events = []
        try:
            with app.run(disable_log_highlighting=True) as fw:
                class Probe:
                    @classmethod
                    def find_spec(cls, name, path=None, target=None):
                        if name == "no_such_module_here":
                            try:
                                fw._on_sigint(signal.SIGINT, sys._getframe(1))
                                events.append("returned")
                            except KeyboardInterrupt:
                                events.append("raised inside")
                        return None
                sys.meta_path.insert(0, Probe)
                try:
                    __import__("no_such_module_here")
                except ImportError:
                    pass
                time.sleep(30)
                events.append("not raised")
        except KeyboardInterrupt:
            events.append("raised outside")
        time.sleep(0.5)
        report(events=events)
    """)
    assert run.out["events"] == ["returned", "raised outside"], run.Report()


# A finder ahead of the host's sends SIGINT when the start looks the module up (the start loads
# it): Ctrl+C while the framework starts.
DURING_START = """
trigger = sys.argv[1]


class Interrupter:
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if name == trigger:
            os.kill(os.getpid(), signal.SIGINT)
        return None


sys.meta_path.insert(0, Interrupter)
with app.run(disable_log_highlighting=True) as fw:
    print("NOT REACHED", flush=True)
"""


@pytest.mark.parametrize("trigger", ["argparse", "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.coreworker"])
def test_ctrl_c_while_the_framework_starts_undoes_the_start_and_raises(trigger):
    run = launch(DURING_START, trigger).Wait(60)
    assert run.rc == -signal.SIGINT and not run.leftover, run.Report()
    assert tracebacks(run.stderr) == ["KeyboardInterrupt"] and "NOT REACHED" not in run.stdout, run.Report()
    assert "SUCCESS" not in run.stdout, run.Report()
