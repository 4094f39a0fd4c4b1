"""The live view's surface, in fresh interpreters: importing it starts and loads nothing
beyond itself; its server binds the loopback address by default, answers reads only and
only requests for its own address, and ends with the run or on `stop()`; a signal dumps
the table; the runtime's refusals answer and report as they did without the view; the
failure record is read the same way for every shape it comes in."""

import pytest

from e2erun import run_body, run_code
from viewkit import START


def test_importing_the_view_starts_nothing_and_loads_no_server():
    run = run_code("""
        import sys, threading
        import qyrbelrte
        before, threads = set(sys.modules), threading.active_count()
        import qyrbelrte.view
        loaded = sorted(set(sys.modules) - before)
        threads = threading.active_count() - threads
        import json
        print("OUT " + json.dumps({"loaded": loaded, "threads": threads}))
    """)
    assert run.rc == 0, run.Report()
    loaded = set(run.out["loaded"])
    assert "qyrbelrte.view" in loaded and run.out["threads"] == 0, run.Report()
    # No server, no serialiser, no part of the runtime: those come with the first request.
    assert not loaded & {"http.server", "socketserver", "socket", "json", "ipaddress", "threading"}, loaded
    assert not {m for m in loaded if m.startswith("qyrbelrte.") and m != "qyrbelrte.view"}, loaded


SERVER = """
import http.client, socket, urllib.error, urllib.request
import qyrbelrte.view as view

def ask(server, method, path, host=None):
    c = http.client.HTTPConnection(server.host, server.port, timeout=30)
    c.putrequest(method, path, skip_host=host is not None)
    if host is not None:
        c.putheader("Host", host)
    c.endheaders()
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, r.getheader("Content-Type"), len(body)

s = view.serve()
out = {"host": s.host, "url": s.url, "listening": s._httpd.socket.getsockname()[0]}
for key, (method, path, host) in {
        "page": ("GET", "/", None), "json": ("GET", "/snapshot.json", None), "metrics": ("GET", "/metrics", None),
        "head": ("HEAD", "/snapshot.json", None), "post": ("POST", "/snapshot.json", None),
        "delete": ("DELETE", "/", None), "missing": ("GET", "/etc/passwd", None),
        "other_site": ("GET", "/snapshot.json", "attacker.example:%d" % s.port),
        "localhost": ("GET", "/snapshot.json", "localhost:%d" % s.port)}.items():
    out[key] = ask(s, method, path, host)[:2] if key != "head" else ask(s, method, path, host)
bad = []
for args in ((-1,), (70000,), ("80",), (True,), (0, "")):
    try:
        view.serve(*args)
    except ValueError:
        bad.append(True)
out["bad"] = bad
out["stopped"] = s.stop() and not s.running
try:
    urllib.request.urlopen(s.url, timeout=10)
    out["after_stop"] = "answered"
except urllib.error.URLError:
    out["after_stop"] = "refused"
again = view.serve()
request(K.eStopQyrFW)
out["fw"] = request(K.eJoinQyrFW)
out["ended_with_run"] = again._stopped.wait(30) and not again.running
report(**out)
"""


def test_the_server_answers_reads_for_its_own_address_and_ends_with_the_run(framework):
    out = run_body(SERVER, start=START).out
    assert out["host"] == "127.0.0.1" and out["listening"] == "127.0.0.1" and out["url"].startswith("http://127.0.0.1:")
    assert out["page"] == [200, "text/html; charset=utf-8"] and out["json"] == [200, "application/json"]
    assert out["metrics"][0] == 200 and out["metrics"][1].startswith("text/plain; version=0.0.4")
    assert out["head"][0] == 200 and out["head"][2] == 0
    assert out["post"][0] == 501 and out["delete"][0] == 501 and out["missing"][0] == 404
    assert out["other_site"][0] == 403 and out["localhost"][0] == 200
    assert out["bad"] == [True] * 5
    assert out["stopped"] is True and out["after_stop"] == "refused"
    assert out["fw"] is True and out["ended_with_run"] is True


SIGNAL = """
import io
import qyrbelrte.view as view
buf = io.StringIO()
go = threading.Event()
napper = Task("napper", run=lambda t: go.wait(60) and STOP); napper.Start()
previous = view.install_signal(signal.SIGUSR1, file=buf)
os.kill(os.getpid(), signal.SIGUSR1)
until(lambda: "napper" in buf.getvalue(), "the dump")
go.set(); napper.Join(60)
listed = {n: [t["alias"] for t in view.snapshot(ended=n)["tasks"]] for n in (0, 1, None)}
refused = []
for bad in (-1, 1.5, True, "2"):
    try:
        view.snapshot(ended=bad)
    except ValueError:
        refused.append(True)
report(dump=buf.getvalue(), previous=previous == signal.SIG_DFL, listed=list(listed.values()), refused=refused,
       aliases=list(view.snapshot(ended=0)["aliases"].values()), fw=request(K.eJoinQyrFW))
"""


def test_a_signal_dumps_the_table_and_ended_tasks_are_listed_as_asked(framework):
    out = run_body(SIGNAL, start=START).out
    assert out["previous"] is True and out["fw"] is True
    # Ended tasks are listed as many as asked; their aliases stay in the map.
    assert out["listed"] == [[], ["napper"], ["napper"]] and out["refused"] == [True] * 4
    assert out["aliases"] == ["napper"]
    lines = out["dump"].splitlines()
    assert lines[0].startswith("qyrbelrte view of process ") and "framework running" in lines[0]
    assert lines[1] == "tasks:" and lines[2].split()[:4] == ["id", "alias", "kind", "state"]
    row = lines[3].split()
    assert row[1:5] == ["napper", "single", "cycle", "Running"] and row[5] == "run", lines


# The runtime's refusals, each as the Parts give it: the answer and the codes of what it logged.
REFUSALS = """
import qyrbelrte
if VIEW:
    import qyrbelrte.view as view
    server = view.serve()
    view.snapshot()
answers = {}
def sender(t):
    answers["unknown"] = t.Send(999999, 1)
    answers["bad_label"] = t.Send(rcv.taskUID, -3)
    answers["self"] = t.Send(t.taskUID, 1)
    answers["payload"] = t.Send(rcv.taskUID, 1, payload(x=threading.Lock()))
    return STOP
def teardown(t):
    answers["teardown"] = t.Send(rcv.taskUID, 1)
    return STOP
rcv = Task("rcv", onMessage=lambda t, m: CONTINUE); rcv.Start()
s = Task("sender", run=sender, teardown=teardown); s.Start(); s.Join(60)
answers["main_thread"] = request(K.eSendMessage, rcv.taskUID, 1)
answers["second_start"] = request(K.eStartQyrFW)
answers["join_unknown"] = request(K.eJoinTasks, [424242], 100)
rcv.Stop(); rcv.Join(60)
answers["codes"] = codes()
answers["fw"] = request(K.eJoinQyrFW)
answers["after_run"] = request(K.eSendMessage, 1, 1)
report(**answers)
"""


def test_the_runtimes_refusals_refuse_as_before_with_the_view_served(framework):
    without = run_body("VIEW = False\n" + REFUSALS, start=START).out
    served = run_body("VIEW = True\n" + REFUSALS, start=START).out
    assert served == without
    assert served["unknown"] == 0 and served["bad_label"] == 0 and served["payload"] == 0 and served["self"] == 0
    assert served["teardown"] == 0 and served["main_thread"] == 0 and served["second_start"] is False
    assert {"UE_00203", "UE_00208", "UE_00200", "UE_00192", "UE_00001"} <= set(served["codes"]) and served["fw"] is True


# Each read of the view between two sends of one sender to one receiver, from the sender's
# own thread (a synchronous task on the main thread), once the view is served (which loads
# what its reads import): the route the first send kept still holds for the next (none
# dropped). Last a change that the route's key counts (a member put on the sender's agent):
# the same probe sees that drop.
ROUTES = """
import io, urllib.request
import qyrbelrte.view as view
from _raz.fwssys.fwmt.api import _routeprobe as probe
rx = Task("rx", onMessage=lambda t, m: CONTINUE); rx.Start()
server = view.serve()
def fetch(path):
    with urllib.request.urlopen(server.url + path, timeout=30) as r:
        r.read()
        return r.status
READS = {
    "snapshot": lambda t: view.snapshot(),
    "table": lambda t: view.dump(io.StringIO()),
    "metrics": lambda t: view.metrics(),
    "page fetched": lambda t: fetch(""),
    "snapshot fetched": lambda t: fetch("snapshot.json"),
    "metrics fetched": lambda t: fetch("metrics"),
    "a member put on the sender's agent": lambda t: setattr(t.agent, "marker", 1),
}
out = {}
def body(t):
    uid = rx.taskUID
    def until_a_hit():
        for _ in range(50):
            n = probe.Counts()["hits"]
            assert t.Send(uid, 1)
            if probe.Counts()["hits"] > n:
                return True
        return False
    # The run's own first messages may load a module (a module loaded drops the routes once):
    # settled first, until a pause between two sends drops none.
    for _ in range(20):
        until_a_hit()
        dropped = probe.Counts()["dropped"]
        time.sleep(0.1)
        t.Send(uid, 1)
        if probe.Counts()["dropped"] == dropped:
            break
    for name, read in READS.items():
        hit = until_a_hit()
        before = dict(probe.Counts())
        read(t)
        sent = bool(t.Send(uid, 1))
        out[name] = [hit, sent, probe.Counts()["dropped"] - before["dropped"]]
    return STOP
tx = Task("tx", run=body, sync=True); tx.Start()
server.stop()
rx.Stop(); rx.Join(30)
request(K.eStopQyrFW)
report(out=out, fw=request(K.eJoinQyrFW))
"""


def test_reading_the_view_leaves_the_kept_routes_in_place(framework):
    run = run_body(ROUTES, start=START)
    out = run.out["out"]
    # [a send went by the route before the read, the send after it was taken, routes dropped]
    assert out == {"snapshot": [True, True, 0], "table": [True, True, 0], "metrics": [True, True, 0],
                   "page fetched": [True, True, 0], "snapshot fetched": [True, True, 0],
                   "metrics fetched": [True, True, 0], "a member put on the sender's agent": [True, True, 1]}, run.Report()
    assert run.out["fw"] is True, run.Report()


RECORD = ("Vitality: LcStopped, XTaskFailed rootCause=-10018\n"
          "\tLcFailure[501003] of XTask, error code -10018, reported by AppTask_501003(501003): ... Unhandled exception\n"
          "Call stack:\n  File \"x.py\", line 1, in f\n")
RAISED = ("Raised by:\n\t[1]{cls}: {text}\n\tTraceback (most recent call last):\n\t  File \"app.py\", line 9, in run\n"
          "\t    connect()\n\t{qual}: {text}\n")


class Record:
    def __init__(self, text, code=-10018, message="Unhandled exception ConnectionError, unique id 1: down"):
        self.text, self.errorCode, self.errorMessage = text, code, message

    def __str__(self):
        return self.text


@pytest.mark.parametrize("text, task, exc_type, message, tb_last", [
    (RECORD + RAISED.format(cls="ConnectionError", text="db-3 is down", qual="ConnectionError"), 501003,
     "ConnectionError", "db-3 is down", "ConnectionError: db-3 is down"),
    (RECORD + RAISED.format(cls="Oops", text="", qual="app.errors.Oops"), 501003, "Oops", "", "app.errors.Oops: "),
    (RECORD + RAISED.format(cls="Oops", text="a: b: c", qual="Oops"), 501003, "Oops", "a: b: c", "Oops: a: b: c"),
    (RECORD, 501003, None, "Unhandled exception ConnectionError, unique id 1: down", None),
    ("Vitality: LcStopped\n\tsomething failed without a task", None, None,
     "Unhandled exception ConnectionError, unique id 1: down", None),
])
def test_the_failure_record_is_read_in_each_shape(text, task, exc_type, message, tb_last):
    from qyrbelrte import _failrecord
    f = _failrecord.read(Record(text))
    assert (f.task, f.exc_type, f.message, f.code, f.text) == (task, exc_type, message, -10018, text)
    assert (f.traceback.splitlines()[-1] if f.traceback else None) == tb_last
    if tb_last:
        assert f.traceback.startswith("Traceback (most recent call last):\n  File \"app.py\", line 9, in run")


def test_a_record_without_its_fields_gives_what_it_has():
    from qyrbelrte import _failrecord
    assert _failrecord.read("no record at all") == _failrecord.Failure(None, None, "", "", None, "no record at all")
