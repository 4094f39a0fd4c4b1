"""Stand-ins for the thread profile tests: application-task connections with their agent and
configuration (a synchronous or an asynchronous task), thread targets and host threads."""

import threading

import qyrbelrte  # noqa: F401
from standins import FakeAgent, FakeConfig, FakeConn
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.tsk.coreworkerplan import _CoreWorkerProfile as W
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag as TR
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsFwProfile

VS = _AbsFwProfile._EValidationStatus


def Conn(agent):
    """The connection of an application task with `agent`."""
    return FakeConn(_utAgent=agent)


def conn(sync=False, attached=True, xq=False, iq=False):
    """The connection of an attached application task without queues."""
    config = FakeConfig(isSyncTask=sync, isExternalQueueEnabled=xq, isInternalQueueEnabled=iq)
    return Conn(FakeAgent(taskConfig=config, isAttachedToFW=attached))


def target():
    return _CoreInvocable(lambda *a, **k: None)


def host_thread(name="Encl"):
    """A host thread object that is not the start-up thread (never started)."""
    return threading.Thread(target=lambda: None, name=name)


def codes(reports):
    """Every error code reported, of any interface, in order."""
    return [r[2] for r in reports.all() if r[2] != 0]
