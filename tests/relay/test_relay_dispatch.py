"""A dispatch on the sender's thread to real receiving runnables: the entry checks, the payload
by its kind, addressed and broadcast messages, receivers that refuse, and what goes into the
back log."""

import contextlib
import sys
import threading

import pytest

from relaykit import (ES, ME, PR, RCV, K, X, Receiver, cargo, default_filter, fatal_codes, full, message, queued, text,
                      warnings)
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwmsg.msg.coreletter import _CoreLetter
from _raz.fwssys.fwmsg.msg.coreletterface import _ICoreLetter


def backlog(disp):
    q = disp._CoreRelay__iq
    out = []
    while (e := q.PopNowait()) is not None:
        out.append(e)
    for e in out:
        q.PushNowait(e)
    return out


def test_addressed(rcv, reports):
    r1, r2 = rcv.add(RCV), rcv.add(RCV + 1)
    msg = message(RCV)
    assert rcv.disp._DispatchMessage(msg) is True
    [e] = queued(r1)
    assert queued(r2) == [] and e._msgUID == msg.uniqueID and e._ARBackJournalItem__dm is not None
    rebuilt = e._message
    assert rebuilt is not msg and (rebuilt.header.receiverID, rebuilt.header.senderID) == (RCV, ME)
    assert reports.all() == [] and backlog(rcv.disp) == [] and rcv.disp._CoreRelay__p == []


def test_broadcast_reaches_every_receiver_but_the_sender(rcv):
    own, r1, r2 = rcv.add(ME), rcv.add(RCV), rcv.add(RCV + 1)
    msg = message(PR.ePGlobalBroadcast)
    assert rcv.disp._DispatchMessage(msg) is True
    e1, e2 = queued(r1) + queued(r2)
    assert queued(own) == [] and e1._msgUID == e2._msgUID == msg.uniqueID
    assert e1._ARBackJournalItem__dm == e2._ARBackJournalItem__dm == _CoreLetter.SerializeFwMsg(msg)


def test_no_matching_receiver_is_reported(rcv, reports):
    rcv.add(RCV)
    rcv.roster.Add(RCV + 5)
    assert rcv.disp._DispatchMessage(message(RCV + 5)) is False
    assert reports.codes() == ["UE_00061"] and backlog(rcv.disp) == []


# how the dispatcher is made unusable -> VFE_00063
UNUSABLE = {
    "task not running": lambda d: setattr(d._dTask, "state", ES.ePendingStopRequest),
    "run-state counter switched on": lambda d: d._fwSSM._HMDrsBB(False),
    "in cease mode": lambda d: d._CreateCeaseTLB(),
    "cleaned up": lambda d: d.CleanUp(),
}


@pytest.mark.parametrize("make", UNUSABLE.values(), ids=UNUSABLE.keys())
def test_a_dispatcher_that_cannot_dispatch(rcv, reports, make):
    r1 = rcv.add(RCV)
    make(rcv.disp)
    assert rcv.disp._DispatchMessage(message(RCV)) is False
    assert fatal_codes(reports) == ["VFE_00063"] and queued(r1) == []


def test_the_run_state_counter_is_read_at_every_dispatch(rcv, reports):
    # not started and cleaned up read alike (refused take); started and expired switch it on
    r1 = rcv.add(RCV)
    ssm = rcv.disp._fwSSM
    steps = {"not started": lambda: None, "started": lambda: ssm._HMDrsBB(False),
             "expired": lambda: ssm._HMDrsBB(True), "cleaned up": ssm._CleanUp}
    answers = []
    for change in steps.values():
        change()
        reports.clear()
        answers.append((rcv.disp._DispatchMessage(message(RCV)), fatal_codes(reports)))
    assert answers == [(True, []), (False, ["VFE_00063"]), (False, ["VFE_00063"]), (True, [])]
    assert len(queued(r1)) == 2


class Internal(_ICoreLetter):
    isValid, isInternalMsg = True, True


def stale():
    m = message(RCV)
    m.CleanUp()
    return m


@pytest.mark.parametrize("make", [lambda: None, object, stale, Internal],
                         ids=["none", "no message", "message not valid", "internal message"])
def test_what_is_no_message_to_dispatch(rcv, reports, make):
    rcv.add(RCV)
    assert rcv.disp._DispatchMessage(make()) is False and fatal_codes(reports) == ["VFE_00064"]


def test_messaging_off(rcv, reports, messaging_off):
    assert rcv.disp._DispatchMessage(object()) is False and fatal_codes(reports) == []


# ---- payloads -------------------------------------------------------------------------------

def test_a_marshalled_payload_travels_in_the_dump(rcv):
    r1, r2 = rcv.add(RCV), rcv.add(RCV + 1)
    pld = cargo(n=1)
    msg = message(PR.ePGlobalBroadcast, payload=pld)
    assert rcv.disp._DispatchMessage(msg) is True and msg.payload is pld
    for e in queued(r1) + queued(r2):
        assert e._ARBackJournalItem__dp is None and e._ARBackJournalItem__bC is None
        got = e._message.payload
        assert got is not pld and got.GetParameter("n") == 1


def test_a_shared_payload_is_one_object_for_every_receiver(rcv):
    r1, r2 = rcv.add(RCV), rcv.add(RCV + 1)
    lock = threading.Lock()  # no dump can carry it: the payload travels as it is
    pld = cargo(shared=True, lock=lock)
    msg = message(PR.ePGlobalBroadcast, payload=pld)
    assert rcv.disp._DispatchMessage(msg) is True and msg.payload is pld
    entries = queued(r1) + queued(r2)
    assert [(e._ARBackJournalItem__dp, e._ARBackJournalItem__bC) for e in entries] == [(pld, False)] * 2
    msgs = [e._message for e in entries]
    assert all(m.payload is pld for m in msgs)
    # One receiver done with its message leaves the payload to the other.
    entries[0].CleanUp()
    assert pld.isValidPayload and msgs[1].payload.GetParameter("lock") is lock


class Foreign(_ICoreLetter):
    """A message of another class that carries `payload_` (the runtime's own messages take
    only payloads of the runtime)."""

    def __init__(self, msg_, payload_):
        super().__init__()
        self._m, self._p = msg_, payload_

    isValid = property(lambda self: True)
    isInternalMsg = property(lambda self: False)
    isFwMsg = property(lambda self: True)
    payload = property(lambda self: self._p)
    header = property(lambda self: self._m.header)


class Unmarshalled:
    """A payload that travels as it is."""
    isMarshalingRequired = False


class BrokenDump(Foreign):
    """A foreign message whose dump fails after the payload was taken off it; putting the
    payload back raises `putBackError` when set."""

    def __init__(self, msg_, payload_, putBackError=None):
        super().__init__(msg_, payload_)
        self.attached, self.putBackError = [], putBackError

    def AttachPayload(self, payload_):
        self.attached.append(payload_)
        if payload_ is not None and self.putBackError:
            raise self.putBackError
        old, self._p = self._p, payload_
        return old

    @property
    def isFwMsg(self):
        raise LookupError("dump")


@pytest.mark.parametrize("putBackError", [None, RuntimeError("put back")])
def test_a_dispatch_that_raises_puts_the_payload_back(rcv, monkeypatch, putBackError):
    # The dispatch's own exception goes on; a put-back that raises is shown, never thrown.
    shown = []
    monkeypatch.setattr(sys, "unraisablehook", shown.append)
    r1, pld = rcv.add(RCV), Unmarshalled()
    msg = BrokenDump(message(RCV), pld, putBackError)
    with pytest.raises(LookupError, match="dump"):
        rcv.disp._DispatchMessage(msg)
    assert msg.attached == [None, pld] and queued(r1) == []
    assert [str(u.exc_value) for u in shown] == ([] if putBackError is None else ["put back"])
    assert putBackError is not None or msg.payload is pld


class OwnSerialiser:
    isMarshalingRequired = True
    isCustomMarshalingRequired = True


def test_custom_marshalling_is_refused_silently(rcv, reports):
    r1 = rcv.add(RCV)
    assert rcv.disp._DispatchMessage(Foreign(message(RCV), OwnSerialiser())) is False
    assert reports.all() == [] and queued(r1) == []


# ---- receivers that refuse -------------------------------------------------------------------

class Ending(Receiver):
    """A receiver whose push ends the task of the receiver `other` (its target goes)."""

    def _PushMessage(self, *args, **kwargs):
        self.other.task.state = ES.eDone
        return super()._PushMessage(*args, **kwargs)


def test_refusing_receivers(rcv, reports):
    ending, gone = rcv.add(RCV, cls=Ending), rcv.add(RCV + 1)
    stopped, aborting, fullq = rcv.add(RCV + 2), rcv.add(RCV + 3), rcv.add(RCV + 4, size=2)
    ending.other = gone
    stopped.task.state = ES.eDone           # not operating: no target at all
    aborting.task.state = ES.ePendingRun    # operating, takes nothing: abort
    full(fullq)
    msg = message(PR.ePGlobalBroadcast)
    reports.clear()
    assert rcv.disp._DispatchMessage(msg) is True
    assert [c for c in reports.codes("journalface") if c] == ["UE_00150", "UE_00152"]
    assert rcv.disp._CoreRelay__iam._DeliveryRetryMap__map == {RCV + 3: 1, RCV + 4: 1}
    [bl] = backlog(rcv.disp)
    assert [t._dispatchAgent for t in bl._dispatchTargets] == [fullq]
    assert bl._retryMap._DeliveryRetryMap__map == {RCV + 4: 1} and rcv.disp._CoreRelay__p == [RCV + 4]
    assert [len(queued(r)) for r in (ending, gone, stopped, aborting)] == [1, 0, 0, 0]


def test_a_receiver_with_messages_waiting_gets_none_directly(rcv):
    r1 = rcv.add(RCV, size=2)
    full(r1)
    first, second = message(RCV), message(RCV)
    assert rcv.disp._DispatchMessage(first) and rcv.disp._DispatchMessage(second)
    entries = backlog(rcv.disp)
    assert [e._msgUID for e in entries] == [first.uniqueID, second.uniqueID]
    # Refused: one retry less; waiting behind it: all three retries.
    assert [e._retryMap._DeliveryRetryMap__map for e in entries] == [{RCV: 1}, {RCV: 0}]


def test_the_back_log_entry_is_made_through_the_class_attribute(rcv, monkeypatch):
    made = []

    class Entry(_CoreRelay._DispBackJournalItem):
        def __init__(self, *args, **kwargs):
            made.append((args, kwargs))
            super().__init__(*args, **kwargs)

    monkeypatch.setattr(_CoreRelay, "_DispBackJournalItem", Entry)
    full(rcv.add(RCV, size=2))
    msg = message(RCV)
    assert rcv.disp._DispatchMessage(msg) is True
    [(args, kwargs)] = made
    [bl] = backlog(rcv.disp)
    assert type(bl) is Entry and args[:2] == (msg.isQyrMsg, msg.uniqueID) and args[2] == bl._msgDump
    assert args[3] is bl._dispatchTargets and args[4] == {RCV: 1}
    assert kwargs == {"pldDump_": None, "bCustomPL_": None, "customDesCB_": None}


def test_the_ninth_refusal_in_a_row_is_told_and_the_message_still_waits(rcv, reports):
    r1 = rcv.add(RCV, size=2)
    full(r1)
    for _ in range(8):
        rcv.disp._CoreRelay__iam._UpdateMap(RCV)  # 8 refusals so far
    msg = message(RCV)
    assert rcv.disp._DispatchMessage(msg) is True
    assert warnings(reports).count(text("eLogMsg_CoreRelay_TID_012", 9, RCV)) == 1
    [bl] = backlog(rcv.disp)
    assert bl._msgUID == msg.uniqueID and rcv.disp._CoreRelay__p == [RCV]
    # Waiting messages of a receiver that keeps refusing go behind the others.
    assert rcv.disp._DispatchMessage(message(RCV)) is True
    assert [e._retryMap._DeliveryRetryMap__map for e in backlog(rcv.disp)] == [{RCV: 1}, {RCV: 2}]


class EndsAfterLookUp(Receiver):
    """A receiver whose task ends right after the dispatch has read its task id: its target
    was valid at the look-up, its agent no longer operates at the push."""

    @property
    def _agentTaskID(self):
        uid = super()._agentTaskID
        if self.end_on_read:
            self.task.state = ES.eDone
        return uid

    end_on_read = False


class StopsOperatingAfterLookUp(Receiver):
    """A receiver that says it no longer operates right after the dispatch has read its task
    id, while its task still runs: its queue would take the message, so only the
    dispatcher's own test keeps it from getting it."""

    @property
    def _agentTaskID(self):
        uid = super()._agentTaskID
        if self.end_on_read:
            self.stopped = True
        return uid

    @property
    def _isOperating(self):
        return not self.stopped and super()._isOperating

    def _PushMessage(self, *args, **kwargs):
        self.pushes += 1
        return super()._PushMessage(*args, **kwargs)

    end_on_read = stopped = False
    pushes = 0


@pytest.mark.parametrize("cls", [EndsAfterLookUp, StopsOperatingAfterLookUp], ids=["task ended", "agent stopped"])
def test_a_receiver_that_no_longer_operates_gets_nothing(rcv, reports, cls):
    r1 = rcv.add(RCV, cls=cls)
    rcv.disp._CoreRelay__iam._UpdateMap(RCV)
    r1.end_on_read = True
    msg = message(RCV)
    reports.clear()
    assert rcv.disp._DispatchMessage(msg) is False
    assert reports.codes("journalface") == ["UE_00151"]
    assert text("eLogMsg_CoreRelay_TID_002", RCV, msg.header) in [r[3] for r in reports.all()]
    assert queued(r1) == [] and backlog(rcv.disp) == [] and rcv.disp._CoreRelay__p == []
    assert rcv.disp._CoreRelay__iam._DeliveryRetryMap__map == {}
    assert getattr(r1, "pushes", 0) == 0


class EndsItsTaskAfterLookUp(Receiver):
    """A receiver of a runtime task (its state kept by the runtime's state holder) whose task
    ends right after the dispatch has read its task id: the operating answer its target's
    test read earlier in the dispatch no longer stands."""

    @property
    def _agentTaskID(self):
        uid = super()._agentTaskID
        if self.end_on_read:
            assert self._dTask._tskState._SetGetStateID(ES.eDone) is ES.eDone
        return uid

    end_on_read = False


@contextlib.contextmanager
def runtime_receiver(rcv, cls):
    """A receiver of a runtime task (its state kept by the runtime's state holder), registered."""
    rbl = cls(K.eFwRbl)
    task = _CoreJob(rbl_=rbl)
    try:
        uid = rbl._agentTaskID
        rcv.roster.Add(uid)
        assert rcv.disp._RegisterAgentDispatchFilter(default_filter(uid), rbl)
        yield rbl, task, uid
    finally:
        task.CleanUp()


@pytest.mark.parametrize("ends, codes", [(False, ["UE_00152"]), (True, ["UE_00151"])],
                         ids=["initialized: refuses the push", "ended after the look-up"])
def test_a_receiver_of_a_runtime_task_is_tested_again_after_its_state_changed(rcv, reports, ends, codes):
    with runtime_receiver(rcv, EndsItsTaskAfterLookUp) as (rbl, task, uid):
        rbl.end_on_read = ends
        reports.clear()
        assert rcv.disp._DispatchMessage(message(uid)) is False
        assert reports.codes("journalface") == codes
        assert rbl._isOperating is not ends and backlog(rcv.disp) == []


def end_task(rbl, task):
    assert task._tskState._SetGetStateID(ES.eDone) is ES.eDone


def clean_up_runnable(rbl, task):
    rbl.CleanUp()


@pytest.mark.parametrize("change", [end_task, clean_up_runnable], ids=["task ended", "runnable cleaned up"])
def test_a_receiver_answered_by_an_earlier_dispatch_is_tested_again_after_a_change(rcv, reports, change):
    # The first dispatch finds the receiver operating (its push is refused: the task has not
    # started); after the change the next one finds no valid target.
    with runtime_receiver(rcv, Receiver) as (rbl, task, uid):
        reports.clear()
        assert rcv.disp._DispatchMessage(message(uid)) is False
        assert reports.codes("journalface") == ["UE_00152"]
        change(rbl, task)
        reports.clear()
        assert rcv.disp._DispatchMessage(message(uid)) is False
        assert reports.codes("journalface") == ["UE_00061"] and backlog(rcv.disp) == []


def test_a_full_back_log_loses_the_message_with_a_warning(rcv, reports):
    r1 = rcv.add(RCV, size=2)
    full(r1)
    q = rcv.disp._CoreRelay__iq
    while q.PushNowait(object()):
        pass
    msg = message(RCV)
    assert rcv.disp._DispatchMessage(msg) is False
    assert text("eLogMsg_CoreRelay_TID_003", 200, RCV, msg.header) in warnings(reports)
    assert rcv.disp._CoreRelay__p == []


class Stopping(Receiver):
    """A receiver whose push stops the dispatcher's task (and is refused)."""

    def _PushMessage(self, *args, **kwargs):
        self.disp._dTask.state = ES.ePendingStopRequest
        return X.eStopOrNOK


def test_the_dispatcher_stopping_midway(rcv):
    first, second = rcv.add(RCV), rcv.add(RCV + 1)
    rcv.add(RCV + 2, cls=Stopping).disp = rcv.disp
    # The receivers served before the stop keep the message; the answer is false.
    assert rcv.disp._DispatchMessage(message(PR.ePGlobalBroadcast)) is False
    assert len(queued(first)) == 1 and len(queued(second)) == 1 and backlog(rcv.disp) == []
