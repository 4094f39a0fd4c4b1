"""The message manager's send and broadcast requests: the ordered checks with their reports,
the silent refusals, the label and cluster test against the cluster map, the payload by its
kind, the hand-over to the sending task and the request frame."""

import enum

import pytest

from postkit import BASE, RCV1, RCV2, SND, Broadcast, Send, XTask
from relaykit import text, warnings
from _raz.fwssys.assys import corecommons
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP
from _raz.fwssys.fwmsg.apiimpl.letterpostcore import _LetterPostCore, _failedTuple
from _raz.fwssys.fwmsg.msg import lettercore, lettertopcore
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore, _XTaskCfgBase
from _rfwg import gateletters
from qyrbelrte.api import EXmsgPredefinedID as X, IPayload, IRCTask, IXPayload

MIN = X.MinUserDefinedID.value
C, L = MIN, MIN + 1
Proc = _LetterPostCore._LetterPostCore__ProcSendRequest


class Colour(enum.Enum):
    red = 501002


class Own(enum.IntEnum):
    cluster = MIN + 10
    label = MIN + 11


class BadPayload(IXPayload):
    isValidPayload = False


class EmptyPayload(IXPayload):
    isValidPayload, numParameters, isMarshalingRequired = True, 0, True


class OwnSerialiser(IPayload):
    isValidPayload, isCustomMarshalingRequired = True, True


class Miscounted:
    """A payload class of the gate that reports one parameter too many."""

    def __init__(self, cont_=None, bSkipSerDes_=False):
        self.cont, self.detached = cont_, 0

    isValidPayload = True
    numParameters = property(lambda self: len(self.cont) + 1)

    def DetachContainer(self):
        self.detached += 1


def stopped(p, uid):
    p.conn.tasks[uid].running = False
    return uid


def no_queue(p, uid):
    p.conn.tasks[uid].config.isExternalQueueEnabled = False
    return uid


# the request -> its report (a user error's code)
REFUSED = {
    "to itself": (lambda p: Send(0, L, C), "UE_00200"),
    "to its own id": (lambda p: Send(SND, L, C), "UE_00200"),
    "to its own task": (lambda p: Send(p.sender, L, C), "UE_00200"),
    "to the don't-care receiver": (lambda p: Send(X.DontCare, L, C), "UE_00195"),
    "to a text": (lambda p: Send("task", L, C), "UE_00199"),
    "to a float": (lambda p: Send(501002.0, L, C), "UE_00199"),
    "to none": (lambda p: Send(None, L, C), "UE_00199"),
    "to a member of a plain enumeration": (lambda p: Send(Colour.red, L, C), "UE_00199"),
    "to a task detached from the framework": (lambda p: Send(XTask(RCV1, detached=True), L, C), "UE_00198"),
    "to the id at the base": (lambda p: Send(BASE, L, C), "UE_00202"),
    "to the broadcast id as a plain number": (lambda p: Send(int(X.Broadcast), L, C), "UE_00202"),
    "to an unknown id": (lambda p: Send(BASE + 50, L, C), "UE_00203"),
    "to the main task, none registered": (lambda p: Send(X.MainTask, L, C), "UE_00197"),
    "to a task not started": (lambda p: Send(stopped(p, RCV1), L, C), "UE_00205"),
    "to a task without external queue": (lambda p: Send(no_queue(p, RCV1), L, C), "UE_00206"),
    "broadcast with the don't-care label": (lambda p: Broadcast(X.DontCare), "UE_00207"),
    "broadcast with a label below the minimum": (lambda p: Broadcast(MIN - 1, C), "UE_00207"),
    "label below the minimum": (lambda p: Send(RCV1, MIN - 1, C), "UE_00208"),
    "cluster below the minimum": (lambda p: Send(RCV1, L, MIN - 1), "UE_00208"),
    "a text as cluster": (lambda p: Send(RCV1, L, "c"), "UE_00208"),
    "a text as payload": (lambda p: Send(RCV1, L, C, "payload"), "UE_00155"),
    "a list as payload": (lambda p: Send(RCV1, L, C, [1]), "UE_00155"),
    "a payload that is not valid": (lambda p: Send(RCV1, L, C, BadPayload()), "UE_00157"),
    "a container with its own serialiser": (lambda p: Send(RCV1, L, C, OwnSerialiser()), "UE_00156"),
}


@pytest.mark.parametrize("request_,code", REFUSED.values(), ids=REFUSED.keys())
def test_refused_requests(post, reports, request_, code):
    assert request_(post) == 0
    assert reports.codes() == [code] and post.handed == []


def test_the_report_shows_the_receiver_as_given(post, reports):
    task = XTask(RCV1, detached=True)
    assert Send(task, L, C) == 0
    mid = text("eLogMsg_QyrMsgMgrImpl_TID_013")
    assert reports.all()[0][3] == text("eLogMsg_QyrMsgMgrImpl_TID_019", mid, task)
    reports.clear()
    assert Send(RCV1, L, C, "payload") == 0
    texts = ["501001", str(RCV1)]
    assert reports.all()[0][3] == text("eLogMsg_QyrMsgMgrImpl_TID_023", mid, "IPayload", "dict", "str", str(L), str(C),
                                       *texts, MIN)


def test_a_map_whose_payload_is_not_made_is_refused(post, reports, monkeypatch):
    made = []
    monkeypatch.setattr(gateletters, "_XPayload", lambda **kw: made.append(Miscounted(**kw)) or made[-1])
    cont = {"a": 1}
    assert Send(RCV1, L, C, cont) == 0 and reports.codes() == ["UE_00158"]
    assert made[0].detached == 1 and cont == {"a": 1}
    mid = text("eLogMsg_QyrMsgMgrImpl_TID_013")
    assert reports.all()[0][3] == text("eLogMsg_QyrMsgMgrImpl_TID_030", mid, "IXPayload", 1, str(L), str(C), str(SND),
                                       str(RCV1), MIN)


class RunState:
    """The run-state record: the framework's shutdown begins at the `at`-th question."""

    def __init__(self, at=1):
        self.asked, self.at = 0, at

    def _HMLZAC(self):
        self.asked += 1
        return self.asked >= self.at


@pytest.fixture
def run_state():
    previous = _CoreCommons._HMDivCE()
    yield lambda rs: _CoreCommons._HMDivCG(rs)
    _CoreCommons._HMDivCG(previous)


# how the runtime is made unable to take messages (or the receiver found ending)
SILENT = {
    "no connector published": lambda p, rs: _CoreGateLinkAP._APSetCoreGateLink(None, None),
    "a lifecycle failure": lambda p, rs: setattr(p.conn, "errorFree", False),
    "the shutdown begun": lambda p, rs: rs(RunState()),
    "receiver not running once the shutdown began": lambda p, rs: (stopped(p, RCV1), rs(RunState(at=2))),
}


@pytest.mark.parametrize("make", SILENT.values(), ids=SILENT.keys())
def test_silent_refusals(post, reports, run_state, make):
    make(post, run_state)
    assert Send(RCV1, L, C) == 0
    assert reports.all() == [] and post.handed == []


def test_a_thread_without_application_task_is_warned(post, reports):
    post.conn.current = None
    assert Send(RCV1, L, C) == 0
    assert reports.codes() == [0] and warnings(reports) == [
        text("eLogMsg_QyrMsgMgrImpl_TID_014", text("eLogMsg_QyrMsgMgrImpl_TID_013"))]


def test_messaging_off_warns_once(post, reports, messaging_off):
    assert [Send(RCV1, L, C), Broadcast(L, C), Send(X.Broadcast, L, C)] == [0, 0, 0]
    assert len(reports.all()) == 1 and post.handed == []


# ---- accepted requests ------------------------------------------------------------------------

def test_a_send(post):
    uid = Send(RCV1, L, C)
    [h] = post.handed
    assert uid == h.uid > 0 and h.task is post.sender and h.payload is None
    assert (h.sender, h.receiver, h.label, h.cluster) == (SND, RCV1, L, C)
    assert Send(RCV2, L, C) > uid  # unique ids increase


def test_a_switch_replaced_on_its_module_after_a_send_is_asked(post, reports, monkeypatch):
    assert Send(0, L, C) == 0 and reports.codes() == ["UE_00200"]
    reports.clear()
    monkeypatch.setattr(corecommons, "_IsSelfExternalMessagingEnabled", lambda: True)
    assert Send(0, L, C) > 0 and reports.codes() == [] and post.handed[0].receiver == SND


class SubHeader(lettertopcore._XMsgHeaderImpl):
    pass


class SubLetter(lettercore._LetterCore):
    pass


# module, name, the part of a message made of it, a stand-in: read from the module at each send
BUILD_CLASSES = {
    "the header": (lettertopcore, "_XMsgHeaderImpl", lambda msg: msg.header, SubHeader),
    "the message": (lettercore, "_LetterCore", lambda msg: msg, SubLetter),
}


@pytest.mark.parametrize("module,name,part,standin", BUILD_CLASSES.values(), ids=BUILD_CLASSES.keys())
def test_a_class_replaced_on_its_module_between_sends_is_the_one_made(post, monkeypatch, module, name, part, standin):
    own, made = getattr(module, name), []
    post.hand = lambda tx, msg: made.append(type(part(msg))) or True
    assert Send(RCV1, L, C) > 0
    with monkeypatch.context() as m:
        m.setattr(module, name, standin)
        assert Send(RCV1, L, C) > 0
    assert Send(RCV1, L, C) > 0
    assert made == [own, standin, own]


# receiver as given -> the receiver id of the message
RECEIVERS = {
    "a task object": (lambda p: p.conn.tasks[RCV2], RCV2),
    "a callback task": (lambda p: type("Rc", (IRCTask,), {"taskUID": RCV2})(), RCV2),
    "a member of an integer enumeration": (lambda p: enum.IntEnum("Ids", {"rcv": RCV1}).rcv, RCV1),
    "a stopping task": (lambda p: (setattr(p.conn.tasks[RCV1], "running", False),
                                   setattr(p.conn.tasks[RCV1], "stopping", True), RCV1)[2], RCV1),
    "a canceling task": (lambda p: (setattr(p.conn.tasks[RCV1], "running", False),
                                    setattr(p.conn.tasks[RCV1], "canceling", True), RCV1)[2], RCV1),
}


@pytest.mark.parametrize("receiver,expected", RECEIVERS.values(), ids=RECEIVERS.keys())
def test_receivers(post, reports, receiver, expected):
    assert Send(receiver(post), L, C) > 0 and reports.all() == []
    assert post.handed[0].receiver == expected


class Closed(_JobSettingsCore):
    """The runtime's configuration with the receiving queue switched off by its class."""

    isExternalQueueEnabled = property(lambda self: False)


def runtime_config(cls=_JobSettingsCore, xq=True):
    cfg = cls()
    _JobSettingsCore.isExternalQueueEnabled.__set__(cfg, xq)
    return cfg


# the receiver's configuration -> its report (none: sent)
CONFIGS = {
    "the runtime's, queue on": (lambda: runtime_config(), None),
    "the runtime's, queue off": (lambda: runtime_config(xq=False), "UE_00206"),
    "a subclass that redefines the switch": (lambda: runtime_config(Closed), "UE_00206"),
}


@pytest.mark.parametrize("make,code", CONFIGS.values(), ids=CONFIGS.keys())
def test_the_receivers_queue_switch_as_its_configuration_answers(post, reports, make, code):
    post.conn.tasks[RCV1].config = make()
    assert (Send(RCV1, L, C) > 0) is (code is None)
    assert reports.codes() == ([code] if code else [])


# the class whose switch is redefined after a send, the switch's name
SWITCHES = {
    "the configuration's": (_JobSettingsCore, "isExternalQueueEnabled"),
    "its record's": (_XTaskCfgBase, "_isExternalQueueEnabled"),
}


@pytest.mark.parametrize("cls,name", SWITCHES.values(), ids=SWITCHES.keys())
def test_a_queue_switch_redefined_on_its_class_counts_from_the_next_send(post, reports, monkeypatch, cls, name):
    post.conn.tasks[RCV1].config = runtime_config()
    assert Send(RCV1, L, C) > 0 and reports.codes() == []
    monkeypatch.setattr(cls, name, property(lambda self: False))
    assert Send(RCV1, L, C) == 0 and reports.codes() == ["UE_00206"]


def test_the_main_task(post, reports):
    main = post.add(XTask(BASE + 9))
    _CoreCommons._SetMainXTask(main)
    try:
        assert Send(X.MainTask, L, C) > 0 and post.handed[0].receiver == BASE + 9
    finally:
        _CoreCommons._SetMainXTask(None)


def test_a_broadcast(post, reports):
    assert Broadcast(L, C) > 0 and Send(X.Broadcast, L) > 0
    assert [h.broadcast for h in post.handed] == [True, True] and reports.all() == []


def test_labels_and_clusters(post, cluster_map, reports):
    assert Send(RCV1, MIN, MIN) > 0  # at the minimum
    assert cluster_map.IsClusterMember(MIN, MIN)
    assert Send(RCV1, Own.label, Own.cluster) > 0  # members count by value, travel as given
    h = post.handed[-1]
    assert (h.label, h.cluster) == (Own.label, Own.cluster) and cluster_map.IsClusterMember(MIN + 10, MIN + 11)
    assert Send(RCV1) > 0 and Send(RCV1, X.DontCare, C) > 0  # don't care: the map is not asked
    assert set(cluster_map._MsgClusterMap__dictMsgClusters) == {MIN, MIN + 10} and reports.all() == []


def test_payloads(post, reports):
    cont = {"a": 1, "b": 2}
    assert Send(RCV1, L, C, cont) > 0
    h = post.handed[-1]
    assert isinstance(h.payload, IXPayload) and h.params == 2 and cont == {"a": 1, "b": 2}
    mid = text("eLogMsg_QyrMsgMgrImpl_TID_013")
    empty = text("eLogMsg_QyrMsgMgrImpl_TID_024", mid, str(L), str(C), str(SND), str(RCV1), MIN)
    for nothing in ({}, EmptyPayload()):
        assert Send(RCV1, L, C, nothing) > 0 and post.handed[-1].payload is None
    assert warnings(reports) == [empty, empty] and reports.codes() == [0, 0]


def test_the_message_ends_after_the_hand_over(post):
    assert Send(RCV1, L, C) > 0 and not post.handed[0].msg.isValid


# answer of the hand-over, sender running, sender's current error -> report
HAND_OVER = {
    "refused": (False, True, None, True),
    "refused, sender not running": (False, False, None, False),
    "refused, sender in error": (False, True, "error", False),
    "none": (None, True, None, False),
}


@pytest.mark.parametrize("sent,running,error,reported", HAND_OVER.values(), ids=HAND_OVER.keys())
def test_a_refused_hand_over(post, reports, sent, running, error, reported):
    post.sent = sent
    post.sender.running, post.sender.error = running, error
    assert Send(RCV1, L, C) == 0 and Send(X.Broadcast, L, C) == 0
    sent_, cast = post.handed
    expected = [("UE_00192", text("eLogMsg_QyrMsgMgrImpl_TID_034", sent_.text)),
                ("UE_00193", text("eLogMsg_QyrMsgMgrImpl_TID_035", cast.text))] if reported else []
    assert [(r[2], r[3]) for r in reports.all()] == expected


# ---- request frame ---------------------------------------------------------------------------

def test_the_request_frame(post, reports):
    assert Proc() is _failedTuple == (None, None)  # all defaults: a self-addressed request
    assert reports.codes() == ["UE_00200"]
    msg, tx = Proc(L, C, RCV1)
    assert tx is post.sender and msg.header.receiverID == RCV1 and msg.header.labelID == L
    msg.CleanUp()
    msg, tx = Proc(clrID_=C, bBroadcast_=True, lblID_=L)
    assert msg.header.isBroadcastMsg
    msg.CleanUp()
    assert Proc(L, C, RCV1, bInternal_=True) is _failedTuple  # no internal queues
    for bad in (lambda: Proc(1, 2, 3, 4, 5, 6, 7), lambda: Proc(nope=1), lambda: Proc(L, lblID_=L)):
        with pytest.raises(TypeError):
            bad()
    with pytest.raises(TypeError):
        Send()
