"""The framework's main task as the lifecycle proxy uses it: its construction from the
monitor (one registered main task), its custom set-up wait and its shutdown action."""

import threading
from types import SimpleNamespace

import pytest
from brokerkit import WAIT, C, EC, R, Monitor, _CoreHead, booked_code, on_thread, until
from threadkit import Worker

from _raz.fwssys.fwcore.ipc.fws import coreloop
from _raz.fwssys.fwcore.ipc.fws.coreheadface import _ICoreHead
from _raz.fwssys.fwcore.ipc.fws.coreloop import _CoreLoop
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore
from _raz.fwssys.fwcore.ipc.tsk import jobemblem


@pytest.fixture
def head(lc):
    h = _CoreHead(lc.monitor)
    yield h
    h.CleanUp()


def test_the_main_task(head):
    badge = head.jobEmblem
    assert head.isValid and _CoreHead._CoreHead__sgltn is head and badge.isCoreHead and badge.isCoreJob
    assert isinstance(head, _ICoreHead) and not hasattr(head, "__dict__")
    assert (badge.hasDieXcpTargetTaskRight, badge.hasErrorObserverTaskRight,
            badge.hasDieExceptionDelegateTargetTaskRight, badge.isEnclosingPyThread) == (True, True, True, False)
    assert isinstance(head._CoreHead__mr, _CoreLoop) and head._CoreHead__mr._isAwaitingCustomSetup


@pytest.mark.parametrize("monitor,code,report", [("same", EC.FE_LCSF_010, "VFE_00079"),
                                                 (None, EC.FE_LCSF_010, "VFE_00079")])
def test_a_second_main_task_is_refused(lc, head, reports, monitor, code, report):
    other = _CoreHead(lc.monitor if monitor == "same" else monitor)
    assert other.jobEmblem is None and booked_code() is code and reports.codes() == [report]
    other.CleanUp()
    assert _CoreHead._CoreHead__sgltn is head and head._CoreHead__mr is not None


def test_refused_monitor_and_a_new_main_task_after_the_clean_up(lc, reports):
    assert _CoreHead(None).jobEmblem is None and booked_code() is EC.FE_LCSF_011 and reports.codes() == ["VFE_00080"]
    first = _CoreHead(lc.monitor)
    first.CleanUp()
    first.CleanUp()
    assert _CoreHead._CoreHead__sgltn is None and first._CoreHead__mr is None
    assert first._ProcShutdownAction(R.eRPreShutdown) is False
    second = _CoreHead(lc.monitor)
    assert second.isValid and _CoreHead._CoreHead__sgltn is second
    second.CleanUp()


def cleaned_monitor(lc, monkeypatch):
    m = Monitor()
    m.CleanUpByOwnerRequest(1)
    return m


class NoKind(_CoreLoop):
    """A main service whose runnable kind reads as none: the task profile refuses it."""

    _rblType = property(lambda s: None)


def refused_service(lc, monkeypatch):
    monkeypatch.setattr(coreloop, "_CoreLoop", NoKind)
    return lc.monitor


def no_badge(lc, monkeypatch):
    made = jobemblem._JobEmblem
    monkeypatch.setattr(jobemblem, "_JobEmblem", lambda **kw: made())
    return lc.monitor


@pytest.mark.parametrize("monitor,code,codes", [
    (cleaned_monitor, EC.FE_LCSF_012, ["VFE_00066", "FE_LCSF_012"]),  # the main service refuses the monitor
    (refused_service, EC.FE_LCSF_013, ["FE_00291", "FE_LCSF_013"]),
    (no_badge, EC.FE_LCSF_014, ["FE_LCSF_014"]),
])
def test_failed_construction_reports_its_own_code(lc, reports, monkeypatch, monitor, code, codes):
    head = _CoreHead(monitor(lc, monkeypatch))
    assert reports.codes() == codes and booked_code() is code and head.jobEmblem is None
    assert (_CoreHead._CoreHead__sgltn, head._CoreHead__mp, head._CoreHead__mr) == (None, None, None)
    assert head._ProcShutdownAction(R.eRShutdown) is False
    head.CleanUp()
    monkeypatch.undo()
    again = _CoreHead(lc.monitor)
    assert again.isValid and _CoreHead._CoreHead__sgltn is again
    again.CleanUp()


def not_running(lc, monkeypatch):
    # The main service stops at its ready-to-run: the task ends right after the hand-off.
    monkeypatch.setattr(_CoreLoop, "_OnRunProgressNotification", lambda self, eRunProgressID_: False)
    lc.guard.start(C.eCoreHead)
    return lc.build()._VitalBroker__m, _BinarySemaphore(take_=True)


@pytest.mark.parametrize("start,codes", [
    (lambda lc, mp: (lc.build()._VitalBroker__m, None), ["VFE_00197", "VUE_00002"]),
    (lambda lc, mp: (_CoreHead(lc.monitor), _BinarySemaphore(take_=True)), ["VUE_00002"]),  # no proxy: refused
    (not_running, ["VUE_00003"]),
])
def test_refused_or_idle_start(lc, reports, monkeypatch, start, codes):
    main, sem = start(lc, monkeypatch)
    reports.clear()
    assert on_thread(main._StartCoreHead, sem) is False and reports.codes() == codes
    if _CoreHead._CoreHead__sgltn is main and not lc.proxies:
        main.CleanUp()


def test_custom_set_up_wait_looks_again_until_the_set_up_ends(lc, reports, monkeypatch):
    px = lc.running()
    main = px._VitalBroker__m
    own = {}
    polls = iter([True, True, True])
    real = _CoreLoop._isAwaitingCustomSetup

    def awaiting(s):
        if threading.current_thread() is not own.get("thread"):
            return real.__get__(s)
        own["looks"] = own.get("looks", 0) + 1
        return next(polls, False)

    monkeypatch.setattr(_CoreLoop, "_isAwaitingCustomSetup", property(awaiting))
    monkeypatch.setattr(_CoreLoop, "_isCustomSetupDone", property(lambda s: True))

    def finalize():
        own["thread"] = threading.current_thread()
        return main._FinalizeCustomSetup()

    assert on_thread(finalize) is True and reports.codes() == []
    assert own["looks"] >= 4  # the three scripted answers, then the one that ends the wait


def test_custom_set_up_wait_ends_when_the_set_up_does(lc, reports, monkeypatch):
    # The main service's period (an hour here) only bounds the gap between two looks: the
    # end of the set-up ends the wait at once.
    monkeypatch.setattr(_CoreLoop, "_OnRunProgressNotification", lambda self, eRunProgressID_: True)
    px = lc.running()
    main = px._VitalBroker__m
    svc = main._CoreHead__mr
    looks = []
    real = _CoreLoop._isAwaitingCustomSetup

    def awaiting(s):
        answer = real.__get__(s)
        looks.append(answer)
        return answer

    monkeypatch.setattr(_CoreLoop, "_xcard", property(lambda s: SimpleNamespace(runPhaseFreqMS=3_600_000)))
    monkeypatch.setattr(_CoreLoop, "_isAwaitingCustomSetup", property(awaiting))
    waiter = Worker(main._FinalizeCustomSetup)
    until(lambda: looks, "the wait's first look")
    assert svc._StartFWCs() is True
    assert waiter.join(WAIT) is True and looks[0] is True and looks[-1] is False
    assert reports.codes() == []


def test_custom_set_up_needs_normal_mode(head, reports):
    assert head._FinalizeCustomSetup() is False and reports.codes() == ["VFE_00081"]


def test_the_custom_set_up_wait_ends_with_the_main_task(lc, reports, monkeypatch):
    # The main service never gets to its custom set-up: the wait ends once the task stops.
    monkeypatch.setattr(_CoreLoop, "_OnRunProgressNotification", lambda self, eRunProgressID_: True)
    px = lc.running()
    main = px._VitalBroker__m
    assert main._CoreHead__mr._isAwaitingCustomSetup
    reports.clear()
    answer = on_thread(lambda: (main._StopCoreHead(None), px._PxyFinalizeSetup())[1])
    assert answer is False and "VUE_00005" in reports.codes() and "VUE_00035" in reports.codes()
    assert C.eCoreHead in [f[0] for f in lc.guard.failures()]


def test_services_started_with_the_main_task(lc, reports):
    # A run with the child-process manager: the main service creates it with the main task
    # and starts it on a thread of its own once the proxy is in normal mode.
    from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
    from _raz.fwssys.fwcore.ipc.fws.coreforkroster import _CoreForkRoster
    from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwsID
    _AbsFwService._CFwsTable._CleanUpTable()
    _AbsFwService._CFwsTable._InitTable([_EFwsID.eCoreLoop, _EFwsID.eCoreForkRoster])
    px = lc.running()
    main = px._VitalBroker__m
    roster = _CoreForkRoster._GetInstance()
    try:
        assert on_thread(px._PxyFinalizeSetup) is True
        assert main._CoreHead__mr._isCustomSetupDone and roster.isRunning
        assert main._CoreHead__mr._CoreLoopRoot__dc == {3753: roster}
    finally:
        host = roster._dTask.dHThrd if roster._dTask is not None else None
        roster.Stop()
        if host is not None:
            host.join(20)
            assert not host.is_alive()
        if _CoreForkRoster._GetInstance() is not None:
            _CoreForkRoster._GetInstance().CleanUp()


# ---- members the main task reaches in C++, replaced in Python ---------------------------------

def _made(lc):
    h = _CoreHead(lc.monitor)
    try:
        return h.isValid, h._ProcShutdownAction(R.eRPreShutdown)
    finally:
        h.CleanUp()


def _profile_class():
    from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile
    return _CoreJobProfile


# (class, member, replacement, the main task's validity and shutdown-action answer replaced);
# as built the main task is valid and its service answers the action True.
MEMBER_REPLACED = {
    "service _OnProcShutdownAction": (lambda: _CoreLoop, "_OnProcShutdownAction",
                                      lambda s, sdAction_, **kw: "replaced", (True, "replaced")),
    "service _lcMonitorImpl": (lambda: _CoreLoop, "_lcMonitorImpl", property(lambda s: None), (False, False)),
    "profile isValid": (_profile_class, "isValid", property(lambda s: False), (False, False)),
}


@pytest.mark.parametrize("row", MEMBER_REPLACED)
def test_a_member_replaced_in_python_is_what_the_main_task_asks(lc, reports, monkeypatch, row):
    cls, name, replacement, replaced = MEMBER_REPLACED[row]
    assert _made(lc) == (True, True)
    monkeypatch.setattr(cls(), name, replacement)
    assert _made(lc) == replaced
