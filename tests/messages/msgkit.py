"""Helpers of the message tests: short names of the vocabulary, the texts of the text
database, a stand-in task manager that knows tasks by id and the calling threads' tasks,
a runtime object that notes its clean-up, dispatch agents and the emptied cluster table."""

import sys
import threading

import pytest

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _TaskIDDefines
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsSlotsObject
from _raz.fwssys.fwmsg.disp.relaydirectory import _MsgClusterMap
from _raz.fwssys.fwmsg.disp.relayenvoyface import _IDispAgent
from _raz.fwssys.fwmsg.msg.letterterms import (_EMessageChannel, _EMessageCluster, _EMessageLabel, _EMessagePeer,
                                               _EMessageType)
from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault
from qyrbelrte.api import EXmsgPredefinedID

MT, CH, CL, LB, PR = _EMessageType, _EMessageChannel, _EMessageCluster, _EMessageLabel, _EMessagePeer
MIN = EXmsgPredefinedID.MinUserDefinedID.value

# Task ids: framework tasks lie above the start-up thread's id, application tasks above
# their own base.
FW = _TaskIDDefines._COREJOB_ID_BASE + 1
APP = _TaskIDDefines._RUZAR_ID_BASE + 1


def text(key, *args):
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


class Roster:
    """A task manager with tasks by id (`Add`), the calling threads' tasks (`Enter`) and
    the peers' tasks (`peers`). It records the badge requests it is asked."""

    def __init__(self):
        self.badges, self.byThread, self.peers, self.asked = {}, {}, {}, []

    def Add(self, taskID, xq=True, iq=True):
        badge = _JobEmblem(taskName_=f"T{taskID}", taskID_=taskID, bXQ_=xq, bIQ_=iq)
        self.badges[taskID] = badge
        return badge

    def Enter(self, taskID):
        """Makes the calling thread the task `taskID`."""
        self.byThread[threading.get_ident()] = self.badges[taskID]

    def GetCurJobEmblem(self):
        return self.byThread.get(threading.get_ident())

    def GetJobEmblem(self, taskID_, bDoWarn_=True):
        self.asked.append((taskID_, bDoWarn_))
        if isinstance(taskID_, PR):
            return self.peers.get(taskID_)
        return self.badges.get(taskID_)

    def CleanUp(self):
        for badge in self.badges.values():
            badge.CleanUp()


class Recorded(_AbsSlotsObject):
    """A runtime object that notes its clean-up in `log` by its `name`."""

    def __init__(self, name, log):
        super().__init__()
        self.name, self.log = name, log

    def _CleanUp(self):
        self.log.append(self.name)

    def _ToString(self):
        return str(self.name)


def install(roster):
    _TaskManager._theTMgrImpl = roster


def uninstall():
    _TaskManager._theTMgrImpl = None


# ---- dispatch -------------------------------------------------------------------------------

class Agent(_IDispAgent):
    """A dispatch agent of task `taskID`: a framework agent (`fw`) or an application task's.
    `operating` switches it on and off."""

    def __init__(self, taskID=FW, fw=True, name=None):
        super().__init__()
        self.operating, self.taskID, self.fw, self.name = True, taskID, fw, name or f"agent{taskID}"

    _isOperating = property(lambda self: self.operating)
    _isFwAgent = property(lambda self: self.operating and self.fw)
    _isXTaskAgent = property(lambda self: self.operating and not self.fw)
    _agentTaskID = property(lambda self: self.taskID)
    _agentName = property(lambda self: self.name)


@pytest.fixture
def cluster_map():
    """The process-wide cluster table, empty before and after the test."""
    _MsgClusterMap._DepInjection(_EDepInjCmd.eDeInject)
    yield _MsgClusterMap
    _MsgClusterMap._DepInjection(_EDepInjCmd.eDeInject)


@pytest.fixture
def fast_switching():
    """Threads take turns with the interpreter as often as it allows, so that a race
    between two steps of one operation shows."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)
