"""The connector base over a test manager: its gate before the lock, locked, published and
cleaned up; publication and withdrawal at the access point; a withdrawal that sleeps under
the lock."""

import threading

import pytest

from gatelinkkit import HookLock
from threadkit import Worker, until

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure
from _raz.fwssys.fwctrl import coregatelink
from _raz.fwssys.fwctrl.coregatelink import _CoreGateLink

PASS = 4711


class Manager(_CoreGateLink):
    """The operations a manager supplies: each recorded, answering its name (pairs for the
    current task and the joins)."""

    def __init__(self):
        super().__init__(PASS)
        self.calls = []

    def _op(name, answer=None):
        def op(self, *args, **kwargs):
            self.calls.append((name, args, kwargs))
            return name if answer is None else answer
        return op

    _IsLcErrorFree = _op("_IsLcErrorFree")
    _IsXTaskRunning = _op("_IsXTaskRunning")
    _GetLcFailure = _op("_GetLcFailure")
    _GetXTask = _op("_GetXTask")
    _GetCurXTask = _op("_GetCurXTask", ("xt", "rc"))
    _GetCurRcTask = _op("_GetCurRcTask")
    _StopFW = _op("_StopFW")
    _JoinFW = _op("_JoinFW")
    _JoinTasks = _op("_JoinTasks", [1, ["t"]])
    _JoinProcesses = _op("_JoinProcesses", (2, None))
    _TerminateProcesses = _op("_TerminateProcesses")


# guarded operation -> (arguments, answer while not available, answer and call while available)
GUARDED = {
    "_FwCNIsXTaskRunning": ((5,), False, "_IsXTaskRunning", ("_IsXTaskRunning", (5,), {})),
    "FwCNGetXTask": ((7,), None, "_GetXTask", ("_GetXTask", (7,), {})),
    "FwCNGetCurXTask": ((), None, "xt", ("_GetCurXTask", (), {})),
    "FwCNGetCurRcTask": ((), None, "_GetCurRcTask", ("_GetCurRcTask", (), {})),
    "FwCNStopQyrFW": ((), False, "_StopFW", ("_StopFW", (), {})),
    "FwCNJoinQyrFW": ((), False, "_JoinFW", ("_JoinFW", (), {})),
    "FwCNJoinTasks": ((["a"],), (0, None), (1, ["t"]), ("_JoinTasks", (["a"],), {"timeout_": None})),
    "FwCNJoinProcesses": ((None, 3), (0, None), (2, None), ("_JoinProcesses", (None,), {"timeout_": 3})),
    "FwCNTerminateProcesses": ((), 0, "_TerminateProcesses", ("_TerminateProcesses", (None,), {})),
}
RECORD = lambda: (_LcFailure.IsLcErrorFree(), _LcFailure._GetLcFailure())  # noqa: E731


def unavailable_answers(mgr):
    return [getattr(mgr, op)(*args) for op, (args, *_) in GUARDED.items()] + [
        mgr._FwCNIsLcErrorFree(), mgr._FwCNGetLcFailure()]


NEUTRAL = [fallback for _, fallback, *_ in GUARDED.values()] + list(RECORD())


@pytest.fixture
def mgr(empty_ap):
    m = Manager()
    yield m
    m.CleanUpByOwnerRequest(PASS)


def test_before_the_lock_locked_published_and_cleaned_up(mgr, empty_ap):
    assert unavailable_answers(mgr) == NEUTRAL and not mgr._FwCNIsFwApiAvailable()
    mgr._FwCNPublishCoreGateLink()
    assert not empty_ap._APIsCoreGateLinked()  # no lock: nothing published
    lock = HookLock()
    mgr._FwCNSetFwApiLock(lock)
    assert unavailable_answers(mgr) == NEUTRAL and mgr.calls == []
    mgr._FwCNPublishCoreGateLink()
    assert mgr._FwCNIsFwApiAvailable() and empty_ap._APIsCoreGateLinked()
    assert [getattr(mgr, op)(*args) for op, (args, _, answer, _) in GUARDED.items()] == [
        answer for _, _, answer, _ in GUARDED.values()]
    assert mgr.calls == [call for *_, call in GUARDED.values()]
    assert (mgr._FwCNIsLcErrorFree(), mgr._FwCNGetLcFailure(), mgr.FwCNGetXTask(), mgr.FwCNGetXTask(0)) == (
        "_IsLcErrorFree", "_GetLcFailure", "xt", "xt")
    mgr.CleanUp()  # ignored: owner-protected
    assert mgr._FwCNIsFwApiAvailable()
    mgr.CleanUpByOwnerRequest(PASS)
    assert (mgr._CoreGateLink__l, mgr._CoreGateLink__bA, empty_ap._APIsCoreGateLinked()) == (None, False, False)
    mgr.calls.clear()
    mgr._FwCNPublishCoreGateLink()
    assert unavailable_answers(mgr) == NEUTRAL and mgr.calls == [] and not empty_ap._APIsCoreGateLinked()


def test_publish_twice_disconnect_and_publish_again(mgr, empty_ap, monkeypatch):
    slept = []
    monkeypatch.setattr(coregatelink, "_JobKit", type("JK", (), {"SleepMS": staticmethod(slept.append)}))
    lock = HookLock()
    mgr._FwCNSetFwApiLock(lock)
    mgr._FwCNPublishCoreGateLink(bDisconnect_=True, disconnectSleepTimespanMS_=50)  # nothing to withdraw
    assert slept == [] and not empty_ap._APIsCoreGateLinked()
    mgr._FwCNPublishCoreGateLink(disconnectSleepTimespanMS_=50)  # a publication never sleeps
    empty_ap._DepInjection(0)
    mgr._FwCNPublishCoreGateLink()  # published already: the access point is not asked again
    assert slept == [] and not empty_ap._APIsCoreGateLinked() and mgr._FwCNIsFwApiAvailable()
    mgr._FwCNPublishCoreGateLink(True, 0)
    assert slept == [0] and not mgr._FwCNIsFwApiAvailable()
    mgr._FwCNPublishCoreGateLink()
    assert mgr._FwCNIsFwApiAvailable() and empty_ap._CoreGateLinkAP__theFwCN is mgr
    assert empty_ap._CoreGateLinkAP__theCAL is lock


class CountingLock(HookLock):
    """Counts the takes that have begun, also those still waiting."""

    def __init__(self):
        super().__init__()
        self.tries = 0

    def acquire(self):
        self.tries += 1
        return super().acquire()


def test_a_withdrawal_with_a_time_span_sleeps_under_the_lock(mgr, monkeypatch):
    lock = CountingLock()
    mgr._FwCNSetFwApiLock(lock)
    mgr._FwCNPublishCoreGateLink()
    seen = {}

    def sleep(ms):  # another thread's check waits for the lock meanwhile
        tries = lock.tries
        seen["check"] = check = Worker(mgr._FwCNIsFwApiAvailable)
        until(lambda: lock.tries > tries, "the check to wait for the lock")
        _JobKit.SleepMS(ms)
        seen["waiting"] = check.alive

    monkeypatch.setattr(coregatelink, "_JobKit", type("JK", (), {"SleepMS": staticmethod(sleep)}))
    mgr._FwCNPublishCoreGateLink(True, 50)
    assert seen["waiting"] is True and seen["check"].join() is False


# access point operation (arguments) -> the connector's operation it reaches
THROUGH_AP = {
    "_APIsLcErrorFree": ((), "_FwCNIsLcErrorFree"),
    "_APGetLcFailure": ((), "_FwCNGetLcFailure"),
    "_APIsXTaskRunning": ((5,), "_FwCNIsXTaskRunning"),
    "_APGetXTask": ((7,), "FwCNGetXTask"),
    "_APGetCurXTask": ((), "FwCNGetCurXTask"),
    "_APGetCurRcTask": ((), "FwCNGetCurRcTask"),
    "_APStopFW": ((), "FwCNStopQyrFW"),
    "_APJoinFW": ((), "FwCNJoinQyrFW"),
    "_APJoinTasks": ((["a"],), "FwCNJoinTasks"),
    "_APJoinProcesses": ((["p"],), "FwCNJoinProcesses"),
    "_APTerminateProcesses": ((), "FwCNTerminateProcesses"),
}


@pytest.mark.parametrize("op", THROUGH_AP, ids=list(THROUGH_AP))
def test_the_access_point_reaches_a_connector_operation_a_subclass_overrides(empty_ap, op):
    """The published connector is the runtime's class: an operation its subclass overrides
    is the one called (the others go on to the manager's operations as before)."""
    args, member = THROUGH_AP[op]
    answer = ("override", None)
    Overriding = type("Overriding", (Manager,), {member: lambda self, *a, **k: answer})
    m = Overriding()
    m._FwCNSetFwApiLock(HookLock())
    m._FwCNPublishCoreGateLink()
    try:
        assert getattr(empty_ap, op)(*args) == answer and m.calls == []
    finally:
        m.CleanUpByOwnerRequest(PASS)


@pytest.mark.parametrize("available", [False, True])
def test_the_error_free_query_asks_an_availability_override(mgr, available):
    """The query reads the runtime's own availability flag without the lock; a class that
    answers availability itself is asked instead."""
    class Answering(Manager):
        def _FwCNIsFwApiAvailable(self):
            self.calls.append(("_FwCNIsFwApiAvailable", (), {}))
            return available

    m = Answering()
    try:
        expected = "_IsLcErrorFree" if available else RECORD()[0]
        assert m._FwCNIsLcErrorFree() == expected  # no lock set: only the override decides
        assert [n for n, *_ in m.calls] == ["_FwCNIsFwApiAvailable"] + (["_IsLcErrorFree"] if available else [])
    finally:
        m.CleanUpByOwnerRequest(PASS)
