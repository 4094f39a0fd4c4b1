"""The lifecycle manager's stop and join through the API gate, each in a fresh interpreter
over a real start: the auto-stop road to the end of the run, terminal mode ended by a stop
from another thread, a Ctrl+C in the terminal-mode wait, and the refusals of the joins of
tasks and child processes and of the termination."""

import pytest
from exitrun import run_scripts

pytestmark = pytest.mark.timeout(120)

PRELUDE = """
import faulthandler, threading, time, _thread
faulthandler.dump_traceback_later(60, exit=True)
from types import SimpleNamespace
import qyrbelrte
from _rfwa.coreenvsetup import _CoreEnvSetup
from qyrbelrte.api import ERtePolicyID as P
from _rfwg import gatecore as gc
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure, _ERunVitality as RV
from _raz.fwssys.fwcore.lc.vitalchief import _LcManager as M
from _raz.fwssys.fwcore.logging import journalface, journalterms as jt, plainjournalface as pjf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault as V
_CoreEnvSetup._ConfigureRtePolicy([P.eDisableSubSystemMessaging, P.eDisableSubSystemMultiProcessing] + {policies})

def gate(key, *args):
    return gc._HMAIF(SimpleNamespace(_hpK=gc._EApiRequestKey[key], _hpA=args, _hpA2={{}}, _hpA3=None))

def codes():
    return [EC(r[2]).name for r in journalface._GetTapReports() if r[2]]

def lines():
    return [t for t, *_ in pjf._TakeLineTap()]

def has(lines_, key, *args):
    text = V.GetText(key).format(*args) if args else V.GetText(key)
    return sum(text in ln for ln in lines_)

def later(secs, fn):
    t = threading.Timer(secs, fn)
    t.start()
    return t

assert gate("eStartQyrFW") is True, codes()
m = M._LcManager__sgltn
xh = m._LcManager__xh
# Key-performance lines show at the trace level only.
jt._LogConfig(bRelMode_=False, bVSEMode_=False, logLevel_=jt._ELogLevel.eTrace, userLogLevel_=jt._ELogLevel.eTrace)
pjf._SetLineTap(True)
journalface._ClearTapReports()
"""

# Auto-stop with no application task: the stop books once, the join waits for nothing and
# ends the run; afterwards the access point refuses a join and no runtime thread is left.
AUTO_STOP = """
assert gate("eStopQyrFW") is True and gate("eStopQyrFW") is True
assert gate("eJoinQyrFW") is True, codes()
out = lines()
assert has(out, K.eLogMsg_LcManager_TID_012) == 1, out
assert has(out, K.eLogMsg_LcManager_TID_043) == 1, out
tail = V.GetText(K.eLogMsg_LcManager_TID_053).split("{}")[1]
assert sum(tail in ln for ln in out) == 1, out
assert has(out, K.eLogMsg_LcManager_TID_056) == 1, out
closing = V.GetText(K.eLogMsg_LcManager_TID_060).split("{1}")[0]
assert [ln for ln in out if closing in ln and V.GetText(K.eLogMsg_LcManager_TID_028) in ln], out
for ph in (RV.eStopPhase, RV.eJoinPhase, RV.eJoinPassed, RV.eStopPassed):
    assert xh.IsLcExecutionStateSet(ph), ph
assert M._LcManager__sgltn is None and gate("eJoinQyrFW") is False
assert [t for t in threading.enumerate() if t is not threading.main_thread()] == []
assert codes() == [], codes()
"""

# Terminal mode: the join waits until another thread stops the framework, then closes with
# the stop as reason; the wait lasts well over 100 ms, so the elapsed time shows as the dot.
TERMINAL = """
later(0.3, lambda: gate("eStopQyrFW"))
assert gate("eJoinQyrFW") is True, codes()
out = lines()
assert has(out, K.eLogMsg_LcManager_TID_054) == 1, out
reason = V.GetText(K.eLogMsg_LcManager_TID_028)
head = V.GetText(K.eLogMsg_LcManager_TID_057).split("{}")[0]
closing = [ln for ln in out if head in ln]
assert len(closing) == 1 and reason in closing[0], out
assert V.GetText(K.eLogMsg_LcManager_TID_009).split("{}")[0] not in closing[0], closing
assert closing[0].rstrip().endswith(V.GetText(K.eLogMsg_LcManager_TID_057).format(reason, ".").rstrip()), closing
assert xh.IsLcExecutionStateSet(RV.eJoinPassed)
"""

# Ctrl+C on the main thread in the terminal-mode wait: booked once, the wait ends without a
# closing report, and the join stops the framework all the same.
CTRL_C = """
before = _CoreCommons._CoreCommons__numKBI
later(0.3, _thread.interrupt_main)
assert gate("eJoinQyrFW") is True, codes()
assert _CoreCommons._CoreCommons__numKBI == before + 1
out = lines()
head = V.GetText(K.eLogMsg_LcManager_TID_057).split("{}")[0]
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

CASES = {
    "auto-stop": ("", AUTO_STOP),
    "terminal mode": ("[P.eEnableTerminalMode]", TERMINAL),
    "ctrl+c in the wait": ("[P.eEnableTerminalMode]", CTRL_C),
    "refusals": ("", REFUSALS),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_stop_and_join_through_the_gate(case):
    policies, body = case
    (code, err), = run_scripts(PRELUDE.replace("{policies}", policies or "[]").replace("{{}}", "{}") + body,
                               timeout=90)
    assert code == 0, err
