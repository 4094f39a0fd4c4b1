"""Task profile: the enclosed host thread and the start arguments."""

import copy
import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile as P
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _StartupThread
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

from jobstandins import (RUN, TR, VS, XMSG, Runnable, cleaned, codes, fatal_codes, fresh, frozen, invalid,
                         other_thread, valid)


# id: (profile, thread, runnable, codes, status afterwards)
ENCLOSED = {
    "fresh": (fresh, other_thread, lambda: Runnable(RUN), [], VS.eValid),
    "fresh, synchronous application task": (fresh, other_thread, lambda: Runnable(RUN, app=True, sync=True), [],
                                            VS.eValid),
    "fresh, asynchronous application task": (fresh, other_thread, lambda: Runnable(RUN, app=True),
                                             ["FE_00313"], VS.eNone),
    "fresh, no thread object": (fresh, lambda: "thread", lambda: Runnable(RUN), ["FE_00103"], VS.eNone),
    "fresh, no runnable": (fresh, other_thread, lambda: 5, ["FE_00103"], VS.eNone),
    "valid": (valid, other_thread, lambda: Runnable(RUN), ["FE_00310"], VS.eInvalid),
    "invalid": (invalid, other_thread, lambda: Runnable(RUN), ["FE_00311"], VS.eInvalid),
    "frozen": (frozen, other_thread, lambda: Runnable(RUN), ["FE_00309"], VS.eFrozen),
    "cleaned up": (cleaned, other_thread, lambda: Runnable(RUN), ["FE_00311"], None),
}


@pytest.mark.parametrize("make,thread,rbl,expected,status", ENCLOSED.values(), ids=ENCLOSED.keys())
def test_set_enclosed_thread_status_table(reports, make, thread, rbl, expected, status):
    p = make()
    reports.clear()
    t, r = thread(), rbl()
    assert p.SetEnclosedPyThread(t, r) is (status is VS.eValid)
    assert codes(reports) == expected and p.profileStatus is status
    if status is VS.eValid:
        assert (p.enclosedPyThread, p.runnable, p.dtaskName, p.isAutoStartEnclHThrdEnabled) == (t, r, "Encl", False)
    elif status is VS.eNone:
        assert p.profileAttributes == {}


# id: (name, rights, auto-start flag, runnable, codes, stored (name, rights, flag))
LATER_STEPS = {
    "name stripped": (" n ", None, True, lambda: Runnable(RUN), [], ("n", 16384, True)),
    "application default rights": (None, None, None, lambda: Runnable(RUN, app=True, sync=True), [],
                                   ("Encl", 16385, False)),
    "name of blanks": ("  ", None, None, lambda: Runnable(RUN), ["FE_00034"], None),
    "flag no bool": (None, None, 1, lambda: Runnable(RUN), ["FE_00103"], None),
    "application right alone": (None, TR.eAppJob, None, lambda: Runnable(RUN, app=True, sync=True),
                                ["FE_00301"], None),
    "both kinds": (None, TR(49153), None, lambda: Runnable(RUN, app=True, sync=True), ["FE_00301"], None),
    "16385": (None, TR(16385), None, lambda: Runnable(RUN, app=True, sync=True), [], ("Encl", 16385, False)),
    "32769": (None, TR(32769), None, lambda: Runnable(RUN, app=True, sync=True), [], ("Encl", 32769, False)),
    "undefined bits": (None, TR(16416), None, lambda: Runnable(RUN), [], None),
}


@pytest.mark.parametrize("name,rights,flag,rbl,expected,stored", LATER_STEPS.values(), ids=LATER_STEPS.keys())
def test_set_enclosed_thread_later_steps(reports, name, rights, flag, rbl, expected, stored):
    p = fresh()
    assert p.SetEnclosedPyThread(other_thread(), rbl(), name, rights, flag) is (stored is not None)
    assert codes(reports) == expected
    if stored is None:
        assert p.profileStatus is VS.eInvalid
    else:
        assert (p.dtaskName, int(p.taskRightsMask), p.isAutoStartEnclHThrdEnabled) == stored


@pytest.fixture
def startup_here():
    """The start-up thread record bound to the thread that runs the test; dropped after."""
    def drop():
        _StartupThread._DepInjection(_EDepInjCmd.eDeInject)
        _StartupThread._GetInstance().CleanUp()
    drop()
    _StartupThread._DepInjection(_EDepInjCmd.eInject, bFreezeUpdate_=True)
    yield
    drop()


def test_thread_queries(reports, startup_here):
    t = other_thread()
    p = P(Runnable(RUN, app=True, sync=True), enclHThrd_=t, bASEnclHThrd_=True)
    assert p.isValid and (p.isEnclosingPyThread, p.isEnclosingStartupThread) == (True, False)
    assert p.isAutoStartEnclHThrdEnabled is True and p._isDrivingXTaskTaskProfile is True
    # The start-up thread.
    s = P(Runnable(RUN), enclHThrd_=threading.current_thread())
    assert (s.isEnclosingPyThread, s.isEnclosingStartupThread) == (True, True)
    assert reports.all() == []
    # Stored, but the profile is not valid.
    bad = fresh()
    bad.profileAttributes[P._ATTR_KEY_ENCLOSED_PYTHREAD] = t
    assert (bad.isEnclosingPyThread, bad.isEnclosingStartupThread, bad.enclosedPyThread) == (False, False, None)


def test_constructor_with_runnable_and_thread_skips_the_runnable_handler(reports):
    rbl = Runnable(RUN, XMSG, app=True, sync=True)
    p = P(rbl, taskName_="t", enclHThrd_=other_thread(), tpAttrs_={P._ATTR_KEY_TASK_RIGHTS: TR(16385)})
    assert p.isValid and p.dtaskName == "t" and int(p.taskRightsMask) == 16385
    assert rbl._xqueue is p.externalQueue is not None and reports.all() == []


# id: (operation, query, value, second value, code of a second call, codes when frozen and when not
# valid, a value of the wrong type)
START_ARGS = {
    "args": ("SetArgs", "args", [1, [2]], [3], "FE_00305", ("FE_00303", "FE_00304"), (1, 2)),
    "kwargs": ("SetKwargs", "kwargs", {"a": [1]}, {"b": 2}, "FE_00308", ("FE_00306", "FE_00307"), [("t", 1)]),
}


@pytest.mark.parametrize("op,query,value,second,twice,refusals,wrongType", START_ARGS.values(), ids=START_ARGS.keys())
def test_start_arguments(reports, op, query, value, second, twice, refusals, wrongType):
    value = copy.deepcopy(value)
    p = valid()
    assert getattr(p, op)(value) is True and getattr(p, query) == value
    stored = getattr(p, query)
    assert stored is not value  # a copy: a change on either side stays there
    value.clear() if isinstance(value, dict) else value.append(9)
    assert stored != value and reports.all() == []
    # The arguments are set once: a second call makes the profile invalid.
    assert getattr(p, op)(second) is False and fatal_codes(reports) == [twice] and p.profileStatus is VS.eInvalid
    reports.clear()
    q = valid()
    assert getattr(q, op)(wrongType) is False and codes(reports) == ["FE_00103"] and q.profileStatus is VS.eInvalid
    for make, code in zip((frozen, fresh, invalid, cleaned), refusals + refusals[1:] * 2):
        r = make()
        status = r.profileStatus
        reports.clear()
        assert getattr(r, op)(second) is False
        assert fatal_codes(reports) == [code] and r.profileStatus is status


def test_start_arguments_through_the_constructor(reports):
    args, kwargs = [1], {"k": 1}
    p = P(Runnable(RUN), args_=args, kwargs_=kwargs)
    assert p.args == args and p.args is not args and p.kwargs == kwargs and p.kwargs is not kwargs
    assert P(Runnable(RUN), args_=(1,)).profileStatus is VS.eInvalid
    assert codes(reports) == ["FE_00103"]
