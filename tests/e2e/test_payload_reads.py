"""What a payload's `GetParameter` answers, on the sender's payload and on a receiver's copy:
each key as the container holds it (a missing key and a stored none alike none), a key the
container cannot hash refused as the dictionary refuses it, the same by position and by name;
a member replaced after the first reads (the payload's, its runtime payload's, the message's
`msgPayload`) is what the next read calls; reads and sends leave no
objects behind. One fresh interpreter per test; each script prints one JSON line."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]

PRELUDE = """
    import gc, sys
    KEYS = ['a', 'n', 'missing', 1, (1, 'k'), [1], {}]
    def read(p, k, **named):
        try:
            v = p.GetParameter(paramKey_=k) if named else p.GetParameter(k)
            return ['ok', repr(v)]
        except Exception as e:
            return [type(e).__name__, str(e)]
    def answers(p):
        return {repr(k): [read(p, k), read(p, k, named=True)] for k in KEYS}
    def made():
        return request(K.eCreatePayload, {'a': [1, 2], 'n': None, 1: 'one', (1, 'k'): 2.5})
"""


def test_a_payload_answers_each_key_as_its_container_holds_it(framework):
    run = run_body(PRELUDE + """
    got = {}
    def on(t, m):
        p = m.msgPayload
        got[m.msgHeader.msgLabel] = answers(p)
        p.DetachContainer()
        got['emptied'] = answers(p)
        return CONTINUE
    rcv = Task("rcv", onMessage=on); rcv.Start()
    sent = {}
    def send(t):
        p = made()
        sent['made'] = answers(p)
        sent['odd'] = [read(p, 'a', named=False), repr(type(p).GetParameter(p, 'a'))]
        try:
            p.GetParameter()
            sent['none given'] = 'answered'
        except TypeError as e:
            sent['none given'] = str(e).splitlines()[0]
        sent['mid'] = t.Send(rcv.taskUID, 1, p)
        until(lambda: 1 in got, 'the message')
        return STOP
    snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
    request(K.eStopQyrFW)
    report(sent=sent, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    sent, got = run.out["sent"], run.out["got"]
    want = {
        "'a'": ["ok", "[1, 2]"], "'n'": ["ok", "None"], "'missing'": ["ok", "None"], "1": ["ok", "'one'"],
        "(1, 'k')": ["ok", "2.5"], "[1]": ["TypeError", "unhashable type: 'list'"],
        "{}": ["TypeError", "unhashable type: 'dict'"],
    }
    for where in (sent["made"], got["1"]):
        assert where == {k: [v, v] for k, v in want.items()}, run.Report()
    assert got["emptied"] == {k: [["ok", "None"]] * 2 for k in want}, run.Report()
    assert sent["odd"] == [["ok", "[1, 2]"], "[1, 2]"], run.Report()
    assert sent["none given"].startswith("GetParameter(): incompatible function arguments"), run.Report()
    assert sent["mid"] and run.out["fw"] is True, run.Report()


def test_a_member_replaced_after_the_first_reads_is_called(framework):
    run = run_body(PRELUDE + """
    seen = []
    m_seen = []
    made_other = request(K.eCreatePayload, {'a': 'other'})
    def on(t, m):
        m_seen[:] = [m]
        p = m.msgPayload
        seen.append([m.msgHeader.msgLabel, repr(p.GetParameter('a'))])
        return CONTINUE
    rcv = Task("rcv", onMessage=on); rcv.Start()
    facade = type(made())
    cargo = type(made()._XPayload__p)
    own_facade, own_cargo = facade.__dict__['GetParameter'], cargo.__dict__['GetParameter']
    def send(t):
        def one(label):
            assert t.Send(rcv.taskUID, label, made())
            until(lambda: len(seen) == label, f'message {label}')
        for label in (1, 2):
            one(label)
        cargo.GetParameter = lambda self, k, bRaise_=False: ('cargo', k)
        one(3)
        cargo.GetParameter = own_cargo
        one(4)
        facade.GetParameter = lambda self, k: ('facade', k)
        one(5)
        facade.GetParameter = own_facade
        one(6)
        face = type(m_seen[0])
        own_read = face.__dict__['msgPayload']
        face.msgPayload = property(lambda self: made_other)
        one(7)
        face.msgPayload = own_read
        one(8)
        return STOP
    snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
    request(K.eStopQyrFW)
    report(seen=seen, fw=request(K.eJoinQyrFW))
    """, start=START)
    assert run.out["seen"] == [[1, "[1, 2]"], [2, "[1, 2]"], [3, "('cargo', 'a')"], [4, "[1, 2]"],
                               [5, "('facade', 'a')"], [6, "[1, 2]"], [7, "'other'"], [8, "[1, 2]"]], run.Report()
    assert run.out["fw"] is True, run.Report()


@pytest.mark.timeout(600)
def test_reads_and_sends_leave_no_objects_behind(framework):
    run = run_body(PRELUDE + """
    import threading
    value = object()
    p = request(K.eCreatePayload, {'v': value})
    before = sys.getrefcount(value)
    for _ in range(10_000):
        assert p.GetParameter('v') is value
        assert p.GetParameter('missing') is None
    reads = sys.getrefcount(value) - before
    counts = []
    done = threading.Semaphore(0)
    def on(t, m):
        m.msgPayload.GetParameter('i')
        done.release()
        return CONTINUE
    rcv = Task("rcv", onMessage=on); rcv.Start()
    def send(t):
        for rnd in range(5):
            for i in range(2_000):
                assert t.Send(rcv.taskUID, 1, request(K.eCreatePayload, {'i': i, 'x': [i]}))
                done.acquire()
            gc.collect()
            counts.append(len(gc.get_objects()))
        return STOP
    snd = Task("snd", run=send); snd.Start(); snd.Join(300.0)
    request(K.eStopQyrFW)
    report(reads=reads, counts=counts, fw=request(K.eJoinQyrFW))
    """, start=START, timeoutS_=500)
    assert run.out["reads"] == 0, run.Report()
    counts = run.out["counts"]
    # The first rounds fill the runtime's stocks; after them a round adds nothing.
    assert len(counts) == 5 and max(counts[2:]) - counts[1] < 100, (counts, run.Report())
    assert run.out["fw"] is True, run.Report()
