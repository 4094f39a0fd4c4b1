"""The fan-out a broadcasting thread keeps: once a full broadcast has kept one, the next
broadcast with the same label and cluster pushes into the same receivers, in the same order,
as the full way does; a change the key counts drops it, so the broadcast after the change
reaches what the full way reaches. One fresh interpreter per case; the broadcasts are made on
a task's own thread, step by step as the main thread asks, and the counts are the test-only
probe's."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "error"]

# Three receivers that note (name, label, message id) of what they get, and a sender that runs
# the main thread's steps on its own thread.
HARNESS = """
import queue, threading
from _raz.fwssys.fwmt.api import _routeprobe as probe
got, lock = [], threading.Lock()
def taker(name):
    def take(t, m):
        with lock:
            got.append((name, m.msgHeader.msgLabel, m.msgUniqueID))
        return CONTINUE
    return take
rcvs = {}
def start(name):
    rcvs[name] = Task(name, onMessage=taker(name)); rcvs[name].Start()
for name in ("a", "b", "c"):
    start(name)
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
def cast(label, cluster=ANY):
    return on_sender(lambda t: t.agent._RcBroadcastMsg(label, cluster))
def counts():
    return dict(probe.Counts())
def delivered(mid):
    # Who got the message `mid` (waits for the receivers named `names`).
    with lock:
        return sorted(n for n, _, i in got if i == mid)
def settle(mid, names):
    until(lambda: delivered(mid) == sorted(names), "the broadcast delivered")
    return delivered(mid)
def until_a_hit(label, names, cluster=ANY):
    # Broadcasts until one goes by the fan-out (a full one keeps it; one may still meet a
    # state change just counted and go the full way again).
    for _ in range(50):
        hits = counts()["fanHits"]
        mid = cast(label, cluster)
        assert mid
        settle(mid, names)
        if counts()["fanHits"] > hits:
            return True
    return False
"""

TAIL = """
steps.put(None); snd.Join(30.0)
for r in rcvs.values():
    r.Stop(); r.Join(30.0)
request(K.eStopQyrFW)
"""


def test_a_kept_fan_out_reaches_the_receivers_the_full_way_reaches(framework):
    """Each label keeps a fan-out of its own; every broadcast by one reaches each receiver
    once, the same receivers as the full broadcast, and a receiver's messages keep the
    order they were broadcast in. A broadcast given a cluster as well keeps none."""
    run = run_body(HARNESS + """
first = cast(1)
until(lambda: len(delivered(first)) >= 3, "the first broadcast delivered")
names = delivered(first)
hit1 = until_a_hit(1, names)
hit2 = until_a_hit(2, names)
before = counts()
mids = [cast(k) for k in (1, 2, 1, 2)]
each = [settle(m, names) for m in mids]
after = counts()
with lock:
    per = {n: [i for m, _, i in got if m == n and i in mids] for n in names}
# A cluster given with the label: the full way each time, to the same receivers.
clustered = [cast(1, 7) for _ in range(3)]
each_clustered = [settle(m, names) for m in clustered]
last = counts()
""" + TAIL + """
report(names=names, hits=[hit1, hit2], each=each, per=per, mids=mids,
       fan=after["fanHits"] - before["fanHits"], dropped=after["fanDropped"] - before["fanDropped"],
       each_clustered=each_clustered,
       clustered_fan={k: last[k] - after[k] for k in ("fanHits", "fanKept", "fanDropped")},
       fw=request(K.eJoinQyrFW))
""", start=START)
    out = run.out
    assert {"a", "b", "c"} <= set(out["names"]), run.Report()
    assert out["hits"] == [True, True], run.Report()
    assert out["each"] == [out["names"]] * 4, run.Report()
    assert all(ids == out["mids"] for ids in out["per"].values()), run.Report()
    assert out["fan"] == 4 and out["dropped"] == 0, run.Report()
    assert out["each_clustered"] == [out["names"]] * 3, run.Report()
    assert out["clustered_fan"] == {"fanHits": 0, "fanKept": 0, "fanDropped": 0}, run.Report()
    assert out["fw"] is True, run.Report()


# What each change does, on the main thread, between a broadcast that went by the fan-out and
# the next one; `expect` names who the next one reaches.
CHANGES = {
    "a receiver ended and one of its name started": """
rcvs["b"].Stop(); rcvs["b"].Join(30.0)
start("b")
expect = names
""",
    "a receiver ended": """
rcvs["c"].Stop(); rcvs["c"].Join(30.0)
del rcvs["c"]
expect = [n for n in names if n != "c"]
""",
    "the receivers' push patched on their class": """
calls = []
from _raz.fwssys.fwmt.ruzar.appjobpacer import _AppJobPacer
own = _AppJobPacer._PushMessage
_AppJobPacer._PushMessage = lambda self, *a, **k: (calls.append(1), own(self, *a, **k))[1]
expect = names
""",
    "a member put on the sender's agent": """
snd.agent.marker = 1
expect = names
""",
    "the module's message manager replaced": """
from _raz.fwssys.fwmsg.apiimpl import letterpostcore as lp
calls = []
own = lp._LetterPostCore
class Post(own):
    @staticmethod
    def _BroadcastXMsg(lblID_, clrID_=ANY, payload_=None):
        calls.append(1)
        return own._BroadcastXMsg(lblID_, clrID_, payload_)
lp._LetterPostCore = Post
expect = names
""",
}

AFTER = {
    "a receiver ended and one of its name started": "result = dict(calls=0)",
    "a receiver ended": "result = dict(calls=0)",
    "the receivers' push patched on their class": "result = dict(calls=len(calls) > 0)\n_AppJobPacer._PushMessage = own",
    "a member put on the sender's agent": "result = dict(calls=0)\ndel snd.agent.marker",
    "the module's message manager replaced": "result = dict(calls=len(calls))\nlp._LetterPostCore = own",
}

EXPECTED = {
    "a receiver ended and one of its name started": {"calls": 0},
    "a receiver ended": {"calls": 0},
    "the receivers' push patched on their class": {"calls": True},
    "a member put on the sender's agent": {"calls": 0},
    "the module's message manager replaced": {"calls": 1},
}


@pytest.mark.parametrize("change", list(CHANGES))
def test_a_change_the_key_counts_drops_the_fan_out(framework, change):
    body = HARNESS + """
first = cast(3)
until(lambda: len(delivered(first)) >= 3, "the first broadcast delivered")
names = delivered(first)
hit = until_a_hit(3, names)
""" + CHANGES[change] + """
before = counts()
mid = cast(3)
reached = settle(mid, expect) if mid else []
""" + AFTER[change] + """
dropped = counts()["fanDropped"] - before["fanDropped"]
hits = counts()["fanHits"] - before["fanHits"]
again = until_a_hit(3, expect)
""" + TAIL + """
report(hit=hit, mid=bool(mid), reached=reached, expect=sorted(expect), result=result, dropped=dropped, hits=hits,
       again=again, fw=request(K.eJoinQyrFW))
"""
    run = run_body(body, start=START)
    out = run.out
    assert out["hit"] is True, run.Report()
    assert out["mid"] is True and out["reached"] == out["expect"], run.Report()
    assert out["result"] == EXPECTED[change], run.Report()
    assert out["dropped"] == 1 and out["hits"] == 0, run.Report()
    assert out["again"] is True, run.Report()
    assert out["fw"] is True, run.Report()


def test_no_fan_out_is_read_or_kept_while_messaging_is_switched_off(framework):
    run = run_body(HARNESS + """
answers = [cast(k) for k in (1, 1, 2)]
""" + TAIL + """
report(answers=answers, counts=counts(), got=len(got), fw=request(K.eJoinQyrFW))
""", policies=("eDisableSubSystemMessaging",), start=START)
    out = run.out
    assert out["answers"] == [0, 0, 0] and out["got"] == 0, run.Report()
    assert {k: out["counts"][k] for k in ("fanHits", "fanKept", "fanDropped")} == \
        {"fanHits": 0, "fanKept": 0, "fanDropped": 0}, run.Report()
    assert out["fw"] is True, run.Report()
