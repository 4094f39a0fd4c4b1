"""Messages and a runnable: pushes into its external queue, sends on behalf of its task,
the external-queue entries, and the forwarding of dispatch-filter requests."""

import pytest

from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwmsg.disp.relaysieve import _DispatchFilter
from _raz.fwssys.fwmsg.msg.coreletterface import _ICoreLetter, _ICoreLetterHeader
from _raz.fwssys.fwmsg.msg.corefifo import _CoreFifo
from _raz.fwssys.fwmsg.msg.letterterms import (_EMessageChannel, _EMessageCluster, _EMessageLabel, _EMessagePeer,
                                               _EMessageType)
from qyrbelrte.api import IXPayload

from rblkit import AC, ES, IMSG, RUN, XMSG, K, Rbl, Task, X, codes, text

Entry = _AbsRunnable._ARBackJournalItem
CH = _EMessageChannel
MT = _EMessageType


class Header(_ICoreLetterHeader):
    def __init__(self, typeID=MT.eTIntraProcess, channelID=CH.eChInterTask):
        super().__init__()
        self._t, self._c = typeID, channelID

    typeID = property(lambda self: self._t)
    channelID = property(lambda self: self._c)
    isInternalMsg = property(lambda self: self._c is CH.eChIntraTask)


class Message(_ICoreLetter):
    def __init__(self, uid=-7, header=None, valid=True, qyr=False):
        super().__init__()
        self._uid, self._h, self._valid, self._qyr = uid, header or Header(), valid, qyr

    uniqueID = property(lambda self: self._uid)
    header = property(lambda self: self._h)
    isValid = property(lambda self: self._valid)
    isQyrMsg = property(lambda self: self._qyr)


class Profile:
    def __init__(self, xq=None, iq=None):
        self.isValid, self.externalQueue, self.internalQueue, self.dtaskName = True, xq, iq, "P"
        self.args, self.kwargs = [], {}


def receiver(state=ES.eRunning, size=0, callbacks=(XMSG, RUN), **attrs):
    rbl = Rbl(*callbacks, **attrs)()
    xq = _CoreFifo(maxSize_=size) if rbl._isProvidingExternalQueue else None
    profile = Profile(xq=xq, iq=_CoreFifo() if rbl._isProvidingInternalQueue else None)
    rbl._RblSetTaskProfile(profile)
    task = Task(profile, state)
    rbl._RblSetTask(task)
    return rbl, task, xq


def Dispatcher(state=ES.eRunning):
    """A dispatcher runnable that records what it is asked."""
    def record(name, answer):
        def op(self, *args, **kwargs):
            self.asked.append((name, args, kwargs))
            if name == "deregister":
                self.receivers.append(args[0].receiverID)
            return answer(self) if callable(answer) else answer
        return op
    cls = Rbl(RUN, _RegisterAgentDispatchFilter=record("register", True),
              _DeregisterAgentDispatchFilter=record("deregister", "erased"),
              _DispatchMessage=record("dispatch", "delivered"),
              _DeserializeMsg=record("deserialize", lambda self: self.rebuilt))
    disp = cls(K.eFwDsprRbl)
    disp.asked, disp.rebuilt, disp.receivers = [], None, []
    profile = Profile()
    disp._RblSetTaskProfile(profile)
    disp._RblSetTask(Task(profile, state))
    return disp


# ---- push ------------------------------------------------------------------------------------

# state, api context -> pushed
PUSH = {
    "running": (ES.eRunning, AC.eRun, True),
    "stopping in tear-down": (ES.ePendingStopRequest, AC.eTeardown, True),
    "stopping elsewhere": (ES.eProcessingStopped, AC.eRun, False),
    "pending run": (ES.ePendingRun, AC.eRun, False),
    "done": (ES.eDone, AC.eTeardown, False),
    "aborting": (ES.eProcessingAborted, AC.eTeardown, False),
}


@pytest.mark.parametrize("state,context,pushed", PUSH.values(), ids=PUSH.keys())
def test_push_window(reports, state, context, pushed):
    rbl, task, xq = receiver(state)
    task.taskApiContext = context
    cb = object()
    r = rbl._PushMessage(Message(-7, qyr=True), b"dump", b"pld", bCustomPL_=True, customDesCB_=print, callback_=cb)
    assert r is (X.eContinueOrOK if pushed else X.eAbortOrFailed)
    assert xq.qsize == (1 if pushed else 0) and reports.all() == []
    if pushed:
        e = xq.PopNowait()
        assert isinstance(e, Entry) and (e._sortKey, e._msgUID, e._callback) == (7, -7, cb)
        assert (e._ARBackJournalItem__bX, e._ARBackJournalItem__dm, e._ARBackJournalItem__dp,
                e._ARBackJournalItem__bC, e._ARBackJournalItem__cdcb) == (True, b"dump", b"pld", True, print)


def test_push_refused_without_task_queue_or_while_ceasing(reports):
    rbl = Rbl(XMSG)()
    assert rbl._PushMessage(Message(), b"d") is X.eAbortOrFailed  # no owning task
    no_queue = Rbl(RUN)()
    profile = Profile()
    no_queue._RblSetTaskProfile(profile)
    no_queue._RblSetTask(Task(profile, ES.eRunning))
    assert no_queue._PushMessage(Message(), b"d") is X.eAbortOrFailed  # nothing to push into
    ceasing, task, xq = receiver()
    ceasing._CreateCeaseTLB()
    assert ceasing._PushMessage(Message(), b"d") is X.eAbortOrFailed and xq.qsize == 0


def test_full_queue_warns_only_while_running(reports):
    rbl, task, xq = receiver(size=2)
    for uid in (1, 2):
        assert rbl._PushMessage(Message(uid), b"d") is X.eContinueOrOK
    assert rbl._PushMessage(Message(-3), b"d") is X.eStopOrNOK
    warnings = [r for r in reports.all() if r[1] == "_LogWarning"]
    assert [w[3] for w in warnings] == [text("eLogMsg_AbsRunnable_TID_002", 5001, -3)]
    reports.clear()
    task.state, task.taskApiContext = ES.ePendingStopRequest, AC.eTeardown
    assert rbl._PushMessage(Message(-4), b"d") is X.eStopOrNOK and reports.all() == []


# ---- send ------------------------------------------------------------------------------------

def test_send_of_an_external_message_goes_to_the_dispatcher(reports):
    disp = Dispatcher()
    rbl, task, _ = receiver()
    msg = Message(5)
    assert rbl._SendMessage(msg) == "delivered" and disp.asked == [("dispatch", (msg,), {})]
    task.state, task.taskApiContext = ES.ePendingStopRequest, AC.eTeardown
    assert rbl._SendMessage(msg) == "delivered"
    task.taskApiContext = AC.eRun
    assert rbl._SendMessage(msg) is False and len(disp.asked) == 2 and reports.all() == []


# how the message or runnable is made -> code (none: refused without a report)
SEND_REFUSALS = {
    "no message": (lambda rbl, task: None, None),
    "invalid message": (lambda rbl, task: Message(valid=False), None),
    "not started": (lambda rbl, task: (setattr(task, "state", ES.eInitialized), Message())[1], None),
    "aborting": (lambda rbl, task: (setattr(task, "state", ES.eFailedByXCmdReturn), Message())[1], None),
    "ceasing": (lambda rbl, task: (rbl._CreateCeaseTLB(), Message())[1], None),
    "other type": (lambda rbl, task: Message(header=Header(MT.eTIncoming)), "VFE_00111"),
    "custom channel": (lambda rbl, task: Message(header=Header(channelID=CH.eChCustom)), "VFE_00111"),
    "type as a plain number": (lambda rbl, task: Message(header=Header(-101)), "VFE_00111"),
    "internal message": (lambda rbl, task: Message(header=Header(channelID=CH.eChIntraTask)), None),
}


@pytest.mark.parametrize("make,code", SEND_REFUSALS.values(), ids=SEND_REFUSALS.keys())
def test_send_refusals(reports, make, code):
    disp = Dispatcher()
    rbl, task, _ = receiver()
    assert rbl._SendMessage(make(rbl, task)) is False
    assert codes(reports) == ([code] if code else []) and disp.asked == []


def asked(name, answer=True):
    """A queue query that notes each time it is asked."""
    return property(lambda self: (self.calls.append((name, (), {})), answer)[1])


# the runnable class's own queue queries (the send asks the runnable whether it provides an
# external queue, which reads two more) -> the one that is asked
SENDER_QUEUE = {
    "the query redefined": "_isProvidingExternalQueue",
    "a query it reads redefined": "_isProvidingProcessExternalMsg",
}


@pytest.mark.parametrize("name", SENDER_QUEUE.values(), ids=SENDER_QUEUE.keys())
def test_the_senders_queue_query_is_asked_as_its_class_defines_it(reports, monkeypatch, name):
    disp = Dispatcher()
    rbl, task, _ = receiver(**{name: asked(name)})
    rbl.calls.clear()
    assert rbl._SendMessage(Message(5)) == "delivered" and rbl.calls == [(name, (), {})]
    # A class that keeps the runtime's queries until after its first send: asked from the next one.
    plain, _, _ = receiver()
    assert plain._SendMessage(Message(6)) == "delivered"
    monkeypatch.setattr(type(plain), name, asked(name))
    plain.calls.clear()
    assert plain._SendMessage(Message(7)) == "delivered" and plain.calls == [(name, (), {})]
    assert len(disp.asked) == 3 and reports.all() == []


def test_send_without_owning_task_or_dispatcher(reports):
    assert Rbl(XMSG)()._SendMessage(Message()) is False
    rbl, task, _ = receiver()
    assert rbl._SendMessage(Message()) is False and reports.all() == []  # no dispatcher yet


def test_send_with_messaging_off_warns_once(reports, messaging_off):
    rbl, task, _ = receiver(callbacks=(RUN,))
    assert all(rbl._SendMessage(Message()) is False for _ in range(3))
    assert codes(reports) == ["UE_00241"]


# ---- entries ------------------------------------------------------------------------------------

def test_a_triggered_batch_is_ordered_by_message_creation(reports):
    entries = [Entry(False, uid, b"d") for uid in (-7, 3, -2)]
    ordered = sorted(entries, key=_AbsRunnable._AbsRunnable__SortKey)
    assert [e._msgUID for e in ordered] == [-2, 3, -7]


class Payload(IXPayload):
    def __init__(self, marshal):
        self.marshal, self.detached = marshal, 0

    @property
    def isMarshalingRequired(self):
        return self.marshal

    def DetachContainer(self):
        self.detached += 1


class Rebuilt:
    def __init__(self, payload):
        self.payload, self.cleaned = payload, 0

    def AttachPayload(self, pld_):
        assert pld_ is None
        return self.payload

    def CleanUp(self):
        self.cleaned += 1


def test_message_is_rebuilt_once_through_the_dispatcher(reports):
    e = Entry(True, -9, b"m", pldDump_=b"p", bCustomPL_=False, customDesCB_=None)
    assert e._message is None  # no dispatcher yet: nothing asked, nothing kept
    disp = Dispatcher()
    assert e._message is None  # the rebuild failed: asked, and asked again next time
    disp.rebuilt = Rebuilt(None)
    assert e._message is disp.rebuilt and e._message is disp.rebuilt
    assert disp.asked == [("deserialize", (True, -9, b"m"), {"pldDump_": b"p", "bCustomPL_": False,
                                                                "customDesCB_": None})] * 2


def test_each_read_asks_the_dispatcher_the_class_holds_then(reports):
    first, second = Dispatcher(), Dispatcher()
    first.rebuilt = Rebuilt(None)
    e = Entry(False, 4, b"m")
    for holder, expected in ((second, None), (None, None), (first, first.rebuilt), (second, first.rebuilt)):
        Entry._FwDispInst = holder
        assert e._message is expected
    assert len(first.asked) == 1 and len(second.asked) == 1  # a kept message asks no one


@pytest.mark.parametrize("marshal,detached", [(True, 1), (False, 0)])
def test_clean_up_detaches_a_marshalled_payload(reports, marshal, detached):
    disp = Dispatcher()
    payload = Payload(marshal)
    disp.rebuilt = Rebuilt(payload)
    e = Entry(False, 4, b"m", callback_=print)
    assert e._message is disp.rebuilt
    e.CleanUp()
    assert payload.detached == detached and disp.rebuilt.cleaned == 1
    assert (e._message, e._msgUID, e._callback, e._ARBackJournalItem__dm) == (None,) * 4
    e.CleanUp()
    assert disp.rebuilt.cleaned == 1 and e._ToString() is None


def test_queue_clean_up_ends_the_entries_left(reports):
    rbl, task, xq = receiver()
    rbl._PushMessage(Message(1), b"d")
    xq.CleanUp()
    assert xq.qsize == 0 and xq.PopNowait() is None


# ---- dispatch-filter forwarding ---------------------------------------------------------------------

def external_filter(receiver_id=5001, channel=CH.eChInterTask):
    return _DispatchFilter(MT.eTIntraProcess, channel, _EMessageCluster.eCDontCare, _EMessageLabel.eLDontCare,
                           _EMessagePeer.ePDontCare, receiver_id)


def internal_filter():
    # An internal filter names its sender as its receiver.
    return external_filter(_EMessagePeer.ePDontCare, CH.eChIntraTask)


def forward(rbl, f, callback=None, add=True):
    return rbl._AbsRunnable__ForwardDispatchFilterRequest(f, callback_=callback, bAdd_=add)


def test_external_filters_go_to_the_dispatcher(reports):
    disp = Dispatcher()
    rbl, task, _ = receiver()
    f = external_filter()
    assert forward(rbl, f) is True and f.isValid
    assert forward(rbl, f, add=False) == "erased" and not f.isValid  # removal ends the filter handed in
    assert [a[0] for a in disp.asked] == ["register", "deregister"]
    assert disp.asked[0][1] == (f, rbl) and disp.asked[0][2] == {"callback_": None}


def test_internal_filters_go_to_the_own_registry(reports):
    rbl, task, _ = receiver(callbacks=(XMSG, IMSG, RUN))
    reg = rbl._AbsRunnable__cbr
    f = internal_filter()
    assert forward(rbl, f) is True and reg._regSize == 1
    g = internal_filter()
    assert forward(rbl, g, add=False) is True and reg._regSize == 0 and not g.isValid and not f.isValid
    # Without a registry (internal queue only) there is nowhere to go.
    only_internal = Rbl(IMSG, RUN)()
    only_internal._RblSetTaskProfile(Profile(iq=_CoreFifo()))
    assert forward(only_internal, internal_filter()) is False and codes(reports) == []


# runnable, filter -> code (false in every row)
FILTER_REFUSALS = {
    "dispatcher itself": (lambda: Dispatcher(), external_filter, "VFE_00116"),
    "not a filter": (lambda: receiver()[0], lambda: object(), "VFE_00117"),
    "invalid filter": (lambda: receiver()[0], lambda: _DispatchFilter(1, 2, 3, 4, 5, 6), "VFE_00117"),
    "custom filter": (lambda: receiver()[0], lambda: external_filter(channel=CH.eChCustom), "VFE_00118"),
    "internal filter, no internal queue": (lambda: receiver()[0],
                                          internal_filter, "VFE_00119"),
    "external filter, no external queue": (lambda: receiver(callbacks=(IMSG, RUN))[0], external_filter,
                                           "VFE_00120"),
    "ceasing": (lambda: _ceasing(), external_filter, None),
}


def _ceasing():
    rbl = receiver()[0]
    rbl._CreateCeaseTLB()
    return rbl


@pytest.mark.parametrize("make,filt,code", FILTER_REFUSALS.values(), ids=FILTER_REFUSALS.keys())
def test_filter_refusals(reports, make, filt, code):
    rbl, f = make(), filt()
    reports.clear()
    assert forward(rbl, f, add=False) is False
    assert codes(reports) == ([code] if code else [])
    assert not isinstance(f, _DispatchFilter) or f.isValid or code == "VFE_00117"  # a refused filter stays


def test_callback_signature_is_checked_for_its_kind(reports):
    disp = Dispatcher()
    rbl, task, _ = receiver()
    assert forward(rbl, external_filter(), callback=lambda: None) is False
    assert codes(reports) and disp.asked == []
    assert forward(rbl, external_filter(), callback=lambda xmsg_: None) is True


def test_filters_with_messaging_off_are_refused_silently(reports, messaging_off):
    rbl = Rbl(RUN)()
    assert forward(rbl, object()) is False and reports.all() == []


def test_first_end_of_processing_state_removes_the_default_filter(reports):
    disp = Dispatcher()
    rbl, task, _ = receiver()
    rbl._SetJobCondition(ES.eProcessingStopped)
    rbl._SetJobCondition(ES.eProcessingAborted)
    asked = [a for a in disp.asked if a[0] == "deregister"]
    assert len(asked) == 1 and task.state is ES.eProcessingAborted
    f = asked[0][1][0]
    assert disp.receivers == [5001] and not f.isValid  # cleaned up once the removal was asked
    # The dispatcher itself, and a dispatcher that does not run, are not asked.
    disp.asked.clear()
    disp._SetJobCondition(ES.eProcessingStopped)
    idle = Dispatcher(ES.eInitialized)
    rbl2, task2, _ = receiver()
    rbl2._SetJobCondition(ES.eProcessingStopped)
    assert disp.asked == [] and idle.asked == [] and task2.state is ES.eProcessingStopped
