"""The connector access point: neutral answers and the failure record's while nothing is
published, forwarding to the published connector, its lock, its reset and a withdrawal that
comes between the connection test and the call."""

import threading

import pytest

from gatelinkkit import Connector, HookLock

from _raz.fwssys.fwcore.lc.runvitality import _LcFailure
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

# (operation, arguments) -> (fallback, connector call when published: name, args, kwargs)
OPS = {
    "_APIsXTaskRunning": ((1,), False, ("_FwCNIsXTaskRunning", (1,), {})),
    "_APGetXTask": ((7,), None, ("FwCNGetXTask", (7,), {})),
    "_APGetCurXTask": ((), None, ("FwCNGetCurXTask", (), {})),
    "_APGetCurRcTask": ((), None, ("FwCNGetCurRcTask", (), {})),
    "_APStopFW": ((), False, ("FwCNStopQyrFW", (), {})),
    "_APJoinFW": ((), False, ("FwCNJoinQyrFW", (), {})),
    "_APJoinTasks": ((), (0, None), ("FwCNJoinTasks", (None,), {"timeout_": None})),
    "_APJoinProcesses": ((["p"], 2), (0, None), ("FwCNJoinProcesses", (["p"],), {"timeout_": 2})),
    "_APTerminateProcesses": ((), 0, ("FwCNTerminateProcesses", (None,), {})),
}
JOINS = {"FwCNJoinTasks": [3, ["t"]], "FwCNJoinProcesses": (1, None)}


def failure_answers(ap):
    return ap._APIsLcErrorFree(), ap._APGetLcFailure()


def test_empty_every_fallback(empty_ap):
    ap = empty_ap
    assert not ap._APIsCoreGateLinked() and ap._CoreGateLinkAP__IsFwApiDisconnected()
    assert {op: getattr(ap, op)(*args) for op, (args, _, _) in OPS.items()} == {
        op: fallback for op, (_, fallback, _) in OPS.items()}
    assert ap._APGetXTask() is None and ap._APGetXTask(0) is None
    assert failure_answers(ap) == (_LcFailure.IsLcErrorFree(), _LcFailure._GetLcFailure())


def test_published_forwarding(empty_ap):
    ap, c, lock = empty_ap, Connector(**JOINS), HookLock()
    ap._APSetCoreGateLink(c, lock)
    assert ap._APIsCoreGateLinked() and lock.takes == 2
    answers = {op: getattr(ap, op)(*args) for op, (args, _, _) in OPS.items()}
    assert c.calls == [call for _, _, call in OPS.values()]
    assert answers["_APJoinTasks"] == (3, ["t"]) and answers["_APJoinProcesses"] == (1, None)
    assert answers["_APStopFW"] == "FwCNStopQyrFW"
    c.calls.clear()
    takes = lock.takes
    assert ap._APTerminateProcesses("P") == "FwCNTerminateProcesses" and lock.takes == takes  # without the lock
    assert failure_answers(ap) == ("_FwCNIsLcErrorFree", "_FwCNGetLcFailure")
    ap._APGetXTask(0), ap._APGetXTask(None)
    assert [n for n, *_ in c.calls] == ["FwCNTerminateProcesses", "_FwCNIsLcErrorFree", "_FwCNGetLcFailure",
                                        "FwCNGetCurXTask", "FwCNGetXTask"]
    assert c.calls[-1][1] == (None,)


def test_publication_keeps_the_first_lock(empty_ap):
    ap, c, c2, lock, other = empty_ap, Connector(), Connector(), HookLock(), HookLock()
    ap._APSetCoreGateLink(c, None)
    assert not ap._APIsCoreGateLinked() and ap._APStopFW() is False and c.calls == []
    ap._APSetCoreGateLink(c, lock)
    ap._APSetCoreGateLink(c2, other)
    assert ap._CoreGateLinkAP__theCAL is lock and ap._CoreGateLinkAP__theFwCN is c2 and other.takes == 0
    with lock:  # a holder, as the publishing connector, completes without blocking
        ap._APSetCoreGateLink(None, other)
    assert not ap._APIsCoreGateLinked() and ap._CoreGateLinkAP__theCAL is None and other.takes == 0
    ap._APSetCoreGateLink(c, lock)
    ap._APSetCoreGateLink(None, None)
    assert not ap._APIsCoreGateLinked()


@pytest.mark.parametrize("cmd", list(_EDepInjCmd))
def test_every_injection_command_empties_without_the_lock(empty_ap, cmd):
    ap, lock = empty_ap, HookLock()
    ap._APSetCoreGateLink(Connector(), lock)
    takes = lock.takes
    ap._DepInjection(cmd)
    assert lock.takes == takes and ap._CoreGateLinkAP__theCAL is None and not ap._APIsCoreGateLinked()


@pytest.mark.parametrize("op", [op for op in OPS if op != "_APTerminateProcesses"] + ["_APIsLcErrorFree"])
def test_a_withdrawal_between_test_and_call_gives_the_fallback(empty_ap, op):
    ap, c, lock = empty_ap, Connector(), HookLock()
    ap._APSetCoreGateLink(c, lock)

    def withdraw():  # on another thread, right after the connection test gave the lock back
        t = threading.Thread(target=ap._DepInjection, args=(_EDepInjCmd.eDeInject,))
        t.start()
        t.join(10)
        assert not t.is_alive()

    lock.on_release = withdraw
    args, fallback, _ = OPS.get(op, ((), _LcFailure.IsLcErrorFree(), None))
    assert getattr(ap, op)(*args) == fallback and c.calls == []


def runtime_lock(kind):
    from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock

    class Counting(_PyRLock):
        def __init__(self):
            super().__init__()
            self.takes = 0

        def acquire(self, *a, **k):
            self.takes += 1
            return super().acquire(*a, **k)

        def release(self):
            return super().release()

    return Counting() if kind == "subclass" else _PyRLock()


@pytest.mark.parametrize("kind", ["own", "own, held here", "subclass"])
def test_the_connection_test_takes_the_runtime_lock_and_gives_it_back(empty_ap, kind):
    ap, c, lock = empty_ap, Connector(**JOINS), runtime_lock(kind)
    ap._APSetCoreGateLink(c, lock)
    if kind == "own, held here":
        lock.acquire()
    before = getattr(lock, "takes", 0)
    assert ap._APIsCoreGateLinked() and ap._APGetCurXTask() == "FwCNGetCurXTask"
    assert lock._is_owned() == (kind == "own, held here")
    if kind == "own, held here":
        lock.release()
        assert not lock._is_owned()
    if kind == "subclass":
        assert lock.takes == before + 2  # each connection test through its own acquire
    ap._APSetCoreGateLink(None, None)
    assert not ap._APIsCoreGateLinked()


def test_class_attributes_written_after_a_read_are_read_again(empty_ap):
    # The connection test reads the lock and the connector from the class: a value put on
    # the class from Python after a read is the one the next read finds.
    ap, c1, c2 = empty_ap, Connector(**JOINS), Connector(**JOINS)
    lock = runtime_lock("own")
    ap._APSetCoreGateLink(c1, lock)
    assert ap._APIsCoreGateLinked() and ap._APGetCurXTask() == "FwCNGetCurXTask" and len(c1.calls) == 1
    cls = type(ap) if not isinstance(ap, type) else ap
    cls._CoreGateLinkAP__theFwCN = c2
    assert ap._APGetCurXTask() == "FwCNGetCurXTask" and len(c1.calls) == 1 and len(c2.calls) == 1
    counting = runtime_lock("subclass")
    cls._CoreGateLinkAP__theCAL = counting
    assert ap._APIsCoreGateLinked() and counting.takes == 1
    cls._CoreGateLinkAP__theFwCN = None
    assert not ap._APIsCoreGateLinked() and ap._APGetCurXTask() is None and len(c2.calls) == 1
    ap._APSetCoreGateLink(None, None)
    assert not ap._APIsCoreGateLinked()


def test_the_runtime_lock_class_changed_after_a_query_is_asked_again(empty_ap):
    # A query took the runtime's own lock in C++; an `acquire` put on its class afterwards is
    # called by the next query, and the C++ take comes back once it is taken away.
    from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock

    ap, c = empty_ap, Connector(**JOINS)
    lock = runtime_lock("own")
    assert type(lock) is _PyRLock
    ap._APSetCoreGateLink(c, lock)
    assert ap._APIsCoreGateLinked()
    own, seen = _PyRLock.__dict__["acquire"], []

    def acquire(self, *a, **k):
        seen.append(self)
        return own(self, *a, **k)

    _PyRLock.acquire = acquire
    try:
        assert ap._APIsCoreGateLinked() and seen == [lock]
    finally:
        _PyRLock.acquire = own
    assert ap._APIsCoreGateLinked() and seen == [lock] and not lock._is_owned()
    ap._APSetCoreGateLink(None, None)
