"""The live view's snapshot during a run, one fresh interpreter per run: every field of tasks
of each kind (message-driven, cyclic, single cycle, synchronous), a task in a long callback
with a full queue, a send that waits for room, the dispatcher's back log, a child process,
refusals of each kind a run meets (those without a line too), messages dropped at an end,
and the failure of a task that raised. The tasks wait on events the script sets, so each
snapshot is taken at a known point; no figure of time is asserted, only that spans are
there and are spans."""

from e2erun import run_body
from viewkit import START

RUN = """
import qyrbelrte.view as view
release, entered = threading.Event(), threading.Event()
tight_release, tight_entered = threading.Event(), threading.Event()
drop_release, drop_entered = threading.Event(), threading.Event()
filled, gate_file = threading.Event(), os.path.join(os.environ["VIEW_TMP"], "child-may-end")

def napper(path):
    # The child process waits for the file the script makes (at most a minute).
    import os, time
    for _ in range(6000):
        if os.path.exists(path):
            return 7
        time.sleep(0.01)
    return -1

def blocking(first, go):
    def on(t, m):
        if m.msgHeader.msgLabel == 1:
            first.set()
            go.wait(60)
        return CONTINUE
    return on

sink = Task("sink", onMessage=blocking(entered, release)); sink.Start()
tight = Task("tight", onMessage=blocking(tight_entered, tight_release)); tight.Start()
def on_drop(t, m):
    drop_entered.set(); drop_release.wait(60); return CONTINUE
dropper = Task("dropper", onMessage=on_drop); dropper.Start()
def tick(t):
    return STOP if release.is_set() else CONTINUE
ticker = Task("ticker", run=tick, periodMS=20); ticker.Start()

answers = {}
def fill(t):
    answers["first"] = t.Send(sink.taskUID, 1)
    entered.wait(60)
    answers["queued"] = [t.Send(sink.taskUID, 2) for _ in range(400)]  # the queue's 200, the back log's 200
    answers["full"] = t.Send(sink.taskUID, 2)
    answers["unknown"] = t.Send(999999, 2)
    answers["dropper"] = [t.Send(dropper.taskUID, 3) for _ in range(6)]
    answers["tight_first"] = t.Send(tight.taskUID, 1)
    tight_entered.wait(60)
    answers["tight"] = [t.Send(tight.taskUID, 2) for _ in range(200)]
    filled.set()
    return STOP
def fill_teardown(t):
    answers["teardown"] = t.Send(sink.taskUID, 2)  # its run phase is over: refused without a line
    return STOP
filler = Task("filler", run=fill, teardown=fill_teardown); filler.Start()

def wait_send(t):
    filled.wait(60)
    answers["waited"] = t.agent._RcSendMsg(tight.taskUID, 4, ANY, None, maxWTime_=60.0)
    return STOP
waiter = Task("waiter", run=wait_send); waiter.Start()

child = request(K.eCreatePA, napper, aliasn_="napper")
assert child._Start(gate_file)

def task_of(snap, name):
    return next(t for t in snap["tasks"] if t["alias"] == name)

until(lambda: filler.Join(0.01) and drop_entered.is_set(), "the sends")
until(lambda: task_of(view.snapshot(), "waiter")["waiting_send"] is not None, "the waiting send")
until(lambda: child._isRunning, "the child")

snaps = {}
def sync_run(t):
    snaps["during"] = view.snapshot()
    return STOP
syncer = Task("syncer", run=sync_run, sync=True)
syncer.Start()

dropper.Stop(); drop_release.set(); dropper.Join(60)
release.set(); tight_release.set()
open(gate_file, "w").close()
waiter.Join(60); ticker.Join(60)
until(lambda: task_of(view.snapshot(), "sink")["counters"]["delivered"] == 401, "the sink's messages")
until(lambda: task_of(view.snapshot(), "tight")["counters"]["delivered"] == 202, "tight's messages")
sink.Stop(); tight.Stop(); sink.Join(60); tight.Join(60)
assert child._Join(60.0)
snaps["after"] = view.snapshot()
request(K.eStopQyrFW)
fw = request(K.eJoinQyrFW)
snaps["stopped"] = view.snapshot()
ids = {n: t.taskUID for n, t in dict(sink=sink, tight=tight, dropper=dropper, ticker=ticker, filler=filler,
                                     waiter=waiter, syncer=syncer).items()}
json.dumps(snaps)  # plain data
report(snaps=snaps, ids=ids, answers={k: (v if isinstance(v, int) else [a != 0 for a in v]) for k, v in answers.items()},
       pid=child._xprocessPID, fw=fw, main_pid=os.getpid())
"""


def by_alias(snap):
    return {t["alias"]: t for t in snap["tasks"]}


def refused(**counts):
    base = dict.fromkeys(("not_taking", "sender", "receiver_unknown", "receiver_ended", "receiver_no_queue", "full",
                          "ids", "payload", "other"), 0)
    base.update(counts)
    return base


def span(v):
    return isinstance(v, float) and v >= 0


def test_a_snapshot_during_a_run_tells_every_task_queue_wait_and_child(framework, tmp_path, monkeypatch):
    monkeypatch.setenv("VIEW_TMP", str(tmp_path))
    run = run_body(RUN, start=START, timeoutS_=240)
    out = run.out
    ids, answers = out["ids"], out["answers"]
    assert answers["first"] and all(answers["queued"]) and all(answers["dropper"]) and all(answers["tight"]), run.Report()
    assert answers["full"] == 0 and answers["unknown"] == 0 and answers["teardown"] == 0 and answers["waited"], \
        run.Report()

    during = out["snaps"]["during"]
    tasks = by_alias(during)
    assert set(tasks) == {"sink", "tight", "dropper", "ticker", "filler", "waiter", "syncer"}
    assert during["aliases"] == {str(i): n for n, i in ids.items()}  # JSON gives the ids as texts
    assert during["framework"]["phase"] == "running" and during["framework"]["available"] is True
    assert during["framework"]["failure_free"] is True and during["failure"] is None
    assert during["framework"]["policy"]["isAutoStopEnabled"] is True
    assert during["pid"] == out["main_pid"] and isinstance(during["mutex_waits"], list)
    assert during["dispatcher"] == {"depth": 200, "capacity": 200, "high": 200}

    sink = tasks["sink"]
    assert sink["id"] == ids["sink"] and sink["name"] == f"AppMsgTask_{ids['sink']}"
    assert sink["kind"] == {"sync": False, "runs": "message-driven", "messages": True, "main": False}
    assert (sink["state"], sink["phase"], sink["callback"], sink["ended"]) == ("Running", "XTaskProcExtMsg", "onMessage",
                                                                             False)
    assert span(sink["callback_for"]) and span(sink["running_for"])
    q = sink["queue"]
    assert (q["depth"], q["high"], q["capacity"], q["batch"]) == (200, 200, 200, 0) and span(q["oldest_age"])
    assert sink["counters"] == {"sent": 0, "delivered": 1, "refused": refused(), "dropped": 0}
    assert sink["error"] is None and sink["waiting_send"] is None

    tight = tasks["tight"]
    assert (tight["queue"]["depth"], tight["queue"]["high"], tight["callback"]) == (200, 200, "onMessage")

    waiter = tasks["waiter"]
    w = waiter["waiting_send"]
    assert (w["to"], w["to_alias"]) == (ids["tight"], "tight") and span(w["waited"]) and span(w["left"])
    assert w["left"] <= 60.0
    assert (waiter["state"], waiter["callback"], waiter["kind"]["runs"]) == ("Running", "run", "single cycle")

    filler = tasks["filler"]
    assert filler["ended"] is True and filler["state"] == "Done" and filler["callback"] is None
    assert filler["name"] is None or filler["name"] == f"AppTask_{ids['filler']}"
    assert filler["counters"] == {"sent": 1 + 400 + 6 + 1 + 200, "delivered": 0, "dropped": 0,
                                  "refused": refused(full=1, receiver_unknown=1, sender=1)}
    assert filler["queue"] is None

    ticker = tasks["ticker"]
    assert ticker["kind"] == {"sync": False, "runs": "cyclic", "messages": False, "main": False}
    assert ticker["state"] == "Running" and ticker["callback"] in (None, "run")

    syncer = tasks["syncer"]
    assert syncer["kind"] == {"sync": True, "runs": "single cycle", "messages": False, "main": False}
    assert (syncer["state"], syncer["callback"]) == ("Running", "run") and span(syncer["callback_for"])

    dropper = tasks["dropper"]
    assert dropper["callback"] == "onMessage" and dropper["counters"]["delivered"] == 1
    # What came before its first callback began it took with the first message; the rest waits.
    assert dropper["queue"]["depth"] + dropper["queue"]["batch"] == 5

    [child] = during["children"]
    assert (child["alias"], child["pid"], child["state"], child["exit_code"]) == ("napper", out["pid"], "running", None)
    assert span(child["age"])

    after = by_alias(out["snaps"]["after"])
    assert after["dropper"]["ended"] and after["dropper"]["counters"]["dropped"] == 5
    assert after["dropper"]["counters"]["delivered"] == 1
    assert after["sink"]["counters"] == {"sent": 0, "delivered": 401, "refused": refused(), "dropped": 0}
    assert after["sink"]["queue"]["depth"] == 0 and after["sink"]["queue"]["high"] == 200
    assert after["sink"]["queue"]["oldest_age"] is None and after["sink"]["ended"] is True
    assert after["tight"]["counters"]["delivered"] == 202
    assert after["waiter"]["counters"]["sent"] == 1 and after["waiter"]["waiting_send"] is None
    assert after["syncer"]["ended"] is True and after["syncer"]["state"] == "Done"
    [child] = out["snaps"]["after"]["children"]
    assert (child["state"], child["exit_code"]) == ("done", 0)
    assert out["snaps"]["after"]["dispatcher"]["depth"] == 0

    stopped = out["snaps"]["stopped"]
    assert out["fw"] is True and stopped["framework"]["phase"] == "stopped"
    assert stopped["framework"]["available"] is False and len(stopped["tasks"]) == 7


FAILED = """
import qyrbelrte.view as view
def fail(t):
    raise ConnectionError("db-3 is down")
answers = []
def late(t):
    until(lambda: not request(K.eIsLcFailureFree), "the failure")
    answers.append(t.Send(peer.taskUID, 1))  # the runtime takes no messages after a failure: no line
    return STOP
peer = Task("peer", onMessage=lambda t, m: CONTINUE); peer.Start()
lately = Task("late", run=late); lately.Start()
worker = Task("worker-2", run=fail); worker.Start()
until(lambda: not request(K.eIsLcFailureFree) and worker.agent._RcIsTerminated() and lately.agent._RcIsTerminated(),
      "the ends")
snap = view.snapshot()
report(snap=snap, ids={"worker": worker.taskUID, "late": lately.taskUID, "peer": peer.taskUID}, answers=answers,
       table=view.table(snap), fw=request(K.eJoinQyrFW))
"""


def test_the_failed_task_is_named_with_its_alias_exception_type_and_traceback(framework):
    run = run_body(FAILED, start=START)
    out = run.out
    snap, ids = out["snap"], out["ids"]
    assert out["fw"] is False and out["answers"] == [0]
    f = snap["failure"]
    assert (f["task"], f["alias"], f["exc_type"], f["message"], f["code"]) == (ids["worker"], "worker-2",
                                                                              "ConnectionError", "db-3 is down",
                                                                              -10018), f
    assert f["traceback"].startswith("Traceback (most recent call last):") and ", in fail" in f["traceback"]
    assert f["traceback"].splitlines()[-1] == "ConnectionError: db-3 is down"
    assert f"LcFailure[{ids['worker']}]" in f["text"]
    assert snap["framework"]["phase"] == "failed" and snap["framework"]["failure_free"] is False
    tasks = by_alias(snap)
    worker = tasks["worker-2"]
    assert worker["ended"] is True and worker["state"] == "Failed"
    assert worker["error"] == {"code": -10018, "text": "db-3 is down", "fatal": True, "exc_type": "ConnectionError",
                               "traceback": f["traceback"]}
    assert tasks["late"]["counters"]["refused"] == refused(not_taking=1) and tasks["late"]["counters"]["sent"] == 0
    assert snap["aliases"] == {str(ids["worker"]): "worker-2", str(ids["late"]): "late", str(ids["peer"]): "peer"}
    assert f'task {ids["worker"]} "worker-2" failed with ConnectionError: db-3 is down' in out["table"]


DROPPED = """
import qyrbelrte.view as view
go, inside = threading.Event(), threading.Event()
def on(t, m):
    inside.set(); go.wait(60); return CONTINUE
rcv = Task("rcv", onMessage=on); rcv.Start()
answers = []
def send(t):
    answers.append(t.Send(rcv.taskUID, 1))
    inside.wait(60)
    answers.extend(t.Send(rcv.taskUID, 2) for _ in range(250))  # the queue's 200, then the back log
    return STOP
snd = Task("snd", run=send); snd.Start(); snd.Join(60)
until(lambda: view.snapshot()["dispatcher"]["depth"] == 50, "the back log")
rcv.Stop(); go.set(); rcv.Join(60)
until(lambda: view.snapshot()["dispatcher"]["depth"] == 0, "the back log's end")
# The dispatcher reports the back log's drops after it has let them go.
dropped = lambda: next(t for t in view.snapshot()["tasks"] if t["alias"] == "rcv")["counters"]["dropped"]
until(lambda: dropped() >= 250, "the drops counted")
snap = view.snapshot()
request(K.eStopQyrFW)
report(answers=answers, tasks={t["alias"]: t["counters"] for t in snap["tasks"]}, fw=request(K.eJoinQyrFW))
"""


def test_messages_dropped_at_a_receivers_end_count_its_queue_and_the_back_log(framework):
    out = run_body(DROPPED, start=START).out
    assert all(out["answers"]) and len(out["answers"]) == 251 and out["fw"] is True
    rcv = out["tasks"]["rcv"]
    # One handed over; the rest dropped at its end: what its queue held and what the back log did.
    assert (rcv["delivered"], rcv["dropped"]) == (1, 250), out
    assert out["tasks"]["snd"]["sent"] == 251
