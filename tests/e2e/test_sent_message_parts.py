"""The parts of a sent message after its send: one sender's messages to two receivers with
other labels, a payload and a broadcast between them, the second one kept (or a part of
it) by a stand-in for the user task's class that hands it on to the runtime's own. Every
message reaches its receiver with its own values, and what the stand-in kept reads the same
however many messages are sent after it. One fresh interpreter per case; each script prints
one JSON line."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]


def two_receivers(first_step=""):
    """Script text: the receivers "r" (`rcv`) and "o" (`other`), started, each noting in `got`
    its name, a message's label, receiver, sender and payload parameter "p" (after
    `first_step`, if given)."""
    step = f"\n                {first_step}" if first_step else ""
    return f"""        def on(name):
            def take(t, m):{step}
                h = m.msgHeader
                got.append((name, h.msgLabel, h.msgReceiver, h.msgSender,
                            None if m.msgPayload is None else m.msgPayload.GetParameter("p")))
                return CONTINUE
            return take
        rcv = Task("rcv", onMessage=on("r")); rcv.Start()
        other = Task("other", onMessage=on("o")); other.Start()"""


# What the stand-in keeps of the second message, and how it is read.
CASES = {
    "the message": ("m", "(x.uniqueID, x.isValid, x._bCleanedUp)"),
    "its header": ("m.header", "(x.isValid, str(x))"),
    "a weak reference to the message": ("weakref.ref(m)", "x() is None or (x().uniqueID, x().isValid)"),
    "an attribute of another object": ("__import__('types').SimpleNamespace(m=m)", "(x.m.uniqueID, x.m.isValid, str(x.m.header))"),
    "nothing": (None, None),
}

# The sends: receiver ("r", "o" or "b" for a broadcast), label, payload parameter or none.
SENDS = [("r", 1, None), ("r", 2, None), ("o", 3, None), ("r", 4, 40), ("b", 5, None), ("r", 6, None),
         ("o", 7, 70), ("o", 8, None)]


@pytest.mark.parametrize("keep,read", CASES.values(), ids=CASES.keys())
def test_a_part_kept_after_its_send_keeps_its_values_after_later_sends(framework, keep, read):
    run = run_body(f"""
        import importlib, weakref
        aj = importlib.import_module("qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjob")
        own = aj._AppJob
        got, kept, readings = [], [], {{}}
        def read(x):
            return {read!r} and repr(eval({read!r}, dict(x=x)))
        class KeepingStandIn:
            @staticmethod
            def _SendXMsg(tx_, xmsg_):
                if {keep!r}:
                    kept.append(eval({keep!r}, dict(m=xmsg_, weakref=weakref)))
                return own._SendXMsg(tx_, xmsg_)
{two_receivers()}
        to = {{"r": rcv, "o": other}}
        def send(t):
            for i, (r, label, p) in enumerate({SENDS!r}):
                pl = None if p is None else payload(p=p)
                if label == 2:
                    aj._AppJob = KeepingStandIn
                try:
                    uid = t.Broadcast(label, pl) if r == "b" else t.Send(to[r].taskUID, label, pl)
                finally:
                    aj._AppJob = own
                if label == 2 and kept:
                    readings["after"] = read(kept[-1])
                expect = sum(2 if s[0] == "b" else 1 for s in {SENDS!r}[:i + 1])
                until(lambda: len(got) >= expect, "message %d" % label)
                readings.setdefault("uids", []).append(bool(uid))
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        if kept:
            readings["end"] = read(kept[-1])
        ids = {{"r": rcv.taskUID, "o": other.taskUID, "s": snd.taskUID}}
        for x in (rcv, other):
            x.Stop(); x.Join(30.0)
        request(K.eStopQyrFW)
        report(got=got, readings=readings, ids=ids, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    ids, r = out["ids"], out["readings"]
    name = {v: k for k, v in ids.items()}
    assert r["uids"] == [True] * len(SENDS), run.Report()
    expected = []
    for to, label, p in SENDS:
        for who in (["r", "o"] if to == "b" else [to]):
            expected.append([who, label, who if to != "b" else None, "s", p])
    got = [[g[0], g[1], name.get(g[2]) if isinstance(g[2], int) and g[2] in name else None, name.get(g[3]), g[4]]
           for g in out["got"]]
    # A broadcast reaches both receivers in either order, and names no receiver of its own.
    key = lambda g: (g[1], g[0])
    assert sorted(got, key=key) == sorted(expected, key=key), run.Report()
    if keep:
        # Read after its send, the kept part reads the same however many messages follow.
        assert r["after"] == r["end"], run.Report()
    assert out["fw"] is True, run.Report()


# A header class put in the runtime's place on its module, read at the send that follows a
# send that left its message whole: what it makes is the header of that send, tested as any
# header (an internal header to the sender itself, which has no internal queue, is refused by
# the header's checks and ends the framework with a failure), and the send after it is the
# runtime's own again.
HEADER_STANDINS = {
    "an internal header to the sender itself": ("own(c, l, s, s, bInternal_=True)", False, ["VFE_00548", "UE_00135"]),
    "a header of the runtime's own class": ("own(c, l, r, s)", True, []),
}


@pytest.mark.parametrize("make,sent,reported", HEADER_STANDINS.values(), ids=HEADER_STANDINS.keys())
def test_a_header_made_by_a_stand_in_after_a_kept_message_is_the_sends_header(framework, make, sent, reported):
    run = run_body(f"""
        import importlib
        lt = importlib.import_module("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettertopcore")
        own = lt._XMsgHeaderImpl
        got, seen = [], {{}}
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        def send(t):
            seen["before"] = bool(t.Send(rcv.taskUID, 1))
            until(lambda: len(got) == 1, "the first message")
            n = len(codes())
            lt._XMsgHeaderImpl = lambda c, l, r, s, bInternal_=False: {make}
            try:
                seen["with"] = bool(t.Send(rcv.taskUID, 2))
            finally:
                lt._XMsgHeaderImpl = own
            seen["codes"] = [c for c in codes()[n:]]
            seen["after"] = bool(t.Send(rcv.taskUID, 3))
            until(lambda: got[-1] == 3, "the last message")
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        rcv.Stop(); rcv.Join(30.0)
        request(K.eStopQyrFW)
        report(got=got, seen=seen, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    seen = out["seen"]
    assert (seen["before"], seen["with"], seen["after"]) == (True, sent, True), run.Report()
    assert seen["codes"] == reported, run.Report()
    assert out["got"] == ([1, 2, 3] if sent else [1, 3]) and out["fw"] is sent, run.Report()


# A clean-up of a message class replaced between two sends, after sends whose messages were
# left whole for the next send: the messages sent while it stands are cleaned up by it on the
# sender's own thread (none is left whole past the replaced clean-up).
CLEANUPS = {
    "the message's": ("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettercore", "_LetterCore"),
    "the header's": ("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettertopcore", "_XMsgHeaderImpl"),
}


@pytest.mark.parametrize("module,name", CLEANUPS.values(), ids=CLEANUPS.keys())
def test_a_clean_up_replaced_after_kept_messages_is_called_by_the_sender(framework, module, name):
    run = run_body(f"""
        import importlib, threading
        cls = getattr(importlib.import_module({module!r}), {name!r})
        had, own = "CleanUp" in vars(cls), cls.CleanUp
        got, calls, seen = [], [], {{}}
        def counting(self):
            calls.append(threading.get_ident())
            return own(self)
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        def send(t):
            me = threading.get_ident()
            for i in (1, 2, 3):
                t.Send(rcv.taskUID, i)
                until(lambda: len(got) == i, "message %d" % i)
            cls.CleanUp = counting
            try:
                seen["sent"] = [bool(t.Send(rcv.taskUID, i)) for i in (4, 5)]
                seen["mine"] = sum(1 for c in calls if c == me)
            finally:
                if had:
                    cls.CleanUp = own
                else:
                    del cls.CleanUp
            seen["after"] = bool(t.Send(rcv.taskUID, 6))
            until(lambda: len(got) == 6, "the last message")
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        rcv.Stop(); rcv.Join(30.0)
        request(K.eStopQyrFW)
        report(got=got, seen=seen, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    seen = out["seen"]
    assert seen["sent"] == [True, True] and seen["after"] is True, run.Report()
    assert seen["mine"] >= 2, run.Report()
    assert out["got"] == [1, 2, 3, 4, 5, 6] and out["fw"] is True, run.Report()


# The end of a script with the receivers "r" and "o" and the sender "snd": their ids, the
# receivers stopped, the framework stopped, and what the script saw reported.
TWO_RECEIVERS_END = """
        ids = {"r": rcv.taskUID, "o": other.taskUID, "s": snd.taskUID}
        for x in (rcv, other):
            x.Stop(); x.Join(30.0)
        request(K.eStopQyrFW)
        report(got=got, sent=sent, ids=ids, fw=request(K.eJoinQyrFW))
"""


# Sends in a row while the receivers are still held in their callback by the first message:
# each message waits in its receiver's queue (the first ones of a full queue in the back log)
# while the sends after it are made, and a delivery between the sends frees what a later send
# takes again. Every message reaches its receiver in its order with its own values.
BURSTS = {
    "receivers held until every send is made": (True, 12),
    "receivers taking each message as it comes": (False, 12),
    "more messages than a receiver's queue holds": (True, 320),
}


@pytest.mark.parametrize("hold,count", BURSTS.values(), ids=BURSTS.keys())
def test_messages_sent_in_a_row_reach_their_receivers_with_their_own_values(framework, hold, count):
    run = run_body(f"""
        import threading
        got, sent = [], []
        go = threading.Event()
        if not {hold!r}:
            go.set()
{two_receivers("go.wait(30.0)")}
        def send(t):
            try:
                for i in range(1, {count} + 1):
                    to = rcv if i % 3 else other
                    pl = payload(p=i) if i % 4 == 0 else None
                    sent.append(bool(t.Send(to.taskUID, i, pl)))
            finally:
                go.set()
            until(lambda: len(got) >= {count}, "every message")
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(90.0)
    """ + TWO_RECEIVERS_END, start=START)
    out = run.out
    ids = out["ids"]
    name = {v: k for k, v in ids.items()}
    assert out["sent"] == [True] * count, run.Report()
    got = [[g[0], g[1], name.get(g[2]), name.get(g[3]), g[4]] for g in out["got"]]
    for who in ("r", "o"):
        expected = [[who, i, who, "s", i if i % 4 == 0 else None] for i in range(1, count + 1)
                    if (who == "r") == bool(i % 3)]
        assert [g for g in got if g[0] == who] == expected, run.Report()
    assert out["fw"] is True, run.Report()


# One sender's sends one after the other (receiver "r" or "o", label), each delivered before
# the next: a message whose ids are those of the sender's message before it, and one that
# changes a single id back to an earlier value. Each reaches its receiver with its own ids.
REPEATS = {
    "the same ids again, then another receiver": [("r", 1), ("r", 1), ("o", 1), ("o", 1), ("r", 1)],
    "the same receiver, its label going back and forth": [("r", 1), ("r", 2), ("r", 1), ("r", 1), ("o", 2), ("r", 2)],
}


@pytest.mark.parametrize("sends", REPEATS.values(), ids=REPEATS.keys())
def test_messages_with_the_ids_of_the_one_before_reach_their_receivers_as_sent(framework, sends):
    run = run_body(f"""
        got = []
        def on(name):
            def take(t, m):
                h = m.msgHeader
                got.append((name, h.msgLabel, h.msgReceiver, h.msgSender))
                return CONTINUE
            return take
        rcv = Task("rcv", onMessage=on("r")); rcv.Start()
        other = Task("other", onMessage=on("o")); other.Start()
        to = {{"r": rcv, "o": other}}
        sent = []
        def send(t):
            for i, (r, label) in enumerate({sends!r}):
                sent.append(bool(t.Send(to[r].taskUID, label, None)))
                until(lambda: len(got) > i, "message %d" % i)
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
    """ + TWO_RECEIVERS_END, start=START)
    out = run.out
    name = {v: k for k, v in out["ids"].items()}
    assert out["sent"] == [True] * len(sends), run.Report()
    got = [[g[0], g[1], name.get(g[2]), name.get(g[3])] for g in out["got"]]
    assert got == [[r, label, r, "s"] for r, label in sends], run.Report()
    assert out["fw"] is True, run.Report()
