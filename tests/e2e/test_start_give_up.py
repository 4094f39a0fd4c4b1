"""The framework's start and its guard thread, in a fresh interpreter: a start whose guard
set-up stalls gives up after its budget and answers then, not when the set-up ends; the
guard thread undoes what is left once it is free, and a later start runs. And the start
and the stop import nothing on the framework's threads: all of it is loaded on the
caller's thread before the guard starts (an import there would hold the set-up on a slow
disk or on the host's import lock)."""

import pytest

from e2erun import run_body

pytestmark = pytest.mark.timeout(240)

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]

# The guard thread is held at its first line until the start has answered, at most HELD s:
# a start that waited for the set-up would answer only after that (its join budget alone
# is eight of the 5 s budgets), so `held` says whether it answered in its bound.
STALLED_SETUP = f"""
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl as LM
LM._GetPerShutdownPhaseTotalWaitTimespanMS = staticmethod(lambda: 5000)
HELD = 30.0
release, stalled = threading.Event(), []
def tracer(frame, event, arg):
    if not stalled and threading.current_thread().name == "VitalSentry":
        stalled.append("held")
        if not release.wait(HELD):
            stalled.append("let go by its bound")
    return None
threading.settrace(tracer)
answer = gate("eStartQyrFW", {START!r})
threading.settrace(None)
held = list(stalled)
release.set()
for t in threading.enumerate():
    if t.name == "VitalSentry":
        t.join(60)
out = dict(answer=answer, held=held, free=request(K.eIsLcFailureFree), available=request(K.eIsFwAvailable),
           left=[t.name for t in others()])
out.update(again=gate("eStartQyrFW", {START!r}), stopped=request(K.eStopQyrFW), joined=request(K.eJoinQyrFW))
report(**out)
"""


def test_a_start_whose_guard_set_up_stalls_answers_after_its_give_up(framework):
    run = run_body(STALLED_SETUP, start=None, timeoutS_=200)
    out = run.out
    # Answered while the guard thread was still held.
    assert out["held"] == ["held"] and out["answer"] is False, run.Report()
    assert [ln for ln in run.lines if "did not end its set-up within 5000 ms; the start is given up" in ln], run.Report()
    # Once free, the guard thread has undone the start: nothing of it runs or stays published.
    assert out["left"] == [] and out["available"] is False, run.Report()
    assert out["free"] is False, run.Report()
    assert (out["again"], out["stopped"], out["joined"]) == (True, True, True), run.Report()


# First imports on any thread but the main one, from the start request to the end of the
# framework's join.
LATE_IMPORTS = f"""
MAIN = threading.get_ident()
late = []
class Spy:
    def find_spec(self, name, path=None, target=None):
        if threading.get_ident() != MAIN:
            late.append((threading.current_thread().name, name))
        return None
POLICY
sys.meta_path.insert(0, Spy())
out = dict(started=gate("eStartQyrFW", {START!r}))
out["start"], late[:] = list(late), []
out.update(stopped=request(K.eStopQyrFW), joined=request(K.eJoinQyrFW), stop=list(late))
report(**out)
"""

POLICIES = {
    "default": "",
    "file and TCP sinks": "gate('eRtePolicyConfigure', [P.eEnableLogRDFileSink, P.eEnableLogRDTcpSink], "
                          "fwrdFileSinkPath_=os.path.join(os.environ['SINK_TMP'], 'run.log'), "
                          "fwrdTcpSinkIpAddr_='127.0.0.1', fwrdTcpSinkPort_=__import__('gatefront').free_port())",
    "messaging and child processes off": "gate('eRtePolicyConfigure', [P.eDisableSubSystemMessaging, "
                                         "P.eDisableSubSystemMultiProcessing])",
}


@pytest.mark.parametrize("policy", POLICIES.values(), ids=POLICIES.keys())
def test_the_start_and_the_stop_import_nothing_on_the_frameworks_threads(framework, policy, tmp_path, monkeypatch):
    monkeypatch.setenv("SINK_TMP", str(tmp_path))
    run = run_body(LATE_IMPORTS.replace("POLICY", policy), start=None)
    out = run.out
    assert (out["started"], out["stopped"], out["joined"]) == (True, True, True), run.Report()
    assert out["start"] == [] and out["stop"] == [], run.Report()
