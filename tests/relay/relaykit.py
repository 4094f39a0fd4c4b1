"""Pieces shared by the dispatcher tests: receiving runnables with an external queue of a chosen size
whose default dispatch filter is registered (`Receivers`), framework messages from the
calling task, payloads, what a receiver's queue holds, and the dispatcher's run cycle
called by hand."""

import contextlib

import qyrbelrte  # noqa: F401  (installs the short import roots)
from taskstandins import ES, X, Badge, Task  # noqa: F401
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblType, _TaskIDDefines
from _raz.fwssys.fwmsg.disp.relaysieve import _DispatchFilter
from _raz.fwssys.fwmsg.msg.corecargo import _CoreCargo
from _raz.fwssys.fwmsg.msg.coreletter import _CoreLetter
from _raz.fwssys.fwmsg.msg.corefifo import _CoreFifo
from _raz.fwssys.fwmsg.msg.letterterms import _EMessagePeer
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
from qyrbelrte.api import EXmsgPredefinedID
from wording import text  # noqa: F401  (the area's tests import it from here)

K = _ERblType
PR = _EMessagePeer
MIN = EXmsgPredefinedID.MinUserDefinedID.value
CLUSTER, LABEL = MIN, MIN + 1
# Framework task ids: the calling task, the dispatcher's task, receivers from RCV on.
ME = _TaskIDDefines._COREJOB_ID_BASE + 1
RELAY = ME + 1
RCV = ME + 10

Entry = _CoreRelay._DispBackJournalItem
RetryMap = _CoreRelay._DeliveryRetryMap


def fatal_codes(reports):
    return [r[2] for r in reports.all() if r[1] == "_LogOEC(fatal)"]


def warnings(reports):
    return [r[3] for r in reports.all() if r[1] == "_LogWarning"]


def dropped(uid, n=1, dispatcher_ended=False):
    """The warning that counts the messages of the back log that receiver `uid` (a task
    named T<uid>, as `bind` makes it) does not get."""
    what = f"{n} accepted message{'s' if n != 1 else ''}"
    if dispatcher_ended:
        return (f"The dispatcher ended with {what} for task T{uid} (id {uid}) still in its back log; "
                "not delivered, they are dropped.")
    return f"Task T{uid} (id {uid}) ended with {what} still in the dispatcher's back log; not delivered, they are dropped."


def reset_class_state():
    """No dispatcher, no task manager, no service table."""
    disp = _CoreRelay._GetInstance()
    if disp is not None:
        disp.CleanUp()
    _CoreRelay._CoreRelay__sgltn = _CoreRelay._CoreRelay__tskPrf = None
    _AbsRunnable._AbsRunnable__FwDispRbl = None
    _AbsRunnable._ARBackJournalItem._FwDispInst = None
    _AbsFwService._CFwsTable._CleanUpTable()


class Profile:
    """A task profile as a runnable takes it: its external queue, if any."""

    def __init__(self, xq=None):
        self.isValid, self.externalQueue, self.internalQueue, self.dtaskName = True, xq, None, "P"
        self.args, self.kwargs = [], {}


class Receiver(_AbsRunnable):
    """A framework runnable with an external queue; its callbacks answer True."""

    def _RunExecutable(self, *args, **kwargs):
        return True

    def _ProcessExternalMsg(self, *args, **kwargs):
        return True


def bind(rbl, uid, profile, state=ES.eRunning):
    task = Task(profile, state, badge=Badge(uid=uid, name=f"T{uid}"))
    rbl._RblSetTask(task)
    return task


class Receivers:
    """Receiving runnables by task id; each made with its default dispatch filter registered."""

    def __init__(self, disp, roster):
        self.disp, self.roster, self.by = disp, roster, {}

    def add(self, uid, size=8, register=True, cls=None, queue_cls=_CoreFifo):
        rbl = (cls or Receiver)(K.eFwRbl)
        xq = queue_cls(maxSize_=size)
        profile = Profile(xq)
        rbl._RblSetTaskProfile(profile)
        rbl.task, rbl.xq = bind(rbl, uid, profile), xq
        self.roster.Add(uid)
        if register:
            assert self.disp._RegisterAgentDispatchFilter(default_filter(uid), rbl)
        self.by[uid] = rbl
        return rbl


def default_filter(uid):
    return _DispatchFilter._CreateDefaultDispatchFilter(receiverID_=uid)


def message(receiver, payload=None):
    """A framework message from the calling task ME to `receiver` (a task id or a peer)."""
    msg = _CoreLetter.CreateMessage(ME, receiver, LABEL, CLUSTER)
    assert msg is not None and msg.isValid
    if payload is not None:
        msg.AttachPayload(payload)
    return msg


def cargo(shared=False, **params):
    """A payload of the runtime; `shared` ones travel unserialised."""
    return _CoreCargo(cont_=params or {"k": 1}, bSkipSerDes_=shared)


def queued(rbl):
    """The messages a receiver's queue holds, rebuilt, in queue order (the queue is emptied)."""
    out = []
    while (e := rbl.xq.PopNowait()) is not None:
        out.append(e)
    return out


def full(rbl):
    """Fills a receiver's queue with placeholders."""
    while rbl.xq.PushNowait(object()):
        pass


def drain(rbl):
    while rbl.xq.PopNowait() is not None:
        pass


def cycle(disp, times=1):
    for _ in range(times):
        assert disp._RunExecutable() is True


@contextlib.contextmanager
def running_dispatcher(job_cls, members=()):
    """The dispatcher bound to a running task of `job_cls` (a `_CoreJob` subclass a test may
    give members of its own: `members` are taken off the class again at the end)."""
    reset_class_state()
    _AbsFwService._CFwsTable._InitTable()
    disp = _CoreRelay._GetInstance(bCreate_=True)
    task = job_cls(fwtPrf_=_CoreRelay._CoreRelay__tskPrf)
    try:
        assert task._tskState._SetGetStateID(ES.eRunning) is ES.eRunning
        assert disp._dTask is task
        yield disp, task
    finally:
        for name in members:
            if name in job_cls.__dict__:
                delattr(job_cls, name)
        if task._tskState is not None:
            task.CleanUp()
        reset_class_state()
