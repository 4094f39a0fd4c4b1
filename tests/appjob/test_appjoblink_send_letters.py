"""A connection's send of the runtime's own messages: the internal test of a sender without
an external queue reads the message's header as the message's own query does."""

import pytest

from appjobkit import S, SendOperator
from test_appjoblink_ops import make
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
from _raz.fwssys.fwmsg.msg.lettercore import _LetterCore
from _raz.fwssys.fwmsg.msg.lettertopcore import _XMsgHeaderImpl
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _TaskIDDefines
from qyrbelrte.api import EXmsgPredefinedID
from taskstandins import installed

pytestmark = pytest.mark.timeout(60)

MIN = EXmsgPredefinedID.MinUserDefinedID.value
ME = _TaskIDDefines._COREJOB_ID_BASE + 1
PEER = ME + 1


@pytest.fixture
def roster():
    with installed(ME, PEER) as r:
        yield r


def letter(internal=False, cleaned=False):
    m = _LetterCore(7, _XMsgHeaderImpl(MIN, MIN + 1, ME if internal else PEER, ME, bInternal_=internal))
    assert m.isValid and m.isInternalMsg is internal
    if cleaned:
        m.CleanUp()
    return m


# (message, the answer, the reports) for a sender without an external queue (and with one)
LETTERS = {
    "addressed": (letter, "sent", []),
    "internal": (lambda: letter(internal=True), False, ["VFE_00942"]),
    "cleaned up (not internal, as its query answers)": (lambda: letter(internal=True, cleaned=True), "sent", []),
}


@pytest.mark.parametrize("kind", [_ETaskType.eXTaskThread, _ETaskType.eXTaskTask], ids=["no queue", "queue"])
@pytest.mark.parametrize("make_msg,answer,codes", LETTERS.values(), ids=LETTERS.keys())
def test_send_of_own_letters(roster, connector, proxy, reports, kind, make_msg, answer, codes):
    msg = make_msg()
    if kind is _ETaskType.eXTaskTask:
        answer, codes = "sent", []  # a task with its queue takes internal messages
    op = SendOperator(sent="sent")
    conn = make(proxy, S.eRunning, kind=kind, op=op)
    reports.clear()
    assert conn._SendXMsg(msg) == answer and reports.codes() == codes
    assert op.messages == ([msg] if answer else [])
