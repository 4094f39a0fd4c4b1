"""Stand-in runnables and application-task objects for the task profile tests.

A runnable is described by the callbacks its class defines, as the runtime's runnables
are: `_RunExecutable`, `_ProcessExternalMsg` (auto-managed external queue),
`_ProcessExternalQueue`, `_ProcessInternalMsg`, `_ProcessInternalQueue`.
"""

import threading

from standins import FakeAgent, FakeConfig, FakeConn
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile as P
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblType, _ETaskResFlag, _ETaskRightFlag  # noqa: F401
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsFwProfile

VS = _AbsFwProfile._EValidationStatus
TR = _ETaskRightFlag

RUN, XMSG, XQUEUE, IMSG = "_RunExecutable", "_ProcessExternalMsg", "_ProcessExternalQueue", "_ProcessInternalMsg"


def Config(sync=False, xqBlocking=None):
    """The configuration of an application task, as its agent gives it."""
    return FakeConfig(isSyncTask=sync, isExternalQueueBlocking=xqBlocking)


def Agent(config):
    """An agent attached to the framework, with the configuration of its task."""
    return FakeAgent(taskConfig=config, isAttachedToFW=True)


def Conn(agent):
    """The connection of an application task; its agent may be dropped later (detached)."""
    return FakeConn(_utAgent=agent)


def _callback(self, *args):
    return None


def Runnable(*callbacks, app=False, sync=False, xqBlocking=None, agent=True, skip=False):
    """A runnable whose class defines `callbacks`; with `app` it drives an application task
    whose agent gives a configuration of `sync` and `xqBlocking` (without `agent` the agent
    is gone once the runnable has been constructed)."""
    cls = type("Rbl_" + "_".join(c.strip("_") for c in callbacks), (_AbsRunnable,),
               {name: _callback for name in callbacks})
    if skip:
        return cls(doSkipSetup_=True)
    if not app:
        return cls()
    conn = Conn(Agent(Config(sync, xqBlocking)))
    rbl = cls(_ERblType.eXTaskRbl, conn)
    if not agent:
        conn._utAgent = None
    return rbl


class FreshProfile(P):
    """A task profile whose construction validates nothing: it stays fresh (eNone), so
    that the handlers can be called on it directly."""

    def _Validate(self, dictAttrs_):
        pass


def fresh():
    p = FreshProfile(Runnable(RUN))
    assert p.profileStatus is VS.eNone
    return p


def valid(rbl=None, **kw):
    p = P(rbl if rbl is not None else Runnable(RUN), **kw)
    assert p.isValid
    return p


def invalid():
    p = P(Runnable(RUN), taskName_="  ")
    assert p.profileStatus is VS.eInvalid
    return p


def frozen():
    p = valid()
    assert p.Freeze(1, "frozen")
    return p


def cleaned():
    p = valid()
    p.CleanUp()
    return p


def other_thread():
    """A host thread object that is not the start-up thread (never started)."""
    return threading.Thread(target=lambda: None, name="Encl")


def fatal_codes(reports):
    """The codes of the fatal reports of the reduced logging interface, in order."""
    return [r[2] for r in reports.all() if r[0] == "twinjournalface" and r[1] == "_LogOEC(fatal)"]


def codes(reports):
    """Every error code reported, of any interface, in order."""
    return [r[2] for r in reports.all() if r[2] != 0]


def text(key, *args):
    """The text of a text identifier, filled with `args`."""
    from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)
