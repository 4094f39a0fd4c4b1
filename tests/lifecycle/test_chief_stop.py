"""The lifecycle manager's stop and join through the API gate, each in a fresh interpreter
over a real start: the auto-stop road to the end of the run, terminal mode ended by a stop
from another thread, a Ctrl+C in the terminal-mode wait, and the refusals of the joins of
tasks and child processes and of the termination."""

import pytest
from e2erun import run_body

pytestmark = pytest.mark.timeout(120)

# After the start: the manager, its run state, key-performance lines (shown at the trace
# level only); `in_the_wait(then)` runs `then` on another thread once the join waits in
# terminal mode (its opening line is out) and answers the lines it took meanwhile.
SETUP = """
import _thread
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure, _ERunVitality as RV
from _raz.fwssys.fwcore.logging import journalterms as jt
m = M._LcManager__sgltn
xh = m._LcManager__xh
jt._LogConfig(bRelMode_=False, bVSEMode_=False, logLevel_=jt._ELogLevel.eTrace, userLogLevel_=jt._ELogLevel.eTrace)
lines(); journalface._ClearTapReports()

def in_the_wait(then):
    taken = []
    def watch():
        until(lambda: taken.extend(lines()) or has(taken, T.eLogMsg_LcManager_TID_054), "the terminal-mode wait")
        then()
    threading.Thread(target=watch, daemon=True).start()
    return taken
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
    "refusals": ([], REFUSALS),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_stop_and_join_through_the_gate(case):
    policies, body = case
    run_body(SETUP + body, POLICIES + policies)
