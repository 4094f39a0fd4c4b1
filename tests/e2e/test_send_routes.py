"""The route a sending thread keeps for its receiver, one fresh interpreter per case: once a
full send to a receiver has kept one, the next send to it goes by the route, and every change
that the route's key counts drops it, so the send after such a change answers what the full
way answers (its answer, its report, which code it calls). Each case sends from a task's own
thread, step by step as the main thread asks, and reads the route counts of the test-only
probe."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "error"]

# A receiver that keeps the labels it gets, and a sender that runs the main thread's steps on
# its own thread (`on_sender(fn)` answers what `fn(task)` answered there).
HARNESS = """
import queue
from _raz.fwssys.fwmt.api import _routeprobe as probe
from _raz.fwssys.fwmt.ruzar import appjob
got = []
def take(t, m):
    got.append(m.msgHeader.msgLabel)
    return CONTINUE
rcv = Task("rcv", onMessage=take); rcv.Start()
steps, results = queue.Queue(), queue.Queue()
def cycle(t):
    while True:
        try:
            fn = steps.get(timeout=0.01)
        except queue.Empty:
            return CONTINUE
        if fn is None:
            return STOP
        try:
            results.put(("ok", fn(t)))
        except BaseException as e:
            results.put(("raised", repr(e)))
snd = Task("snd", run=cycle, periodMS=5); snd.Start()
def on_sender(fn):
    steps.put(fn)
    kind, value = results.get(timeout=60)
    assert kind == "ok", value
    return value
def send(to, label, pl=None):
    return on_sender(lambda t: t.agent._RcSendMsg(to, label, ANY, pl))
def counts():
    return dict(probe.Counts())
def settle(n):
    until(lambda: len(got) >= n, "the messages sent")
def until_a_hit(label):
    # Sends until one goes by the route (a full send keeps it; a send may still find the
    # receiver's queue taken or a state change just counted, and go the full way again).
    for _ in range(50):
        hits = counts()["hits"]
        assert send(rcv.taskUID, label)
        if counts()["hits"] > hits:
            return True
    return False
"""

# What each change does, on the main thread, between a send that went by the route and the
# next one; `target` is the receiver id the next send names (with the same label: a route
# answers one receiver, label and cluster).
CHANGES = {
    "the receiver ended and one of its name started": """
old = rcv.taskUID
rcv.Stop(); rcv.Join(30.0)
rcv = Task("rcv", onMessage=take); rcv.Start()
target = old
""",
    "a class on the way patched": """
calls = []
own = appjob._AppJob.__dict__["_SendXMsg"]
def wrapped(tx_, xmsg_):
    calls.append(1)
    return own.__func__(tx_, xmsg_)
appjob._AppJob._SendXMsg = staticmethod(wrapped)
target = rcv.taskUID
""",
    "a member put on the sender's agent": """
snd.agent.marker = 1
target = rcv.taskUID
""",
    "the module's message manager replaced": """
from _raz.fwssys.fwmsg.apiimpl import letterpostcore as lp
calls = []
own = lp._LetterPostCore
class Post(own):
    @staticmethod
    def _SendXMsg(rcvID_, lblID_=ANY, clrID_=ANY, payload_=None):
        calls.append(1)
        return own._SendXMsg(rcvID_, lblID_, clrID_, payload_)
lp._LetterPostCore = Post
target = rcv.taskUID
""",
}

AFTER = {
    "the receiver ended and one of its name started": "result = dict(answer=answer)",
    "a class on the way patched": "result = dict(answer=bool(answer), calls=len(calls))\nappjob._AppJob._SendXMsg = own",
    "a member put on the sender's agent": "result = dict(answer=bool(answer))\ndel snd.agent.marker",
    "the module's message manager replaced": "result = dict(answer=bool(answer), calls=len(calls))\nlp._LetterPostCore = own",
}

EXPECTED = {
    "the receiver ended and one of its name started": {"answer": 0},
    "a class on the way patched": {"answer": True, "calls": 1},
    "a member put on the sender's agent": {"answer": True},
    "the module's message manager replaced": {"answer": True, "calls": 1},
}


@pytest.mark.parametrize("change", list(CHANGES))
def test_a_change_the_key_counts_drops_the_route(framework, change):
    body = HARNESS + """
first = until_a_hit(2)
""" + CHANGES[change] + """
before = counts()
answer = send(target, 2)
""" + AFTER[change] + """
dropped = counts()["dropped"] - before["dropped"]
hits = counts()["hits"] - before["hits"]
# The full way once more keeps a route again, which a send after it takes.
again = until_a_hit(2)
steps.put(None); snd.Join(30.0)
request(K.eStopQyrFW)
report(first=first, result=result, dropped=dropped, hits=hits, again=again, fw=request(K.eJoinQyrFW))
"""
    run = run_body(body, start=START)
    out = run.out
    assert out["first"] is True, run.Report()
    assert out["result"] == EXPECTED[change], run.Report()
    assert out["dropped"] == 1 and out["hits"] == 0, run.Report()
    assert out["again"] is True, run.Report()
    assert out["fw"] is True, run.Report()


# Runs one after another in one process, the sends from a synchronous task on the main thread
# (so the second run's sender is the first run's thread, its receiver of the same id): a
# route of one run is never taken in the next.
RUNS = """
from _raz.fwssys.fwmt.api import _routeprobe as probe
gate("eRtePolicyConfigure", [P.eDisableSubSystemMultiProcessing])
results = []
for run in range(2):
    started = gate("eStartQyrFW", ["--disable-log-highlighting", "--fw-log-level", "error"])
    got = []
    rx = Task("rx", onMessage=lambda t, m: (got.append(m.msgHeader.msgLabel), CONTINUE)[1])
    rx.Start()
    uid = rx.taskUID
    first, hit = {}, []
    def body(t):
        first.update(probe.Counts())
        ok = bool(t.Send(uid, 1))
        first["after"] = dict(probe.Counts())
        for _ in range(50):
            n = probe.Counts()["hits"]
            ok = bool(t.Send(uid, 1)) and ok
            if probe.Counts()["hits"] > n:
                hit.append(True)
                break
        return STOP if ok else None
    tx = Task("tx", run=body, sync=True)
    tx.Start()
    after = first.pop("after")
    rx.Stop()
    rx.Join(10.0)
    gate("eStopQyrFW")
    results.append([started, gate("eJoinQyrFW"), uid, hit, after["dropped"] - first["dropped"], after["hits"] - first["hits"]])
report(results=results)
"""


def test_a_route_of_one_run_is_not_taken_in_the_next(framework):
    run = run_body(RUNS, start=None, timeoutS_=120)
    (s1, j1, u1, hit1, dropped1, hits1), (s2, j2, u2, hit2, dropped2, hits2) = run.out["results"]
    assert [s1, j1, s2, j2] == [True] * 4 and hit1 == hit2 == [True], run.Report()
    assert (dropped1, hits1) == (0, 0), run.Report()
    # The receiver of the same id on the same thread: the first send of the second run finds
    # the first run's route and drops it.
    assert u2 == u1 and (dropped2, hits2) == (1, 0), run.Report()


def test_no_route_is_read_while_messaging_is_switched_off(framework):
    """Messaging switched off (a policy of the whole process): every send answers 0 before a
    route could be read or kept."""
    run = run_body(HARNESS + """
answers = [send(rcv.taskUID, k) for k in (1, 2, 3)]
steps.put(None); snd.Join(30.0)
request(K.eStopQyrFW)
report(answers=answers, counts=counts(), got=got, fw=request(K.eJoinQyrFW))
""", policies=("eDisableSubSystemMessaging",), start=START)
    out = run.out
    assert out["answers"] == [0, 0, 0] and out["got"] == [], run.Report()
    assert {k: out["counts"][k] for k in ("hits", "kept", "dropped")} == {"hits": 0, "kept": 0, "dropped": 0}, run.Report()
    assert out["fw"] is True, run.Report()


# What the sender does with a payload's dictionaries once the payload went by the route, while
# the receiver is still busy with the message before it: the receiver finds the values the
# payload held when it was sent.
AFTER_SEND = {
    "the dictionary it was made from changed": "made['a'] = -1; made['new'] = 1",
    "its container, held since before the send, changed": "held['a'] = -1; held['new'] = 1",
}


@pytest.mark.parametrize("change", list(AFTER_SEND))
def test_a_payload_sent_by_the_route_keeps_what_it_held_at_the_send(framework, change):
    body = HARNESS + """
busy, changed = threading.Event(), threading.Event()
seen = []
def took(t, m):
    if m.msgHeader.msgLabel == 3:
        busy.set()
        changed.wait(20)
    else:
        pl = m.msgPayload
        seen.append(None if pl is None else pl.payloadContainer)
    return CONTINUE
prx = Task("prx", onMessage=took); prx.Start()
def until_routed(label):
    for _ in range(50):
        hits = counts()["hits"]
        assert send(prx.taskUID, label)
        if counts()["hits"] > hits:
            return True
    return False
routed = until_routed(1)
until(lambda: len(seen) >= 1, "the messages before")
rows = []
for k in range(3):
    changed.clear()
    assert send(prx.taskUID, 3)
    until(busy.is_set, "the receiver busy")
    busy.clear()
    made = {'a': k, 'b': 'x' * k}
    pl = request(K.eCreatePayload, made)
    made['made'] = 1
    held = pl.payloadContainer if "held" in %r else None
    before = counts()["hits"]
    answer = send(prx.taskUID, 2, pl)
    by_route = counts()["hits"] > before
    after = (pl.isValidPayload, pl.payloadContainer is None)
    n = len(seen)
%s
    changed.set()
    until(lambda: len(seen) > n, "the payload's message")
    rows.append(dict(answer=bool(answer), by_route=by_route, after=after, got=seen[-1]))
steps.put(None); snd.Join(30.0)
request(K.eStopQyrFW)
report(routed=routed, rows=rows, fw=request(K.eJoinQyrFW))
""" % (change, "\n".join("    " + line for line in AFTER_SEND[change].split("; ")))
    run = run_body(body, start=START)
    out = run.out
    assert out["routed"] is True, run.Report()
    for k, r in enumerate(out["rows"]):
        assert r["answer"] is True and r["after"] == [False, True], run.Report()
        assert r["got"] == {"a": k, "b": "x" * k}, run.Report()
    # The route takes such a payload (the held container's is copied, the other's taken).
    assert any(r["by_route"] for r in out["rows"]), run.Report()
    assert out["fw"] is True, run.Report()
