"""Ctrl+C that lands inside a task's start on the main thread, in a fresh interpreter: in the
host's wait for the new thread (before that thread has run a line of its own) and in the
task manager's wait for the thread's start signal. Either way the KeyboardInterrupt reaches
the application out of `_RcStart`, the task manager books it as its failure (its fatal line
names the interrupt, the run is not failure-free) and the stop and join end the run.

The signal is sent from the new thread itself at the moment wanted, and that thread holds
there until the application has seen the interrupt (or a bound passes), so no timing
decides where it lands."""

import pytest

from e2erun import run_body

pytestmark = pytest.mark.timeout(180)

BODY = """
HELD = 60.0
seen, fired = threading.Event(), []
original = getattr(threading.Thread, WHERE)

MAIN = threading.get_ident()

def interrupted(self, *a, **kw):
    # The task's thread (the first one started once armed) sends Ctrl+C and holds until
    # the application has it: the main thread waits meanwhile where WHERE says. (No
    # current_thread() here: before its ident is set the thread is no known thread yet.)
    if armed and not fired and threading.get_ident() != MAIN:
        fired.append(self.name)
        os.kill(os.getpid(), signal.SIGINT)
        seen.wait(HELD)
    return original(self, *a, **kw)

setattr(threading.Thread, WHERE, interrupted)
armed = False
task = Task("started", run=lambda t: STOP, onMessage=ON_MESSAGE, periodMS=10)
out = {}
try:
    armed = True
    out["answer"] = task.Start()
except KeyboardInterrupt:
    out["interrupt"] = True
finally:
    seen.set()
    armed = False
out.update(fired=bool(fired), free=request(K.eIsLcFailureFree), codes=codes(),
           named="KeyboardInterrupt" in str(request(K.eGetLcFailure)))
out.update(stopped=request(K.eStopQyrFW), joined=request(K.eJoinQyrFW), running=task.isRunning)
report(**out)
"""

# Where the main thread is when the signal comes: the host's wait for the new thread's first
# line (its ident not set yet), or the task manager's wait for the thread's start signal.
WHERE = {"in the host's wait for the new thread": "_set_ident",
         "in the wait for the start signal": "run"}
# A task without messages runs on a framework thread, one with messages on a framework task.
KIND = {"thread": "None", "task with messages": "lambda t, m: CONTINUE"}


@pytest.mark.parametrize("kind", KIND.values(), ids=KIND.keys())
@pytest.mark.parametrize("where", WHERE.values(), ids=WHERE.keys())
def test_ctrl_c_in_a_task_start_reaches_the_application(where, kind):
    run = run_body(BODY.replace("WHERE", repr(where)).replace("ON_MESSAGE", kind),
                   start=["--disable-log-highlighting", "--fw-log-level", "warning"], timeoutS_=150)
    out = run.out
    assert out["fired"] and out.get("interrupt") is True and "answer" not in out, run.Report()
    # Booked as the task manager's failure: its fatal line names the interrupt.
    assert "FE_00016" in out["codes"] and out["named"] and out["free"] is False, run.Report()
    assert out["stopped"] is True and out["joined"] is False and out["running"] is False, run.Report()
