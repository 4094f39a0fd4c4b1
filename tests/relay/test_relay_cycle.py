"""The dispatcher's run cycle, called by hand: the back log retried in order, receivers whose
queue stays full keep their messages waiting, receivers that leave, the run-state counter,
the internal queue full, a stop in the middle."""

import pytest

from relaykit import (ES, RCV, X, Entry, Receiver, cycle, drain, dropped, full, message, queued, text, warnings)
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchTarget
from _raz.fwssys.fwmsg.msg.coreletter import _CoreLetter
from _raz.fwssys.fwmsg.msg.corefifo import _CoreFifo


def put(disp, uid, msg, agents, counts=None, cls=Entry):
    """A back-log entry of `msg` under the unique id `uid` for `agents`, queued."""
    e = cls(False, uid, _CoreLetter.SerializeFwMsg(msg), [_DispatchTarget(a) for a in agents],
              dict(counts or {a._agentTaskID: 0 for a in agents}))
    assert disp._CoreRelay__iq.PushNowait(e)
    return e


def got(rbl):
    """The unique ids of the messages a receiver took, rebuilt, in order."""
    return [e._message.uniqueID for e in queued(rbl)]


def test_an_empty_back_log_empties_the_waiting_list(relay):
    relay._CoreRelay__p.append(7)
    assert relay._RunExecutable() is True and relay._CoreRelay__p == []


@pytest.mark.parametrize("expired", [False, True], ids=["switched on", "expired"])
def test_the_run_state_counter_ends_the_run(rcv, expired):
    r1 = rcv.add(RCV)
    e = put(rcv.disp, 1, message(RCV), [r1])
    ssm = rcv.disp._fwSSM
    ssm._HMDrsBB(False)
    if expired:
        ssm._HMDrsBB(True)
    before = ssm._HCDRS__c
    assert rcv.disp._RunExecutable() is False
    assert ssm._HCDRS__c == (before if expired else before + 1)
    assert rcv.disp._CoreRelay__iq.qsize == 1 and e._dispatchTargets and queued(r1) == []


def test_retries_in_order_of_creation(rcv):
    r1 = rcv.add(RCV)
    msgs = {uid: message(RCV) for uid in (7, -2, 3, -9)}
    for uid, m in msgs.items():
        put(rcv.disp, uid, m, [r1])
    cycle(rcv.disp)
    # By the id's absolute value: framework messages carry their number negated.
    assert got(r1) == [msgs[u].uniqueID for u in (-2, 3, 7, -9)]
    assert rcv.disp._CoreRelay__iq.qsize == 0 and rcv.disp._CoreRelay__p == []


def test_a_full_queue_delivers_from_the_back_log_in_order(rcv):
    r1 = rcv.add(RCV, size=2)
    full(r1)
    sent = [message(RCV) for _ in range(4)]
    assert all(rcv.disp._DispatchMessage(m) for m in sent)
    assert rcv.disp._CoreRelay__iq.qsize == 4 and rcv.disp._CoreRelay__p == [RCV]
    drain(r1)
    cycle(rcv.disp)
    first = got(r1)
    cycle(rcv.disp)
    assert first + got(r1) == [m.uniqueID for m in sent]
    assert rcv.disp._CoreRelay__iq.qsize == 0
    cycle(rcv.disp)
    assert rcv.disp._CoreRelay__p == []


def test_a_receiver_whose_queue_stays_full_keeps_its_messages_waiting(rcv, reports):
    """However many cycles its queue stays full, a receiver that operates loses nothing: its
    messages wait in the back log, in order, until it takes them."""
    stuck, other = rcv.add(RCV, size=2), rcv.add(RCV + 1)
    full(stuck)
    refused, waiting = message(RCV), message(RCV)
    rcv.disp._DispatchMessage(refused)
    rcv.disp._DispatchMessage(waiting)
    later = put(rcv.disp, 50, message(RCV + 1), [other])
    cycle(rcv.disp)
    assert len(queued(other)) == 1 and later._dispatchTargets is None
    reports.clear()
    cycle(rcv.disp, times=12)
    # No push is tried while the queue is still full: nothing to warn about, no refusal
    # counted; the messages wait in their order.
    assert rcv.disp._CoreRelay__iq.qsize == 2 and rcv.disp._CoreRelay__p == [RCV]
    assert warnings(reports) == [] and rcv.disp._CoreRelay__iam._DeliveryRetryMap__map == {RCV: 1}
    drain(stuck)
    cycle(rcv.disp)
    assert got(stuck) == [refused.uniqueID, waiting.uniqueID]
    assert rcv.disp._CoreRelay__iq.qsize == 0 and rcv.disp._CoreRelay__iam._DeliveryRetryMap__map == {}


class EndsWhenFull(Receiver):
    """A receiver whose task ends as its full queue refuses a message."""

    def _PushMessage(self, *args, **kwargs):
        self.task.state = ES.eDone
        return X.eStopOrNOK


def test_a_receiver_that_ends_while_its_message_waits_is_told(rcv, reports):
    r1 = rcv.add(RCV, cls=EndsWhenFull)
    msg = message(RCV)
    e = put(rcv.disp, 1, msg, [r1])
    reports.clear()
    cycle(rcv.disp)
    # Each message with its own line, then one that counts them for the task.
    assert warnings(reports) == [text("eLogMsg_CoreRelay_TID_002", RCV, msg.header), dropped(RCV)]
    assert e._msgDump is None and rcv.disp._CoreRelay__iq.qsize == 0


class RefusesOnce(Receiver):
    """A receiver whose queue refuses the first message it is offered, then takes all."""

    refused = False

    def _PushMessage(self, *args, **kwargs):
        if not self.refused:
            self.refused = True
            return X.eStopOrNOK
        return super()._PushMessage(*args, **kwargs)


def test_no_newer_message_overtakes_a_refused_one(rcv):
    r1 = rcv.add(RCV, cls=RefusesOnce)
    older, newer = message(RCV), message(RCV)
    put(rcv.disp, 1, older, [r1])
    put(rcv.disp, 2, newer, [r1])
    cycle(rcv.disp)
    # The newer message waits with the refused one instead of going ahead.
    assert got(r1) == [] and rcv.disp._CoreRelay__iq.qsize == 2
    cycle(rcv.disp)
    assert got(r1) == [older.uniqueID, newer.uniqueID]


def test_receivers_that_leave(rcv, reports):
    ok, gone, irresp, aborting = rcv.add(RCV), rcv.add(RCV + 1), rcv.add(RCV + 2), rcv.add(RCV + 3)
    msg = message(RCV)
    e = put(rcv.disp, 1, msg, [ok, gone, irresp, aborting])
    gone.task.state = ES.eDone              # its target is no longer valid
    aborting.task.state = ES.ePendingRun    # takes nothing
    for _ in range(9):
        rcv.disp._CoreRelay__iam._UpdateMap(RCV + 2)
    reports.clear()
    cycle(rcv.disp)
    # A receiver that refused many times in a row still gets the message once it has room.
    assert len(queued(ok)) == 1 and len(queued(irresp)) == 1 and e._msgDump is None
    assert warnings(reports) == [text("eLogMsg_CoreRelay_TID_005", msg.header),
                                 text("eLogMsg_CoreRelay_TID_013", RCV + 3, msg.header),
                                 dropped(RCV + 1), dropped(RCV + 3)]
    assert rcv.disp._CoreRelay__iam._DeliveryRetryMap__map == {RCV + 3: 1}


def test_two_receivers_one_takes(rcv):
    ok, stuck = rcv.add(RCV), rcv.add(RCV + 1, size=2)
    full(stuck)
    e = put(rcv.disp, 1, message(RCV), [ok, stuck])
    cycle(rcv.disp)
    assert len(queued(ok)) == 1 and [t._dispatchAgent for t in e._dispatchTargets] == [stuck]
    assert rcv.disp._CoreRelay__p == [RCV + 1] and rcv.disp._CoreRelay__iq.qsize == 1


def test_an_entry_that_does_not_rebuild_is_dropped(rcv, reports):
    r1 = rcv.add(RCV)
    e = Entry(False, 5, b"no message", [_DispatchTarget(r1)], {RCV: 0})
    rcv.disp._CoreRelay__iq.PushNowait(e)
    cycle(rcv.disp)
    assert "UE_00058" in reports.codes() and rcv.disp._CoreRelay__iq.qsize == 0 and rcv.disp._CoreRelay__p == []


def test_the_back_log_full_on_the_way_back(rcv, reports):
    stuck = rcv.add(RCV, size=2)
    full(stuck)
    msg = message(RCV)
    e = put(rcv.disp, 1, msg, [stuck])
    q = rcv.disp._CoreRelay__iq

    class Filling(Receiver):
        def _PushMessage(self, *args, **kwargs):
            while q.PushNowait(object()):
                pass
            return X.eStopOrNOK
    filler = rcv.add(RCV + 1, cls=Filling)
    put(rcv.disp, 0, message(RCV + 1), [filler])
    cycle(rcv.disp)
    assert text("eLogMsg_CoreRelay_TID_003", 200, RCV, msg.header) in warnings(reports)
    assert e._msgDump is None  # cleaned up


class Stopping(Receiver):
    def _PushMessage(self, *args, **kwargs):
        self.disp._dTask.state = ES.ePendingStopRequest
        return super()._PushMessage(*args, **kwargs)


def test_a_stop_in_the_middle_of_a_cycle(rcv, reports):
    r1 = rcv.add(RCV)
    stopper = rcv.add(RCV + 1, cls=Stopping)
    stopper.disp = rcv.disp
    first = put(rcv.disp, 1, message(RCV + 1), [stopper, r1])
    rest = put(rcv.disp, 2, message(RCV), [r1])
    rcv.disp._CoreRelay__p.append(99)
    assert rcv.disp._RunExecutable() is False
    # The rest of the batch is dropped (and ended); the waiting list is as it was.
    assert queued(r1) == [] and first._msgDump is None and rest._msgDump is None
    assert rcv.disp._CoreRelay__p == [99] and rcv.disp._CoreRelay__iq.qsize == 0
    # The stopper took its message; r1 gets neither of its two, which one line counts.
    assert len(queued(stopper)) == 1 and warnings(reports) == [dropped(RCV, 2, dispatcher_ended=True)]


def test_what_the_back_log_holds_at_the_services_end_is_counted_per_receiver(rcv, reports):
    """The service's end (its run's end, or its clean-up) drops the back log: one line per
    receiver counts its messages, whether the receiver still runs or has ended."""
    r1, r2 = rcv.add(RCV, size=2), rcv.add(RCV + 1, size=2)
    for r in (r1, r2):
        full(r)
    for uid in range(1, 4):
        put(rcv.disp, uid, message(RCV), [r1])
    put(rcv.disp, 4, message(RCV), [r1, r2])
    r2.task.state = ES.eDone
    reports.clear()
    rcv.disp.CleanUp()
    assert sorted(warnings(reports)) == sorted([dropped(RCV, 4, dispatcher_ended=True),
                                                dropped(RCV + 1, 1, dispatcher_ended=True)])


class SaysRoom(_CoreFifo):
    """A queue class of the application's own whose fullness test says there is room."""

    asked = 0

    @property
    def isFull(self):
        SaysRoom.asked += 1
        return False


def test_a_python_override_of_the_queues_fullness_is_asked(rcv):
    """The run cycle asks a queue of another class through its own (Python) test: told there
    is room, it offers the waiting message again, which the full queue refuses."""
    r1 = rcv.add(RCV, size=2, queue_cls=SaysRoom)
    full(r1)
    msg = message(RCV)
    assert rcv.disp._DispatchMessage(msg) is True
    SaysRoom.asked = 0
    cycle(rcv.disp)
    assert SaysRoom.asked >= 1 and rcv.disp._CoreRelay__iam._DeliveryRetryMap__map == {RCV: 2}
    assert rcv.disp._CoreRelay__iq.qsize == 1



def entry_class(member, seen):
    """A subclass of the back-log entry whose `member` notes each use and answers as before."""
    own = getattr(Entry, member)
    if member == "CleanUp":
        return type("Sub", (Entry,), {member: lambda s: seen.append(member) or own(s)})
    return type("Sub", (Entry,), {member: property(lambda s: seen.append(member) or own.__get__(s))})


@pytest.mark.parametrize("member", ["_msgUID", "_message", "_msgDump", "_dispatchTargets", "CleanUp"])
def test_an_entry_class_that_overrides_a_member_is_asked_by_the_cycle(rcv, member):
    seen = []
    r1 = rcv.add(RCV)
    msg = message(RCV)
    put(rcv.disp, 4, msg, [r1], cls=entry_class(member, seen))
    cycle(rcv.disp)
    assert member in seen and got(r1) == [msg.uniqueID] and rcv.disp._CoreRelay__iq.qsize == 0
