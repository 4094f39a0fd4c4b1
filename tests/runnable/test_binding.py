"""Binding a runnable to its task profile and its framework task, and its clean-up."""

import pytest

from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchRegistry

from rblkit import ES, IMSG, RUN, XMSG, AppConn, K, Rbl, Task, bound, codes


class Profile:
    """A task profile as the runnable reads it."""

    def __init__(self, valid=True, iq=None, xq=None, name="P", args=(), kwargs=None):
        self.isValid, self.internalQueue, self.externalQueue, self.dtaskName = valid, iq, xq, name
        self.args, self.kwargs = list(args), kwargs or {}


def test_profile_binding_takes_the_queues_and_a_callback_registry(reports):
    rbl = Rbl(XMSG, IMSG, RUN)()
    p = _CoreJobProfile(rbl)
    assert (rbl._xqueue, rbl._iqueue) == (p.externalQueue, p.internalQueue)
    assert isinstance(rbl._AbsRunnable__cbr, _DispatchRegistry) and rbl._AbsRunnable__cbr._isCallbackRegistry
    assert rbl._isAttachedToFW and reports.all() == []
    # Unbinding keeps the registry (and a bound task).
    rbl._RblSetTaskProfile(None)
    assert (rbl._xqueue, rbl._iqueue, rbl._AbsRunnable__dtaskProfile) == (None, None, None)
    assert rbl._AbsRunnable__cbr is not None and reports.all() == []


def test_only_an_external_queue_gets_a_callback_registry(reports):
    internal = Rbl(IMSG, RUN)()
    _CoreJobProfile(internal)
    assert internal._AbsRunnable__cbr is None
    disp = Rbl(XMSG)(K.eFwDsprRbl)
    _CoreJobProfile(disp)
    assert disp._xqueue is not None and disp._AbsRunnable__cbr is None


def test_messaging_off_takes_no_queues(reports, messaging_off):
    rbl = Rbl(RUN)()
    rbl._RblSetTaskProfile(Profile(iq="iq", xq="xq"))
    assert (rbl._iqueue, rbl._xqueue, rbl._AbsRunnable__cbr) == (None, None, None)
    assert rbl._AbsRunnable__dtaskProfile is not None and reports.all() == []


# how the runnable is prepared, what is bound -> code
PROFILE_REFUSALS = {
    "profile not valid": (lambda r: None, Profile(valid=False), "VFE_00106"),
    "profile bound already": (lambda r: r._RblSetTaskProfile(Profile()), Profile(), "VFE_00107"),
    "task bound": (lambda r: (bound(r), r._RblSetTaskProfile(None)), Profile(), "VFE_00108"),
    "queues not those provided": (lambda r: None, Profile(xq="xq"), "VFE_00109"),
}


@pytest.mark.parametrize("prepare,profile,code", PROFILE_REFUSALS.values(), ids=PROFILE_REFUSALS.keys())
def test_profile_refusals(reports, prepare, profile, code):
    rbl = Rbl(RUN)()
    prepare(rbl)
    before = (rbl._AbsRunnable__dtaskProfile, rbl._xqueue, rbl._AbsRunnable__cbr)
    reports.clear()
    rbl._RblSetTaskProfile(profile)
    assert codes(reports) == [code]
    assert (rbl._AbsRunnable__dtaskProfile, rbl._xqueue, rbl._AbsRunnable__cbr) == before


class FatalError:
    isFatalError, isNoImpactFatalErrorByFrcLinkage = True, False


class NoImpactError:
    isFatalError, isNoImpactFatalErrorByFrcLinkage = False, True


def make_task(rbl, profile, error=None):
    return Task(profile, error=error)


# task made from (runnable, bound profile) -> code
TASK_REFUSALS = {
    "no profile": (False, lambda r, p: Task(p), "VFE_00102"),
    "equal but other profile": (True, lambda r, p: Task(_CoreJobProfile(Rbl(RUN)())), "VFE_00103"),
    "no error record": (True, lambda r, p: _no_record(Task(p)), "VFE_00104"),
    "fatal error": (True, lambda r, p: Task(p, error=FatalError()), "VFE_00104"),
    "fatal error without impact": (True, lambda r, p: Task(p, error=NoImpactError()), "VFE_00104"),
}


def _no_record(task):
    task.taskError = None
    return task


@pytest.mark.parametrize("with_profile,make,code", TASK_REFUSALS.values(), ids=TASK_REFUSALS.keys())
def test_task_refusals(reports, with_profile, make, code):
    rbl = Rbl(RUN)()
    profile = _CoreJobProfile(rbl) if with_profile else None
    if not with_profile:
        profile = Profile()
    reports.clear()
    rbl._RblSetTask(make(rbl, profile))
    assert codes(reports) == [code] and rbl._dTask is None


def test_second_task_and_unbinding(reports):
    rbl = Rbl(RUN)()
    task = bound(rbl)
    rbl._RblSetTask(Task(task._daprofile))
    assert codes(reports) == ["VFE_00101"] and rbl._dTask is task
    reports.clear()
    rbl._RblSetTask(None)
    rbl._RblSetTask(None)
    assert rbl._dTask is None and reports.all() == []
    rbl._RblSetStopSyncSem(object())


def test_a_failed_handler_set_up_binds_no_task_but_copies_the_start_arguments(reports):
    rbl = Rbl(RUN)()
    profile = _CoreJobProfile(rbl, taskName_="Named", args_=[1], kwargs_={"k": 2})
    name = rbl._runnableName
    task = Task(profile)
    task.xrNumber = None  # the handler needs a run number
    reports.clear()
    rbl._RblSetTask(task)
    assert codes(reports) == ["VFE_00501", "VFE_00105"] and rbl._dTask is None and rbl._runnableName == name
    assert (tuple(rbl._xcard.args), rbl._xcard.kwargs) == ((1,), {"k": 2})


@pytest.mark.parametrize("app", [False, True])
def test_task_binding_copies_start_arguments_except_for_application_tasks(reports, app):
    cls = Rbl(RUN)
    rbl = cls(K.eXTaskRbl, AppConn()) if app else cls()
    bound(rbl, args_=[1, 2], kwargs_={"k": 3})
    assert rbl._isForeignErrorListener is False  # the handler is set up
    expected = ((), {}) if app else ((1, 2), {"k": 3})
    assert (tuple(rbl._xcard.args), rbl._xcard.kwargs) == expected


# ---- clean-up -------------------------------------------------------------------------------

def test_clean_up_releases_what_the_runnable_owns(reports):
    conn = AppConn()
    rbl = Rbl(XMSG, RUN)(K.eXTaskRbl, conn)
    profile = _CoreJobProfile(rbl)
    task = Task(profile)
    rbl._RblSetTask(task)
    owned = [rbl._AbsRunnable__cbr, rbl._xcard, rbl._AbsRunnable__xtors, rbl._AbsRunnable__xp,
             rbl._AbsRunnable__ag]
    md = rbl._GetDataMutex()
    rbl.CleanUp()
    assert all(o._bCleanedUp for o in owned) and conn.names() == ["_DisconnectRUzar", "CleanUp"]
    assert not md._isValid
    assert rbl._isInvalid and rbl._dTask is None and rbl._xqueue is None and rbl._utConn is None
    assert not rbl._isOperating and not rbl._isFwAgent and not rbl._isXTaskAgent
    # The profile's queue is the profile's: still usable.
    assert profile.externalQueue.PushNowait(1) and profile.externalQueue.qsize == 1
    rbl.CleanUp()
    rbl._CleanUp()
    assert conn.names() == ["_DisconnectRUzar", "CleanUp"]


def test_clean_up_in_cease_mode_keeps_the_data_mutex(reports):
    rbl = Rbl(RUN)()
    bound(rbl)
    record = rbl._CreateCeaseTLB()
    md = rbl._GetDataMutex()
    rbl.CleanUp()
    assert md._isValid  # only dropped: the cease record still uses it
    record.UpdateCeaseState(True)


def test_clean_up_of_an_invalid_runnable_does_nothing(reports):
    rbl = Rbl(RUN)(doSkipSetup_=True)
    rbl.CleanUp()
    assert rbl._isInvalid and rbl._bCleanedUp
    assert ES.eRunning  # nothing was bound


def test_a_task_without_a_profile_of_its_own_is_refused(reports):
    from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
    rbl = Rbl(RUN)()
    _CoreJobProfile(rbl)
    rbl._RblSetTask(_AbsCoreJob())
    assert codes(reports) == ["VFE_00103"] and rbl._dTask is None
