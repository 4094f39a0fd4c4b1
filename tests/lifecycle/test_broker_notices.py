"""The lifecycle proxy's start/stop reports and failure notices, and the API lock that a
failure notice takes on the notifying thread: released by the failure request that takes
it over, else by the notice itself, on every way out; never taken once the coordinated
shutdown is enabled."""

import threading

import pytest
from brokerkit import C, R, WAIT, Job, fatal, lock_free_for_others, on_thread
from threadkit import Worker


def test_start_stop_reports(lc, reports):
    px = lc.build()
    job = Job()
    lc.guard.answers["isLcCoreOperable"] = False
    assert px._PxySetLcOperationalState(C.eXTask, True, job) is False     # the core is not operable
    lc.guard.answers["isLcCoreOperable"] = True
    assert px._PxySetLcOperationalState(7512, True, None) is False          # both wrong: the id is reported
    assert px._PxySetLcOperationalState(C.eXTask, True, object()) is False
    job._tskBadge = None
    assert px._PxySetLcOperationalState(C.eXTask, True, job) is False
    assert reports.codes() == ["VFE_00387", "VFE_00389", "VFE_00389"] and lc.guard.calls == []
    lc.guard.start(C.eCoreHead)
    assert px._PxySetLcOperationalState(C.eCoreHead, False, lc.proxies[0]._VitalBroker__m) is True
    assert lc.guard.calls[-1][:3] == ("state", C.eCoreHead, False)


def test_failure_notices_checked_before_the_lock(lc, reports):
    px = lc.build()
    px._PxyNotifyLcFailure(7512, fatal())
    assert reports.codes() == ["VFE_00390"] and lc.guard.calls == [] and lock_free_for_others(px)
    lc.proxies[0].CleanUpByOwnerRequest(4711)
    reports.clear()
    px._PxyNotifyLcFailure(C.eXTask, fatal())
    assert reports.codes() == [] and lc.guard.calls == []


def holder_in_guard(lc, px):
    """Whether the thread that the guard is asked on holds the proxy's API lock, by call."""
    held = []
    record = lc.guard._GSetLcFailure

    def probe(*args, **kw):
        held.append(px._VitalBroker__la._is_owned())
        return record(*args, **kw)
    lc.guard._GSetLcFailure = probe
    return held


NOTICES = {
    "handed back": dict(handBack=True, accept=True),
    "not handed back": dict(handBack=False, accept=True),
    "refused by the guard": dict(handBack=True, accept=False),
    "guard raises": dict(handBack=True, accept=RuntimeError("guard down")),
}


@pytest.mark.parametrize("kw", NOTICES.values(), ids=NOTICES.keys())
def test_a_notice_releases_the_api_lock_on_every_path(lc, kw):
    px = lc.running()
    lc.manager.handBack = kw["handBack"]
    if isinstance(kw["accept"], BaseException):
        lc.guard._GSetLcFailure = lambda *a, **k: (_ for _ in ()).throw(kw["accept"])
    else:
        lc.guard.accept = kw["accept"]
    freeDuring = []
    lc.manager.during = lambda proxy: freeDuring.append(lock_free_for_others(proxy))
    held = holder_in_guard(lc, px) if not isinstance(kw["accept"], BaseException) else []

    def notify():
        px._PxyNotifyLcFailure(C.eXTask, fatal())
        return px._VitalBroker__la._is_owned()
    if isinstance(kw["accept"], BaseException):
        with pytest.raises(RuntimeError):
            Worker(notify).join(WAIT)
    else:
        assert Worker(notify).join(WAIT) is False
        assert held == [True]
    handed = kw["handBack"] and kw["accept"] is True
    # The request replied on the notifying thread and released the lock before the
    # manager went on.
    assert lc.manager.answers == ([False] if handed else []) and freeDuring == ([True] if handed else [])
    assert lock_free_for_others(px)


def first_inside_the_guard(lc, px):
    """A notice of eXTask on a thread of its own, held inside the guard until `go` is set:
    answers (its worker, go)."""
    inside, go = threading.Event(), threading.Event()
    record = lc.guard._GSetLcFailure

    def slow(*args, **kw):
        if not inside.is_set():
            inside.set()
            assert go.wait(WAIT)
        return record(*args, **kw)
    lc.guard._GSetLcFailure = slow
    first = Worker(px._PxyNotifyLcFailure, C.eXTask, fatal())
    assert inside.wait(WAIT)
    return first, go


def test_notices_wait_for_each_other_while_the_coordinated_shutdown_is_off(lc, parked):
    px = lc.running()
    lc.manager.handBack = False
    first, go = first_inside_the_guard(lc, px)
    second = Worker(px._PxyNotifyLcFailure, C.eFwSrv, fatal())
    parked(px._VitalBroker__la)
    go.set()
    first.join(WAIT)
    second.join(WAIT)
    assert [f[0] for f in lc.guard.failures()] == [C.eXTask, C.eFwSrv] and lock_free_for_others(px)


def test_with_the_coordinated_shutdown_on_notices_do_not_wait(lc):
    px = lc.running()
    lc.monitor.enabled = True
    first, go = first_inside_the_guard(lc, px)
    on_thread(px._PxyNotifyLcFailure, C.eFwSrv, fatal())          # while the first is inside the guard
    assert lock_free_for_others(px)
    go.set()
    first.join(WAIT)
    assert [(f[0], f[3]) for f in lc.guard.failures()] == [(C.eFwSrv, True), (C.eXTask, True)]
    assert lc.manager.answers == []


def test_a_request_in_progress_can_notify_a_failure(lc, monkeypatch):
    from _raz.fwssys.fwcore.ipc.fws.coreloop import _CoreLoop
    px = lc.running()
    lc.monitor.byMR = True
    actions = []

    def action(self, sdAction_, failedCompID_=None, frcError_=None, atask_=None):
        actions.append(sdAction_)
        if len(actions) == 1:     # the shutdown action notifies a failure on the same thread
            px._PxyNotifyLcFailure(C.eFwSrv, fatal())
            actions.append(px._VitalBroker__la._is_owned())
        return True
    monkeypatch.setattr(_CoreLoop, "_OnProcShutdownAction", action)
    assert on_thread(px._PxyOnProcSDRequest, R.eRPreShutdown) is True
    # The notice's failure request reached the main task too, within the outer request,
    # which still held the lock afterwards; all released at the end.
    assert actions == [R.eRPreShutdown, R.eRLcFailure, True] and lc.manager.answers == [True]
    assert lock_free_for_others(px)


def test_a_reply_without_a_notice_takes_over_a_take_of_the_thread(lc):
    px = lc.running()

    def reply():
        px._VitalBroker__LockAPI(True, 11)
        px._PxyOnProcSDRequest(R.eRLcFailure, failedCompID_=C.eXTask, bPrvRequestReply_=True)
        return px._VitalBroker__la._is_owned()
    assert on_thread(reply) is False and lock_free_for_others(px)


@pytest.mark.parametrize("prv", [True, False])
def test_a_failure_request_without_component(lc, reports, prv):
    px = lc.running()

    def request():
        if prv:
            px._VitalBroker__LockAPI(True, 11)
        answer = px._PxyOnProcSDRequest(R.eRLcFailure, bPrvRequestReply_=prv)
        return answer, px._VitalBroker__la._is_owned()
    assert on_thread(request) == (False, False)
    assert reports.codes() == ["VFE_00391"] and lock_free_for_others(px)
