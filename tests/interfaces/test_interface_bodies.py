"""The interfaces' real bodies: the API connector's owner-protected clean-up, a message's
classification through its header, and what the interface packages and modules bind."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.assys.ifs.coregatelinkface import _ICoreGateLink
from _raz.fwssys.fwmsg.msg.coreletterface import _ICoreLetter


class Link(_ICoreGateLink):
    def __init__(self, ppass_):
        super().__init__(ppass_)
        self.cleanups = 0

    def _CleanUpByOwnerRequest(self):
        self.cleanups += 1


def test_only_the_owner_pass_cleans_the_connector_up_once():
    link = Link(17)
    link.CleanUp()
    link.CleanUpByOwnerRequest(18)
    assert link.cleanups == 0 and link._myPPass == 17
    link.CleanUpByOwnerRequest(17)
    link.CleanUpByOwnerRequest(17)
    assert link.cleanups == 1


class Header:
    isQyrMsgHeader, isFwMsgHeader, isInternalMsg, isBroadcastMsg = "qyr", "fw", "internal", "broadcast"


class Letter(_ICoreLetter):
    def __init__(self, valid):
        super().__init__()
        self.valid, self.headerReads = valid, 0

    @property
    def isValid(self):
        return self.valid

    @property
    def header(self):
        self.headerReads += 1
        return Header()


CLASSIFICATION = {"isQyrMsg": "qyr", "isFwMsg": "fw", "isInternalMsg": "internal", "isBroadcastMsg": "broadcast"}


@pytest.mark.parametrize("valid,expected", [
    (True, CLASSIFICATION),
    (False, dict.fromkeys(CLASSIFICATION, False)),
    (0, dict.fromkeys(CLASSIFICATION, 0)),  # the validity answered itself
])
def test_a_message_is_classified_by_its_header_only_while_valid(valid, expected):
    msg = Letter(valid)
    assert {p: getattr(msg, p) for p in CLASSIFICATION} == expected
    assert msg.headerReads == (4 if valid else 0)


def test_a_bare_message_answers_none_clones_to_none_and_has_the_empty_text():
    msg = _ICoreLetter()
    assert [getattr(msg, p) for p in CLASSIFICATION] == [None] * 4
    assert Letter(True).Clone() is None
    assert msg.ToString() == "" and msg.ToString(True) == "" and str(msg) == ""


def test_the_packages_and_modules_bind_what_their_users_load_through_them():
    from _raz.fwssys.assys import ifs
    from _raz.fwssys.assys.ifs import corejobface, forkweaveface, jobweaveface
    from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
    from _raz.fwssys.fwmsg import msg
    from _raz.fwssys.fwmsg.msg import coreletterface, letterterms
    from qyrbelrte.api import EXmsgPredefinedID, ITask

    assert ifs._IXProcConn is forkweaveface._IXProcConn and ifs._IForkEnvoy is forkweaveface._IForkEnvoy
    assert msg._ICoreLetter is coreletterface._ICoreLetter and msg._EMessagePeer is letterterms._EMessagePeer
    assert jobweaveface.ITask is ITask and jobweaveface.EXmsgPredefinedID is EXmsgPredefinedID
    # Bound at first use: the task state's module loads this one itself.
    assert corejobface._JobCondition is _JobCondition
    with pytest.raises(AttributeError):
        corejobface._NoSuchName
