"""Helpers of the message tests: short names of the vocabulary, the texts of the text
database, the stand-in task manager that knows tasks by id and the calling threads' tasks
(shared), a runtime object that notes its clean-up, and dispatch agents."""

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _TaskIDDefines
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsSlotsObject
from _raz.fwssys.fwmsg.msg.letterterms import (_EMessageChannel, _EMessageCluster, _EMessageLabel, _EMessagePeer,
                                               _EMessageType)
from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault
from qyrbelrte.api import EXmsgPredefinedID
from taskstandins import DispAgent, DuckRoster, Roster, install, uninstall  # noqa: F401

MT, CH, CL, LB, PR = _EMessageType, _EMessageChannel, _EMessageCluster, _EMessageLabel, _EMessagePeer
MIN = EXmsgPredefinedID.MinUserDefinedID.value

# Task ids: framework tasks lie above the start-up thread's id, application tasks above
# their own base.
FW = _TaskIDDefines._COREJOB_ID_BASE + 1
APP = _TaskIDDefines._RUZAR_ID_BASE + 1


def text(key, *args):
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


class Recorded(_AbsSlotsObject):
    """A runtime object that notes its clean-up in `log` by its `name`."""

    def __init__(self, name, log):
        super().__init__()
        self.name, self.log = name, log

    def _CleanUp(self):
        self.log.append(self.name)

    def _ToString(self):
        return str(self.name)


# ---- dispatch -------------------------------------------------------------------------------

class Agent(DispAgent):
    """A dispatch agent of task `taskID` (by default a framework task's)."""

    def __init__(self, taskID=FW, fw=True, name=None):
        super().__init__(taskID, fw, name)
