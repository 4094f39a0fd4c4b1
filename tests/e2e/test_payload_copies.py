"""What a receiver finds in a payload: the values the payload held when it was sent, as a
pickle round trip of them gives them (the same structure, the same sharing), in objects of
its own. The sender changes what it sent right after each send; each receiver of a broadcast
changes its copy. One fresh interpreter per group; each script prints one JSON line."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]

# The payloads' containers (an expression each), every kind a payload's values come in.
KINDS = {
    "two ints": "{'a': 1, 'b': 2}",
    "plain values": "{'n': None, 't': True, 'i': 2 ** 70, 'f': -0.5, 's': 'x' * 50, 'b': b'y' * 10_000}",
    "tuples and frozensets": "{'t': (1, ('a', b'b'), None, 2.5), 'f': frozenset({1, 'x'}), (1, 'k'): 'tuple key'}",
    "nested dicts and lists": "{'d': {'k': [1, 2, {'z': 'q'}]}, 'l': [[1], [2, [3, ()]]], 'e': {}}",
    "a list held twice": "(lambda l: {'x': l, 'y': [l]})([1, 2])",
    "a list holding itself": "(lambda l: (l.append(l), {'x': l})[1])([1])",
    "a dict held by two keys": "(lambda d: {'x': d, 'y': d})({'k': 1})",
    "an instance of the application's class": "{'c': Point(1, [2])}",
    "a set and a bytearray": "{'s': {1, 2}, 'ba': bytearray(b'ab')}",
    "an enumeration member and a dict subclass": "{'e': X.CONTINUE, 'o': collections.OrderedDict(a=[1])}",
    "a tuple holding a list": "{'t': ([1],), 'f': 1.5}",
    "deep nesting": "{'deep': functools.reduce(lambda a, _: [a], range(80), [1])}",
}

# What does not pickle: the send refuses it.
UNPICKLABLE = {
    "a lambda": "{'f': lambda: 0}",
    "a lock beside plain values": "{'a': 1, 'lock': threading.Lock()}",
    "a lock in a list": "{'l': [1, threading.Lock()]}",
}

PRELUDE = """
    import collections, functools, pickle
    class Point:
        def __init__(self, x, y):
            self.x, self.y = x, y
    def mutables(v, seen=None):
        # Every mutable object reachable from v (its id), once.
        seen = {} if seen is None else seen
        if id(v) in seen or isinstance(v, (int, float, str, bytes, type(None))):
            return seen
        if isinstance(v, (dict, list, set, bytearray)) or hasattr(v, '__dict__'):
            seen[id(v)] = v
        items = list(v.items()) if isinstance(v, dict) else list(v) if isinstance(v, (list, tuple, set, frozenset)) else \\
            list(vars(v).items()) if hasattr(v, '__dict__') and not isinstance(v, type) else []
        for i in items:
            mutables(i, seen)
        return seen
    def change(v):
        # Changes every mutable object reachable from v in place.
        for o in list(mutables(v).values()):
            if isinstance(o, dict):
                o['changed'] = 1
            elif isinstance(o, list):
                o.append('changed')
            elif isinstance(o, set):
                o.add('changed')
            elif isinstance(o, bytearray):
                o.extend(b'!')
            else:
                o.changed = 1
"""


@pytest.mark.parametrize("group", ["plain", "unpicklable"])
def test_a_payload_arrives_as_a_pickle_round_trip_of_what_was_sent(framework, group):
    kinds = KINDS if group == "plain" else UNPICKLABLE
    run = run_body(PRELUDE + f"""
    kinds = {kinds!r}
    got, changed = {{}}, threading.Event()
    def on(t, m):
        changed.wait(20)
        p = m.msgPayload
        c = p.payloadContainer
        got[m.msgHeader.msgLabel] = (pickle.dumps(c), set(mutables(c)), p.isValidPayload, p.isMarshalingRequired)
        return CONTINUE
    rcv = Task("rcv", onMessage=on); rcv.Start()
    out, alive = {{}}, []
    def send(t):
        for i, (name, expr) in enumerate(kinds.items(), 1):
            v = eval(expr)
            want = pickle.dumps(pickle.loads(pickle.dumps(v))) if {group!r} == "plain" else None
            p = request(K.eCreatePayload, v)
            held = [v, p.payloadContainer, *mutables(p.payloadContainer).values()]  # alive: their ids stay theirs
            alive.append(held)
            sent = [id(x) for x in held]
            changed.clear()
            mid = t.Send(rcv.taskUID, i, p)
            # The payload is used up by its send, accepted or refused.
            after = (p.isValidPayload, p.payloadContainer is None)
            change(v)
            changed.set()
            if mid:
                until(lambda: i in got, name)
                dump, ids, valid, marshal = got[i]
                out[name] = dict(sent=True, equal=dump == want, own=not (ids & set(sent)), valid=valid,
                                 marshal=marshal, after=after)
            else:
                out[name] = dict(sent=False, after=after)
        return STOP
    snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
    request(K.eStopQyrFW)
    report(out=out, codes=codes(), fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out["out"]
    assert set(out) == set(kinds), run.Report()
    for name, r in out.items():
        if group == "plain":
            assert r == dict(sent=True, equal=True, own=True, valid=True, marshal=True, after=[False, True]), (name, r)
        else:
            assert r == dict(sent=False, after=[False, True]), (name, r)
    if group == "unpicklable":
        assert run.out["codes"].count("UE_00111") == len(kinds), run.Report()
    assert run.out["fw"] is True, run.Report()


@pytest.mark.parametrize("receivers", [3, 40])
def test_a_broadcast_gives_each_receiver_its_own_copy_once(framework, receivers):
    run = run_body(PRELUDE + f"""
    n, rounds = {receivers}, 4
    lock, got = threading.Lock(), collections.Counter()
    bad = []
    def on(t, m):
        c = m.msgPayload.payloadContainer
        if c != {{'k': m.msgHeader.msgLabel, 'l': [1, 2]}}:
            bad.append((m.msgHeader.msgLabel, repr(c)))
        c['l'].append('mine')   # seen by no other receiver
        with lock:
            got[(t.taskUID, m.msgHeader.msgLabel)] += 1
        return CONTINUE
    tasks = [Task("rcv%d" % i, onMessage=on) for i in range(n)]
    for r in tasks:
        r.Start()
    def cast(t):
        for k in range(1, rounds + 1):
            assert t.Broadcast(k, request(K.eCreatePayload, {{'k': k, 'l': [1, 2]}}))
        return STOP
    c = Task("caster", run=cast); c.Start(); c.Join(60.0)
    until(lambda: sum(got.values()) >= n * rounds, "every delivery", secs=60)
    time.sleep(0.2)
    ids = {{r.taskUID for r in tasks}}
    request(K.eStopQyrFW)
    report(each_once=sorted(set(got.values())), keys=len(got), from_receivers=all(u in ids for u, _ in got),
           bad=bad, fw=request(K.eJoinQyrFW))
    """, start=START, timeoutS_=180)
    out = run.out
    assert out["bad"] == [], run.Report()
    assert out["each_once"] == [1] and out["keys"] == receivers * 4 and out["from_receivers"], run.Report()
    assert out["fw"] is True, run.Report()


def test_payloads_that_wait_in_the_back_log_arrive_in_order_as_sent(framework):
    # The receiver holds its first message until the sender is done: its queue fills (200) and
    # the rest waits in the dispatcher's back log.
    run = run_body(PRELUDE + """
    n, go, got = 300, threading.Event(), []
    def on(t, m):
        go.wait(30)
        got.append(pickle.dumps(m.msgPayload.payloadContainer))
        return CONTINUE
    rcv = Task("rcv", onMessage=on); rcv.Start()
    want, sent = [], []
    def send(t):
        for i in range(n):
            v = {'i': i, 'l': [i, (i, 'x')], 'd': {'k': i}}
            want.append(pickle.dumps(pickle.loads(pickle.dumps(v))))
            sent.append(bool(t.Send(rcv.taskUID, 1, request(K.eCreatePayload, v))))
            change(v)
        go.set()
        return STOP
    snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
    until(lambda: len(got) == n, "every message", secs=60)
    request(K.eStopQyrFW)
    report(sent=all(sent), same=got == want, fw=request(K.eJoinQyrFW))
    """, start=START)
    assert run.out == dict(sent=True, same=True, fw=True), run.Report()


def test_plain_payloads_travel_without_a_pickle_of_their_message(framework):
    # The host's unpickling names every class it finds (an audit event): none for messages
    # whose payloads hold plain values, to one receiver or a broadcast's; a payload holding an
    # application's object still goes through the host's pickle.
    run = run_body(PRELUDE + """
    import sys
    found, counting = [], [False]
    sys.addaudithook(lambda ev, args: found.append(args[1]) if counting[0] and ev == "pickle.find_class" else None)
    got = collections.Counter()
    def on(t, m):
        got[m.msgHeader.msgLabel] += 1
        return CONTINUE
    rcvs = [Task("rcv%d" % i, onMessage=on) for i in range(3)]
    for r in rcvs:
        r.Start()
    seen = {}
    def send(t):
        plain = [{'a': 1, 'b': 2}, {'v': bytes(10_000)}, {'d': {'k': [1, (2, 'x')]}}]
        counting[0] = True
        for i, v in enumerate(plain, 1):
            assert t.Send(rcvs[0].taskUID, i, request(K.eCreatePayload, v))
        assert t.Broadcast(4, request(K.eCreatePayload, {'a': 1}))
        until(lambda: sum(got.values()) == 6, "the plain payloads")
        seen["plain"] = list(found)
        assert t.Send(rcvs[0].taskUID, 5, request(K.eCreatePayload, {'c': Point(1, 2)}))
        until(lambda: got[5] == 1, "the object's payload")
        counting[0] = False
        seen["object"] = list(found)
        return STOP
    snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
    request(K.eStopQyrFW)
    report(plain=seen.get("plain"), object="Point" in (seen.get("object") or []), fw=request(K.eJoinQyrFW))
    """, start=START)
    assert run.out == dict(plain=[], object=True, fw=True), run.Report()


def test_payloads_kept_past_their_message_never_show_a_later_one(framework):
    # The sender keeps every payload it sent; the receiver keeps every payload facade and
    # container it was given. Later payloads (to one receiver, then a broadcast's two) show
    # in none of them: each kept one answers as a used payload, or its own values.
    run = run_body(PRELUDE + """
    n = 60
    kept, rcv_kept, got = [], [], collections.Counter()
    def on(t, m):
        p = m.msgPayload
        c = p.payloadContainer
        rcv_kept.append((m.msgHeader.msgLabel, p, c, dict(c)))
        got[t.taskUID] += 1
        return CONTINUE
    rcvs = [Task("rcv%d" % i, onMessage=on) for i in range(2)]
    for r in rcvs:
        r.Start()
    def send(t):
        for i in range(1, n + 1):
            p = request(K.eCreatePayload, {'i': i, 'l': [i]})
            ok = t.Send(rcvs[0].taskUID, i, p) if i <= n // 2 else t.Broadcast(i, p)
            assert ok, i
            kept.append(p)
            until(lambda: sum(got.values()) == (i if i <= n // 2 else 2 * i - n // 2), "message %d" % i)
        return STOP
    snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
    sent = sorted({(p.isValidPayload, p.payloadContainer is None) for p in kept})
    wrong = [(lbl, seen, repr(c)) for lbl, p, c, seen in rcv_kept
             if seen != {'i': lbl, 'l': [lbl]} or c not in ({}, seen) or p.isValidPayload or p.payloadContainer is not None]
    request(K.eStopQyrFW)
    report(sent=sent, received=len(rcv_kept), wrong=wrong, fw=request(K.eJoinQyrFW))
    """, start=START)
    assert run.out == dict(sent=[[False, True]], received=90, wrong=[], fw=True), run.Report()
