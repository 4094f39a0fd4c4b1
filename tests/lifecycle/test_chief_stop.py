"""The lifecycle manager's stop and join through the API gate, each in a fresh interpreter
over a real start: the auto-stop road to the end of the run (with a task that ends on its
own), terminal mode ended by a stop from another thread, a Ctrl+C in each of the join's
waits, and the refusals of the joins of tasks and child processes and of the termination."""

import pytest
from e2erun import run_body

pytestmark = pytest.mark.timeout(120)

# After the start: the manager, its run state, key-performance lines (shown at the trace
# level only); `in_the_wait_for(key, then)` runs `then` on another thread once the join's
# wait has begun (its opening line, the text of `key`, is out) and answers the lines it took
# meanwhile (`in_the_wait`: the terminal-mode wait).
SETUP = """
import _thread, re
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure, _ERunVitality as RV
from _raz.fwssys.fwcore.logging import journalterms as jt
m = M._LcManager__sgltn
xh = m._LcManager__xh
jt._LogConfig(bRelMode_=False, bVSEMode_=False, logLevel_=jt._ELogLevel.eTrace, userLogLevel_=jt._ELogLevel.eTrace)
lines(); journalface._ClearTapReports()

def shows(lines_, key):
    # The lines that hold the text of `key`, whatever its arguments.
    found = re.compile(".*".join(re.escape(p) for p in re.split(r"\\{\\d*\\}", V.GetText(key))))
    return [ln for ln in lines_ if found.search(ln)]

def in_the_wait_for(key, then):
    taken = []
    def watch():
        until(lambda: taken.extend(lines()) or shows(taken, key), "the join's wait")
        then()
    threading.Thread(target=watch, name="watch", daemon=True).start()
    return taken

def runtime_threads():
    return [t.name for t in others() if t.name != "watch"]

def in_the_wait(then):
    return in_the_wait_for(T.eLogMsg_LcManager_TID_054, then)
"""

# Auto-stop with no application task: the stop books once, the join waits for nothing and
# ends the run; afterwards the access point refuses a join and no runtime thread is left.
AUTO_STOP = """
assert gate("eStopQyrFW") is True and gate("eStopQyrFW") is True
assert gate("eJoinQyrFW") is True, codes()
out = lines()
assert has(out, T.eLogMsg_LcManager_TID_012) == 1, out
assert has(out, T.eLogMsg_LcManager_TID_043) == 1, out
tail = V.GetText(T.eLogMsg_LcManager_TID_053).split("{}")[1]
assert sum(tail in ln for ln in out) == 1, out
assert has(out, T.eLogMsg_LcManager_TID_056) == 1, out
closing = V.GetText(T.eLogMsg_LcManager_TID_060).split("{1}")[0]
assert [ln for ln in out if closing in ln and V.GetText(T.eLogMsg_LcManager_TID_028) in ln], out
for ph in (RV.eStopPhase, RV.eJoinPhase, RV.eJoinPassed, RV.eStopPassed):
    assert xh.IsLcExecutionStateSet(ph), ph
assert M._LcManager__sgltn is None and gate("eJoinQyrFW") is False
assert [t for t in threading.enumerate() if t is not threading.main_thread()] == []
assert codes() == [], codes()
"""

# Terminal mode: the join waits until another thread stops the framework, then closes with
# the stop as reason; the wait lasts over 100 ms, so the elapsed time shows as the dot.
TERMINAL = """
def stop():
    time.sleep(0.15)  # makes the wait last over 100 ms
    gate("eStopQyrFW")
taken = in_the_wait(stop)
assert gate("eJoinQyrFW") is True, codes()
out = taken + lines()
assert has(out, T.eLogMsg_LcManager_TID_054) == 1, out
reason = V.GetText(T.eLogMsg_LcManager_TID_028)
head = V.GetText(T.eLogMsg_LcManager_TID_057).split("{}")[0]
closing = [ln for ln in out if head in ln]
assert len(closing) == 1 and reason in closing[0], out
assert V.GetText(T.eLogMsg_LcManager_TID_009).split("{}")[0] not in closing[0], closing
assert closing[0].rstrip().endswith(V.GetText(T.eLogMsg_LcManager_TID_057).format(reason, ".").rstrip()), closing
assert xh.IsLcExecutionStateSet(RV.eJoinPassed)
"""

# Ctrl+C on the main thread in the terminal-mode wait: booked once, the wait ends without a
# closing report, and the join stops the framework all the same.
CTRL_C = """
before = _CoreCommons._CoreCommons__numKBI
taken = in_the_wait(_thread.interrupt_main)
assert gate("eJoinQyrFW") is True, codes()
assert _CoreCommons._CoreCommons__numKBI == before + 1
out = taken + lines()
head = V.GetText(T.eLogMsg_LcManager_TID_057).split("{}")[0]
assert not [ln for ln in out if head in ln], out
assert xh.IsLcExecutionStateSet(RV.eJoinPassed) and M._LcManager__sgltn is None
"""

# Auto-stop with an application task that ends on its own while the join waits: the wait
# closes with the tasks' end as its reason, and the join returns after the framework's
# services (and the guard) have ended. A watcher records, in the order it first sees them,
# the task's end and the join's phase records: the end of the task before the join phase,
# the final stop's record before the join's passed one.
AUTO_STOP_TASK = """
go = threading.Event()
class Ends(_XTask):
    def RunXTask(self, *args_, **kwargs_):
        return X.STOP if go.is_set() else X.CONTINUE
task = Ends()
assert task.Start() is True
seen, watching = [], threading.Event()
def watch():
    facts = {"task ended": lambda: not task.isRunning,
             **{ph.name: (lambda ph=ph: xh.IsLcExecutionStateSet(ph))
                for ph in (RV.eJoinPhase, RV.eStopPassed, RV.eJoinPassed)}}
    watching.set()
    while len(seen) < len(facts):
        now = [k for k, f in facts.items() if k not in {n for n, _ in seen} and f()]
        seen.extend((k, len(seen)) for k in now)
        time.sleep(0.001)
threading.Thread(target=watch, name="watch", daemon=True).start()
watching.wait()
taken = in_the_wait_for(T.eLogMsg_LcManager_TID_061, go.set)
assert gate("eJoinQyrFW") is True, codes()
assert runtime_threads() == [], runtime_threads()
out = taken + lines()
closing = shows(out, T.eLogMsg_LcManager_TID_060)
assert len(closing) == 1 and V.GetText(T.eLogMsg_LcManager_TID_051) in closing[0], out
until(lambda: len(seen) == 4, "the watcher's records")
order = dict(seen)
assert order["task ended"] <= order["eJoinPhase"] <= order["eJoinPassed"], seen
assert order["eStopPassed"] <= order["eJoinPassed"], seen
assert M._LcManager__sgltn is None and codes() == [], codes()
"""

# Ctrl+C on the main thread in the auto-stop wait (a task still running): booked once, the
# wait ends without its closing report, and the join stops the framework and the task.
CTRL_C_AUTO_STOP = """
task = Task("cyc", run=lambda t: CONTINUE, periodMS=10)
task.Start()
before = _CoreCommons._CoreCommons__numKBI
taken = in_the_wait_for(T.eLogMsg_LcManager_TID_061, _thread.interrupt_main)
assert gate("eJoinQyrFW") is True, codes()
assert _CoreCommons._CoreCommons__numKBI == before + 1
assert not shows(taken + lines(), T.eLogMsg_LcManager_TID_060)
assert xh.IsLcExecutionStateSet(RV.eJoinPassed) and M._LcManager__sgltn is None
"""

# Ctrl+C on the main thread while the join waits for the framework's end: the final stop on
# the guard thread is held (its join of the framework's main task) until the interrupt is
# booked. Booked once, the join goes on waiting and returns after the guard thread ended.
CTRL_C_GUARD_WAIT = """
from _raz.fwssys.fwcore.lc.vitalbroker import _VitalBroker as B
inner, held = B._PxyJoinCoreHead, threading.Event()
before = _CoreCommons._CoreCommons__numKBI
def hold(self, *args_, **kwargs_):
    held.set()
    until(lambda: _CoreCommons._CoreCommons__numKBI > before, "the booked interrupt", 30)
    return inner(self, *args_, **kwargs_)
B._PxyJoinCoreHead = hold
threading.Thread(target=lambda: held.wait(30) and _thread.interrupt_main(), name="watch", daemon=True).start()
assert gate("eStopQyrFW") is True
assert gate("eJoinQyrFW") is True, codes()
assert held.is_set() and _CoreCommons._CoreCommons__numKBI == before + 1
assert xh.IsLcExecutionStateSet(RV.eJoinPassed) and xh.IsLcExecutionStateSet(RV.eStopPassed)
assert M._LcManager__sgltn is None
assert runtime_threads() == [], runtime_threads()
"""

# Refusals: an invalid id (also after valid ones) ends a join of tasks at once; with
# multiprocessing off the joins of processes and the termination answer 0.
REFUSALS = """
for bad in ([0], [-1], [5, "x"], [7, None]):
    journalface._ClearTapReports()
    assert gate("eJoinTasks", bad) == 0, bad
    assert codes() == ["UE_00242"], (bad, codes())
assert gate("eJoinTasks", []) == 0 and gate("eJoinTasks", [12345], 250) == 1
journalface._ClearTapReports()
assert gate("eJoinProcesses", [1]) == 0 and gate("eTerminateProcesses", [0]) == 0
assert codes() == ["UE_00240"], codes()
assert gate("eStopQyrFW") is True and gate("eJoinQyrFW") is True
"""

POLICIES = ["eDisableSubSystemMessaging", "eDisableSubSystemMultiProcessing"]
TERMINAL_MODE = ["eEnableTerminalMode"]
CASES = {
    "auto-stop": ([], AUTO_STOP),
    "terminal mode": (TERMINAL_MODE, TERMINAL),
    "ctrl+c in the wait": (TERMINAL_MODE, CTRL_C),
    "auto-stop, the task ends": ([], AUTO_STOP_TASK),
    "ctrl+c in the auto-stop wait": ([], CTRL_C_AUTO_STOP),
    "ctrl+c while the join waits for the end": ([], CTRL_C_GUARD_WAIT),
    "refusals": ([], REFUSALS),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_stop_and_join_through_the_gate(case):
    policies, body = case
    run_body(SETUP + body, POLICIES + policies)
