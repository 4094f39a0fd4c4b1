"""Stand-ins of the task layer that tests of other subsystems share: a framework task as a
runnable reads it (`Task`, with its badge, error record and cease record), a task manager
that knows task badges by id and the calling threads' tasks (`Roster`; `DuckRoster`, the
same of no runtime class), installed with `install` and removed with `uninstall`, a
dispatch agent of a task (`DispAgent`), and the real dispatcher run by a real task manager
(`running_relay`, `stop_relay`)."""

import contextlib
import threading

from threadkit import until

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.assys.ifs.jobrosterface import _ITMgrImpl
from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskApiContextID, _ETaskSelfCheckResultID, _ETaskXPhaseID
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd, _EExecutionCmdID
from _raz.fwssys.fwmsg.disp.relaydirectory import _MsgClusterMap
from _raz.fwssys.fwmsg.disp.relayenvoyface import _IDispAgent
from _raz.fwssys.fwmsg.msg.letterterms import _EMessagePeer

ES = _JobCondition._EState
X = _EExecutionCmdID
AC = _ETaskApiContextID
XP = _ETaskXPhaseID
SCR = _ETaskSelfCheckResultID
CS = _ELcCeaseTLBState
PR = _EMessagePeer


# ---- framework task --------------------------------------------------------------------

class CeaseRecord:
    """A task's cease record as its task creates it, guarded by the runnable's data mutex."""

    def __init__(self, md, bEnding):
        self.md = md
        self.ceaseState = CS.eEndingCease if bEnding else CS.eRFTPrepareCeasing
        self.updates = 0

    @property
    def _isEndingCease(self):
        return self.ceaseState is CS.eEndingCease

    def UpdateCeaseState(self, bEnding_):
        self.updates += 1
        if bEnding_:
            self.ceaseState = CS.eEndingCease


class Badge:
    def __init__(self, uid=5001, name="Job", startup=False):
        self.dtaskUID, self.dtaskName, self.isEnclosingStartupThread = uid, name, startup
        self.hasForeignErrorListnerTaskRight = False
        self.compact = []

    def ToString(self, bCompact_=True):
        self.compact.append(bCompact_)
        return f"{self.dtaskName}#{self.dtaskUID}"


class ErrorRecord:
    isFatalError = False
    isNoImpactFatalErrorByFrcLinkage = False


class Task:
    """A framework task as the runnable reads it."""

    def __init__(self, profile, state=ES.eInitialized, badge=None, error=None):
        self._daprofile = profile
        self.state = state
        self.jobEmblem = badge if badge is not None else Badge()
        self.taskError = error if error is not None else ErrorRecord()
        self.isValid = True
        self.isAlive = False
        self.xrNumber = 0
        self.lcDynamicTLB = None
        self.lcCeaseTLB = None
        self.taskXPhase = XP.eNA
        self.taskApiContext = AC.eDontCare
        self._selfCheckResult = SCR.eScrNA
        self.selfCheckAnswer = SCR.eScrOK
        self.handleXcpAnswer = X.eStopOrNOK
        self.notifyAnswer = False
        self.requests = []

    @property
    def _dtaskProfile(self):
        return self._daprofile

    @property
    def dtaskUID(self):
        return self.jobEmblem.dtaskUID

    @property
    def isEnclosingStartupThread(self):
        return self.jobEmblem.isEnclosingStartupThread

    @property
    def dJobConditionID(self):
        return self.state

    @property
    def ceaseTLBState(self):
        return CS.eNone if self.lcCeaseTLB is None else self.lcCeaseTLB.ceaseState

    def __getattr__(self, name):
        # The state predicates of the task answer for its current state.
        if name.startswith("is") and hasattr(ES.eInitialized, name):
            return self.isValid and getattr(self.state, name)
        raise AttributeError(name)

    def _SetTaskXPhase(self, xphaseID_):
        self.requests.append(("phase", xphaseID_))
        self.taskXPhase = xphaseID_

    def _SetTaskApiContext(self, eApiCtxID_):
        self.taskApiContext = eApiCtxID_

    def _IncEuRNumber(self):
        self.xrNumber += 1
        return self.xrNumber

    def _CheckSetJobCondition(self, newState_, bSetOnly_=False):
        self.requests.append(("state", newState_))
        self.state = newState_
        return newState_

    def _CheckNotifyLcFailure(self):
        self.requests.append(("notify", self.state))
        return self.notifyAnswer

    def _HandleXcp(self, xcp_, bCaughtByApiXtor_=True):
        self.requests.append(("xcp", xcp_, bCaughtByApiXtor_))
        return self.handleXcpAnswer

    def _SelfCheckTask(self):
        return self.selfCheckAnswer

    def CreateLcCeaseTLB(self, md_, bEnding_):
        self.requests.append(("cease", bEnding_))
        if self.lcCeaseTLB is None:
            self.lcCeaseTLB = CeaseRecord(md_, bEnding_)
        return self.lcCeaseTLB


# ---- task manager ---------------------------------------------------------------------

class _RosterBook:
    """Tasks by id (`Add`), the calling threads' tasks (`Enter`) and the peers' tasks
    (`peers`); the badge requests asked are recorded in `asked`."""

    def _book(self):
        self.badges, self.byThread, self.peers, self.asked = {}, {}, {}, []

    def Add(self, taskID, xq=True, iq=True):
        badge = _JobEmblem(taskName_=f"T{taskID}", taskID_=taskID, bXQ_=xq, bIQ_=iq)
        self.badges[taskID] = badge
        return badge

    def Enter(self, taskID):
        """Makes the calling thread the task `taskID`."""
        self.byThread[threading.get_ident()] = self.badges[taskID]

    def _current(self):
        return self.byThread.get(threading.get_ident())

    def _lookUp(self, taskID_, bDoWarn_=True):
        self.asked.append((taskID_, bDoWarn_))
        if isinstance(taskID_, PR):
            return self.peers.get(taskID_)
        return self.badges.get(taskID_)

    def _release(self):
        for badge in self.badges.values():
            badge.CleanUp()


class Roster(_RosterBook, _TaskManager, _ITMgrImpl):
    """A task manager implementation: its face forwards the badge requests to it."""

    def __init__(self):
        _TaskManager.__init__(self)
        _ITMgrImpl.__init__(self)
        self._book()

    def _GetCurJobEmblem(self):
        return self._current()

    def _GetJobEmblem(self, taskID_, bDoWarn_=True):
        return self._lookUp(taskID_, bDoWarn_)

    def _CleanUp(self):
        self._release()


class DuckRoster(_RosterBook):
    """A task manager of no runtime class: reached by the face's names alone."""

    def __init__(self):
        self._book()

    def GetCurJobEmblem(self):
        return self._current()

    def GetJobEmblem(self, taskID_, bDoWarn_=True):
        return self._lookUp(taskID_, bDoWarn_)

    def CleanUp(self):
        self._release()


@contextlib.contextmanager
def installed(*taskIDs):
    """A `Roster` that knows the tasks `taskIDs`, the calling thread as the first of them,
    installed as the task manager for the block; removed and cleaned up after."""
    r = Roster()
    for taskID in taskIDs:
        r.Add(taskID)
    r.Enter(taskIDs[0])
    install(r)
    try:
        yield r
    finally:
        uninstall()
        r.CleanUp()


def install(roster):
    _TaskManager._theTMgrImpl = roster


def uninstall():
    _TaskManager._theTMgrImpl = None


# ---- dispatch agent -------------------------------------------------------------------

class DispAgent(_IDispAgent):
    """A dispatch agent of task `taskID`: a framework agent (`fw`) or an application task's.
    `operating` switches it on and off."""

    def __init__(self, taskID, fw=True, name=None):
        super().__init__()
        self.operating, self.taskID, self.fw, self.name = True, taskID, fw, name or f"agent{taskID}"

    _isOperating = property(lambda self: self.operating)
    _isFwAgent = property(lambda self: self.operating and self.fw)
    _isXTaskAgent = property(lambda self: self.operating and not self.fw)
    _agentTaskID = property(lambda self: self.taskID)
    _agentName = property(lambda self: self.name)


# ---- the real dispatcher --------------------------------------------------------------

WAIT = 20  # seconds: the bound of every wait here


def _reset_relay():
    disp = _CoreRelay._GetInstance()
    if disp is not None:
        disp.CleanUp()
    _AbsRunnable._AbsRunnable__FwDispRbl = None
    _AbsRunnable._ARBackJournalItem._FwDispInst = None
    _AbsFwService._CFwsTable._CleanUpTable()
    _MsgClusterMap._DepInjection(_EDepInjCmd.eDeInject)


def stop_relay(jr, disp):
    """Stops the dispatcher's task and joins it through the task manager `jr` (bounded)."""
    uid = disp._taskUID
    disp._Stop(bCleanupDriver_=False)
    assert jr.JoinTask(uid, timeout_=_Timeout.CreateTimeoutMS(WAIT * 1000)) and not disp.isRunning


@contextlib.contextmanager
def running_relay(jr):
    """The dispatcher singleton, started by the task manager `jr` with an empty cluster table;
    stopped (unless a test did) and cleaned up afterwards."""
    _reset_relay()
    _AbsFwService._CFwsTable._InitTable()
    disp = _CoreRelay._GetInstance(bCreate_=True)
    assert disp.Start()
    try:
        until(lambda: disp.isRunning, "the dispatcher running", WAIT)
        yield disp
    finally:
        if not disp._isInvalid and disp.isRunning:
            stop_relay(jr, disp)
        _reset_relay()
