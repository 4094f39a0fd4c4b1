"""Sends one after another whose messages end in the hand-over with nothing else holding
them: the next builds are made from the parts the earlier ones left, and each message still
carries its own ids, flags and number, a header refused in between reports as a new one's
would, and a framework header that Python read keeps what its own message left in it."""

import enum

import pytest

from postkit import BASE, RCV1, RCV2, SND, Broadcast, Send, XTask
from _raz.fwssys.fwmsg.msg.corelettertop import _CoreLetterHeader
from _raz.fwssys.fwmsg.msg.coreletter import _CoreLetter
from qyrbelrte.api import EXmsgPredefinedID as X

MIN = X.MinUserDefinedID.value
C, L = MIN, MIN + 1
STRAY = BASE + 7  # a task the connector knows and the task manager does not: its header is refused


class Own(enum.IntEnum):
    cluster = MIN + 20
    label = MIN + 21


def stray(p):
    p.conn.tasks[STRAY] = XTask(STRAY)
    return STRAY


# each request of the run in turn: accepted ones with their ids, refused ones in between
RUN = [
    lambda p: Send(RCV1, L, C),
    lambda p: Send(RCV2, Own.label, Own.cluster),
    lambda p: Send(RCV1, L),
    lambda p: Send(stray(p), L, C),
    lambda p: Send(RCV2, L, C),
    lambda p: Broadcast(L, C),
    lambda p: Send(RCV1, X.DontCare, C),
    lambda p: Send(0, L, C),
    lambda p: Send(p.conn.tasks[RCV2], L, C),
]


def read(msg):
    h = msg.header
    return (h.senderID, h.receiverID, h.labelID, h.clusterID, h.isBroadcastMsg, h.isInternalMsg, str(h))


def run(post, reports, keep):
    """The run's answers, what each handed message carried and the reports; `keep`: every
    message stays held (its parts are never made again), else none past its hand-over."""
    seen = []

    def hand(tx, msg):
        seen.append((msg.uniqueID, read(msg)))
        if not keep:
            post.handed.clear()
        return True
    post.hand = hand
    answers = [r(post) for r in RUN]
    got = (answers, seen, [(r[2], r[3]) for r in reports.all()])
    post.handed.clear()
    reports.clear()
    return got


def numbers_from(first, answers):
    sent = [a for a in answers if a]
    return sent == list(range(first, first + len(sent)))


@pytest.mark.parametrize("own_clean_up", [True, False], ids=["own clean-up", "clean-up replaced on the class"])
def test_messages_made_from_earlier_parts_carry_their_own_ids(post, reports, monkeypatch, own_clean_up):
    cleaned = []
    if not own_clean_up:
        own = _CoreLetterHeader.CleanUp
        monkeypatch.setattr(_CoreLetterHeader, "CleanUp", lambda self: (cleaned.append(1), own(self))[1])
    fresh = run(post, reports, keep=True)
    first = _CoreLetter._GetNextUniqueNr() + 1
    reused = run(post, reports, keep=False)
    again = run(post, reports, keep=False)
    # the same run, its numbers apart
    strip = lambda r: ([bool(a) for a in r[0]], [s[1] for s in r[1]], r[2])
    assert strip(reused) == strip(fresh) == strip(again)
    assert numbers_from(first, reused[0]) and numbers_from(reused[1][-1][0] + 1, again[0])
    assert [s[0] for s in reused[1]] == [a for a in reused[0] if a]
    # the refused header: reported (its check's code, then the header's text), nothing handed
    answers, _, codes = fresh
    assert answers[3] == 0 and [c for c, _ in codes].count("UE_00135") == 1
    assert [a == 0 for a in answers] == [False, False, False, True, False, False, False, True, False]
    if not own_clean_up:
        # the replaced clean-up still reaches every framework header built
        assert len(cleaned) >= 3 * sum(1 for a in answers if a)


def test_a_framework_header_python_read_keeps_its_own_message_s_end(post, reports):
    kept = []

    def hand(tx, msg):
        fw = msg.header._XMsgHeaderImpl__h
        kept.append((fw, fw.receiverID, fw.labelID))
        post.handed.clear()
        return True
    post.hand = hand
    for rcv, lbl in [(RCV1, L), (RCV2, L + 1), (RCV1, L + 2), (RCV2, L + 3)]:
        assert Send(rcv, lbl, C) > 0
    assert [(r, l) for _, r, l in kept] == [(RCV1, L), (RCV2, L + 1), (RCV1, L + 2), (RCV2, L + 3)]
    # each ended with its message and was not filled again by a later one
    assert len({id(fw) for fw, _, _ in kept}) == 4
    assert all(not fw.isValid and fw.receiverID is None for fw, _, _ in kept)
    assert reports.all() == []


# the counter's value before a send -> the send's number, or the error it raises
COUNTER = {
    "a plain number": (41, 42),
    "at the top of 64 bits": (2 ** 63 - 2, 2 ** 63 - 1),
    "beyond 64 bits": (2 ** 63 - 1, OverflowError),
}


@pytest.mark.parametrize("value,expected", COUNTER.values(), ids=COUNTER.keys())
def test_a_sends_number_as_the_counter_answers(post, value, expected):
    Send(RCV1, L, C)  # the counter made
    counter = _CoreLetter._CoreLetter__nextUniqueNr
    back = counter.value
    counter.SetValue(value)
    try:
        if isinstance(expected, type):
            with pytest.raises(expected):
                Send(RCV1, L, C)
        else:
            uid = Send(RCV1, L, C)
            assert uid == expected and type(uid) is int and post.handed[-1].uid == expected
    finally:
        counter.SetValue(back)
    assert Send(RCV1, L, C) == back + 1
