"""The runnable as the task profile sees it: kind, provided callbacks and the binding of
the profile whose queues it takes over."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile as P

from jobstandins import (IMSG, RUN, XMSG, XQUEUE, Agent, Config, Conn, Runnable, _ERblType, codes, invalid,
                         valid)


# callbacks defined -> (internal, external, auto-managed external, run phase)
PROVIDED = {
    "none": ((), (False, False, False, False)),
    "run phase": ((RUN,), (False, False, False, True)),
    "external messages": ((XMSG,), (False, True, True, False)),
    "own external queue": ((XQUEUE,), (False, True, False, False)),
    "internal messages and run phase": ((IMSG, RUN), (True, False, False, True)),
}


@pytest.mark.parametrize("callbacks,answers", PROVIDED.values(), ids=PROVIDED.keys())
def test_provided_callbacks(callbacks, answers):
    r = Runnable(*callbacks)
    assert (r._isProvidingInternalQueue, r._isProvidingExternalQueue, r._isProvidingAutoManagedExternalQueue,
            r._isProvidingRunExecutable) == answers
    skipped = Runnable(*callbacks, skip=True)  # an invalid runnable provides nothing
    assert not any((skipped._isProvidingInternalQueue, skipped._isProvidingExternalQueue,
                    skipped._isProvidingRunExecutable))


def test_kind_and_application_link(reports):
    cls = type(Runnable(RUN))
    assert cls()._rblType is _ERblType.eUserRbl
    agent = Agent(Config())
    r = cls(_ERblType.eXTaskRbl, Conn(agent))
    assert (r._rblType, r._utAgent, r._isInvalid) == (_ERblType.eXTaskRbl, agent, False)
    assert reports.all() == []
    # An application-task kind needs its connection.
    alone = cls(_ERblType.eMainXTaskRbl)
    assert alone._utAgent is None and alone._isInvalid and codes(reports) == ["VFE_00095"]
    reports.clear()
    bad = cls(2752)  # a plain integer is no kind
    assert bad._rblType is None and bad._isInvalid and codes(reports) == ["VFE_00091"]


def test_profile_binding(reports):
    rbl = Runnable(XMSG, IMSG, RUN)
    p = P(rbl)
    assert (rbl._xqueue, rbl._iqueue) == (p.externalQueue, p.internalQueue)
    second, bad = P(Runnable(XMSG, IMSG, RUN)), invalid()
    reports.clear()
    rbl._RblSetTaskProfile(second)  # a profile is bound already
    rbl._RblSetTaskProfile(bad)
    assert codes(reports) == ["VFE_00107", "VFE_00106"] and rbl._xqueue is p.externalQueue
    reports.clear()
    rbl._RblSetTaskProfile(None)
    assert (rbl._xqueue, rbl._iqueue) == (None, None) and reports.all() == []
    # The profile's queues must be those the runnable provides.
    Runnable(RUN)._RblSetTaskProfile(second)
    assert codes(reports) == ["VFE_00109"]


def test_a_runnable_that_answers_its_queries_itself(reports):
    class Described(_AbsRunnable):
        _RunExecutable = lambda self: True  # noqa: E731
        _isProvidingExternalQueue = True
        _isProvidingAutoManagedExternalQueue = True
        _isProvidingRunExecutable = True

    rbl = Described()
    p = P(rbl)
    assert p.isValid and not p.isExternalQueueOnSizeBlocking and rbl._xqueue is p.externalQueue
    assert reports.all() == []


def test_clean_up_lets_go_of_the_queues():
    rbl = Runnable(XMSG, RUN)
    p = valid(rbl)
    rbl.CleanUp()
    assert (rbl._xqueue, rbl._rblType, rbl._isInvalid) == (None, None, True)
    assert p.externalQueue.capacity == 0  # the queue belongs to the profile
    assert str(rbl) == type(rbl).__name__
