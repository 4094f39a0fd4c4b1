"""Framework runs one after another in one process (multiprocessing disabled): what one run
kept (its dispatcher, its log service, the answers a send keeps) never reaches the next, so
each run delivers its messages, joins true and accepts a viewer on the TCP log sink."""

import pytest
from e2erun import run_body

RUNS = """
import socket
from gatefront import free_port
port = free_port()
gate("eRtePolicyConfigure", [P.eDisableSubSystemMultiProcessing, P.eEnableLogRDTcpSink],
     fwrdTcpSinkIpAddr_="127.0.0.1", fwrdTcpSinkPort_=port)
results = []
for sends in {plan!r}:
    started = gate("eStartQyrFW", ["--disable-log-highlighting", "--fw-log-level", "error"])
    viewer, end = None, time.monotonic() + 10
    while viewer is None and time.monotonic() < end:
        try:
            viewer = socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            time.sleep(0.05)
    got, ids = [], []
    rx = Task("rx", onMessage=lambda t, m: (got.append(1), CONTINUE)[1])
    rx.Start()
    uid = rx.taskUID
    tx = Task("tx", run=lambda t: (ids.extend(t.Send(uid, 5, payload(n=k)) for k in range(sends)), STOP)[1],
              periodMS=10)
    tx.Start()
    tx.Join(10.0)
    until(lambda: len(got) == sends, "the messages are delivered", 10)
    rx.Stop()
    rx.Join(10.0)
    gate("eStopQyrFW")
    results.append([started, gate("eJoinQyrFW"), sum(1 for i in ids if i), len(got), viewer is not None])
    if viewer is not None:
        viewer.close()
report(results=results, codes=codes())
"""


@pytest.mark.parametrize("plan", [(5, 5, 5), (0, 5, 5)], ids=["every run sends", "the first run sends nothing"])
def test_each_run_after_a_run_sends_and_listens(framework, plan):
    run = run_body(RUNS.format(plan=list(plan)), start=None, timeoutS_=120)
    assert run.out["results"] == [[True, True, n, n, True] for n in plan], run.Report()
    assert run.out["codes"] == [] and "-6063" not in run.stdout, run.Report()
