"""The framework's services idle in one wait each: the start and end of application tasks
they have nothing to do with leave them quiet; a service's own stop request ends its wait."""

import pytest

from e2erun import run_body

BODY = """
import tempfile
from _raz.fwssys.fwcore.ipc.fws.coreforkroster import _CoreForkRoster
from _raz.fwssys.fwcore.ipc.fws.corejournalrelay import _CoreJournalRelay
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
# The log relay runs with a file sink.
gate('eRtePolicyConfigure', [P.eEnableLogRDFileSink, P.eDisableLogRDConsoleSink],
     fwrdFileSinkPath_=os.path.join(tempfile.mkdtemp(prefix='qyr-wakes-'), 'run.log'))
assert gate('eStartQyrFW', ['--fw-log-level', 'error']) is True, codes()
svcs = {'relay': _CoreJournalRelay, 'dispatcher': _CoreRelay, 'procs': _CoreForkRoster}
svcs = {k: c._GetInstance() for k, c in svcs.items()}
cycles = lambda: {k: s._dTask._xrNum for k, s in svcs.items()}
until(lambda: all(n >= 1 for n in cycles().values()), "the services' first cycles")
seen = cycles()
for i in range(TASKS):
    t = Task('once', run=lambda t: STOP)
    assert t.agent._RcStart() and t.agent._RcJoin(30)
after = cycles()
# A service's own stop request ends its wait: its thread ends.
svc = svcs[STOPPED]
host = svc._dTask.dHThrd
svc.Stop()
host.join(30)
report(seen=seen, after=after, ended=not host.is_alive())
sys.stdout.flush()
os._exit(0)
"""

TASKS = 40  # each starts and ends: at least three state changes


@pytest.mark.parametrize("stopped", ["relay", "dispatcher", "procs"])
def test_idle_services_sleep_through_other_tasks_and_wake_for_their_stop(framework, stopped):
    run = run_body(f"TASKS = {TASKS}\nSTOPPED = {stopped!r}\n" + BODY, start=None)
    seen, after = run.out["seen"], run.out["after"]
    # Woken by every task's change, each would have cycled more than once per task; left
    # alone, only its own bound of about a second ends a pause.
    assert all(after[k] - seen[k] < TASKS // 2 for k in seen), run.Report()
    assert run.out["ended"], run.Report()
