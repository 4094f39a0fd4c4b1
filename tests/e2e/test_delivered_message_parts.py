"""The parts of a delivered message after its delivery: a receiver's messages sent one at a
time (each found by the receiver alone in its queue), a callback keeping one part of one of
them. Every message reaches its callback with its own values, and a part a callback kept is
never refilled with the values of the messages after it. One fresh interpreter per case; each
script prints one JSON line."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]

# What the callback of the second message keeps, and how it is read: the runtime's message
# under the facade or its header, the message facade handed to the callback, its header
# facade or payload, or nothing (the messages' parts then go on to the next
# messages as the runtime sees fit).
CASES = {
    "the message": ("m._XMessage__xmsg", "(x.uniqueID, x.isValid)"),
    "its header": ("m._XMessage__xmsg.header", "(x.isValid, str(x))"),
    "a weak reference to the message": ("weakref.ref(m._XMessage__xmsg)", "x() is None or (x().uniqueID, x().isValid)"),
    "the message facade": ("m", "(x.msgUniqueID, x.msgHeader and x.msgHeader.msgLabel, str(x))"),
    "its header facade": ("m.msgHeader", "(x.msgLabel, x.msgSender is None, str(x))"),
    "the payload of the message facade": ("m.msgPayload", "x and x.isValidPayload"),
    "nothing": (None, None),
}


@pytest.mark.parametrize("keep,read", CASES.values(), ids=CASES.keys())
def test_a_part_kept_by_a_callback_keeps_its_values_after_later_messages(framework, keep, read):
    run = run_body(f"""
        import weakref
        got, kept, readings = [], [], {{}}
        def read(x):
            return {read!r} and repr(eval({read!r}, dict(x=x)))
        def on(t, m):
            inner = m._XMessage__xmsg
            got.append((m.msgHeader.msgLabel, m.msgUniqueID, inner.uniqueID == m.msgUniqueID, inner.isValid))
            if m.msgHeader.msgLabel == 2 and {keep!r}:
                kept.append(eval({keep!r}, dict(m=m, weakref=weakref)))
                readings["in"] = read(kept[-1])
            elif kept:
                readings.setdefault("during", []).append(read(kept[-1]))
            return CONTINUE
        rcv = Task("rcv", onMessage=on); rcv.Start()
        def send(t):
            for i in range(1, 7):
                t.Send(rcv.taskUID, i)
                until(lambda: len(got) == i, "message %d" % i)
                if i == 3 and kept:
                    readings["next"] = read(kept[-1])
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        if kept:
            readings["end"] = read(kept[-1])
        request(K.eStopQyrFW)
        report(got=got, readings=readings, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    got = out["got"]
    assert [g[0] for g in got] == [1, 2, 3, 4, 5, 6], run.Report()
    assert len({g[1] for g in got}) == 6, run.Report()
    assert all(g[2] and g[3] for g in got), run.Report()
    if keep:
        r = out["readings"]
        # Read after its delivery, the kept part reads the same however many messages follow,
        # and never as one of them.
        assert r["next"] == r["end"], run.Report()
        assert not any(repr(g[1]) in r["end"] for g in got[2:]), run.Report()
        # Nor while a later message's callback runs.
        assert len(r["during"]) == 4, run.Report()
        assert not any(repr(g[1]) in d for g, d in zip(got[2:], r["during"])), run.Report()
    assert out["fw"] is True, run.Report()


# The class whose clean-up a callback replaces between two messages (its module, and whether
# the receiver's own object of that class is seen by the callback: the record under the
# header facade is not).
REPLACED = {
    "the message's class": ("_raz.fwssys.fwmsg.msg.lettercore", "_LetterCore", "inner"),
    "the header facade's class": ("_raz.fwssys.fwmsg.msg.lettertopcore", "_XMsgHeaderImpl", "inner.header"),
    "the header record's class": ("_raz.fwssys.fwmsg.msg.corelettertop", "_CoreLetterHeader", None),
}


@pytest.mark.parametrize("module,cls,seen", REPLACED.values(), ids=REPLACED.keys())
def test_a_clean_up_replaced_between_two_messages_is_called_for_the_later_ones(framework, module, cls, seen):
    run = run_body(f"""
        from {module} import {cls} as C
        own = C.__dict__.get("CleanUp")
        base = C.CleanUp
        calls, mine, got = [], set(), []
        def replaced(self, *a, **k):
            calls.append(id(self))
            return base(self, *a, **k)
        def on(t, m):
            inner = m._XMessage__xmsg
            label = m.msgHeader.msgLabel
            got.append(label)
            if label == 2:
                C.CleanUp = replaced
            elif label > 2 and {seen!r}:
                mine.add(id(eval({seen!r}, dict(inner=inner))))
            return CONTINUE
        rcv = Task("rcv", onMessage=on); rcv.Start()
        def send(t):
            for i in range(1, 7):
                t.Send(rcv.taskUID, i)
                until(lambda: len(got) == i, "message %d" % i)
            return STOP
        try:
            snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
            until(lambda: len(calls) > 0, "a call of the replaced clean-up")
        finally:
            if own is None:
                del C.CleanUp
            else:
                C.CleanUp = own
        request(K.eStopQyrFW)
        report(got=got, calls=len(calls), receivers=len(mine & set(calls)), mine=len(mine), fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["got"] == [1, 2, 3, 4, 5, 6], run.Report()
    assert out["calls"] > 0, run.Report()
    # The receiver's own objects of the later messages are cleaned up by the replaced one.
    if seen:
        assert out["mine"] > 0 and out["receivers"] == out["mine"], run.Report()
    assert out["fw"] is True, run.Report()
