"""Stand-ins for the thread profile tests: application-task connections with their agent and
configuration (a synchronous or an asynchronous task), thread targets and host threads."""

import threading

import qyrbelrte  # noqa: F401
from _raz.fwssys.assys.ifs.jobweaveface import _ITaskConfig, _IUTAgent, _IUTaskConn
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.tsk.coreworkerplan import _CoreWorkerProfile as W
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag as TR
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsFwProfile

VS = _AbsFwProfile._EValidationStatus


class Config(_ITaskConfig):
    def __init__(self, sync=False, xq=False, iq=False):
        super().__init__()
        self.sync, self.xq, self.iq = sync, xq, iq

    isSyncTask = property(lambda self: self.sync)
    isExternalQueueEnabled = property(lambda self: self.xq)
    isInternalQueueEnabled = property(lambda self: self.iq)


class Agent(_IUTAgent):
    def __init__(self, config, attached=True):
        super().__init__()
        self.config, self.attached = config, attached

    taskConfig = property(lambda self: self.config)
    isAttachedToFW = property(lambda self: self.attached)


class Conn(_IUTaskConn):
    def __init__(self, agent):
        super().__init__()
        self.agent = agent

    _utAgent = property(lambda self: self.agent)


def conn(sync=False, **kw):
    """The connection of an attached application task without queues."""
    attached = kw.pop("attached", True)
    return Conn(Agent(Config(sync=sync, **kw), attached=attached))


def target():
    return _CoreInvocable(lambda *a, **k: None)


def host_thread(name="Encl"):
    """A host thread object that is not the start-up thread (never started)."""
    return threading.Thread(target=lambda: None, name=name)


def codes(reports):
    """Every error code reported, of any interface, in order."""
    return [r[2] for r in reports.all() if r[2] != 0]
