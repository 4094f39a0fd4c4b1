"""Task profile: construction, the checks of the combination and the validation walk."""

import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.tsk import corejobplan
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile as P
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsFwProfile

from jobstandins import RUN, TR, VS, XMSG, FreshProfile, Runnable, _ETaskResFlag, codes, fatal_codes

TIMEOUT = 20


def test_no_arguments(reports):
    p = P()
    assert (p.profileStatus, p.profileAttributes, p.isValid) == (VS.eInvalid, {}, False)
    assert fatal_codes(reports) == ["FE_00290"]
    assert p.isTaskProfile


# id: (constructor arguments, codes reported)
REFUSED = {
    "key given twice": (lambda: dict(rbl_=Runnable(RUN), taskName_="a", tpAttrs_={P._ATTR_KEY_TASK_NAME: "a"}),
                        ["FE_00289"]),
    "runnable given twice": (lambda: dict(rbl_=Runnable(RUN), tpAttrs_={P._ATTR_KEY_RUNNABLE: Runnable(RUN)}),
                             ["FE_00289"]),
    "no runnable": (lambda: dict(taskName_="a"), ["FE_00290"]),
    "runnable without kind": (lambda: dict(rbl_=Runnable(RUN, skip=True)), ["FE_00291"]),
    "runnable that is an integer": (lambda: dict(rbl_=1), ["FE_00103"]),
    "runnable that is any object": (lambda: dict(tpAttrs_={P._ATTR_KEY_RUNNABLE: object()}), ["FE_00103"]),
    "rights with undefined bits": (lambda: dict(rbl_=Runnable(RUN), tpAttrs_={P._ATTR_KEY_TASK_RIGHTS: TR(16416)}),
                                   ["FE_00292"]),
    "rights as a plain integer": (lambda: dict(rbl_=Runnable(RUN), tpAttrs_={P._ATTR_KEY_TASK_RIGHTS: 16384}),
                                  ["FE_00103", "FE_00292"]),
    "resources mask as a plain integer": (lambda: dict(rbl_=Runnable(RUN), rmask_=1), ["FE_00293"]),
    "resources mask for an application task": (
        lambda: dict(rbl_=Runnable(RUN, app=True), rmask_=_ETaskResFlag.eTimer), ["FE_00294"]),
    "on-size flag for an application task": (
        lambda: dict(rbl_=Runnable(RUN, app=True), tpAttrs_={P._ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE: False}),
        ["FE_00295"]),
    "attributes that are no dictionary": (lambda: dict(rbl_=Runnable(RUN), tpAttrs_=[1]), ["FE_00103"]),
}


@pytest.mark.parametrize("make,expected", REFUSED.values(), ids=REFUSED.keys())
def test_refused_combinations(reports, make, expected):
    kwargs = make()
    rbl = kwargs.get("rbl_")
    p = P(**kwargs)
    assert codes(reports) == expected
    assert (p.profileStatus, p.profileAttributes, p.runnable) == (VS.eInvalid, {}, None)
    if rbl is not None:
        assert getattr(rbl, "_xqueue", None) is None  # nothing was bound


def test_none_counts_as_not_given(reports):
    rbl = Runnable(RUN)
    attrs = {P._ATTR_KEY_TASK_NAME: None, P._ATTR_KEY_TASK_RIGHTS: None, "unknown": None}
    before = dict(attrs)
    p = P(rbl, taskName_=None, rmask_=None, delayedStartMS_=None, enclHThrd_=None, bASEnclHThrd_=None,
          args_=None, kwargs_=None, tpAttrs_=attrs)
    assert p.isValid and p.dtaskName is None and attrs == before
    q = P(rbl_=Runnable(RUN), taskName_="named", tpAttrs_={P._ATTR_KEY_TASK_NAME: None})
    assert q.dtaskName == "named"
    assert reports.all() == []


def test_attribute_dictionary_alone_and_the_callers_dictionary(reports):
    rbl = Runnable(RUN)
    attrs = {P._ATTR_KEY_RUNNABLE: rbl, P._ATTR_KEY_TASK_RIGHTS: TR._CoreJobRightDefaultMask(),
             P._ATTR_KEY_ARGS: [1], P._ATTR_KEY_KWARGS: {"k": 2}, P._ATTR_KEY_EXTERNAL_QUEUE_SIZE: 50,
             P._ATTR_KEY_TIMER: "timer"}
    before = dict(attrs)
    p = P(tpAttrs_=attrs)
    assert attrs == before and p.isValid
    assert (p.runnable, int(p.taskRightsMask), p.args, p.kwargs) == (rbl, 32768, [1], {"k": 2})
    # Keys that no handler takes are not kept.
    assert p.externalQueueSize is None and p.timerResource is None and P._ATTR_KEY_TIMER not in p.profileAttributes
    assert reports.all() == []
    assert P(tpAttrs_={}).profileStatus is VS.eInvalid  # an empty dictionary adds nothing


def test_timer_and_timer_profile_exclude_each_other(reports):
    p = P(Runnable(RUN), tpAttrs_={P._ATTR_KEY_TIMER: 1, P._ATTR_KEY_TIMER_PROFILE: 2})
    assert fatal_codes(reports) == ["FE_00418"]
    assert p.profileStatus is VS.eNone and not p.isValid and p.profileAttributes == {}


def test_resources_mask_checks(reports):
    p = P(Runnable(RUN), rmask_=_ETaskResFlag.eTimer)
    assert p.isValid and p.resourcesMask is None
    # An application-task runnable whose agent is none has no agent to refuse it.
    q = P(Runnable(RUN, app=True, agent=False), rmask_=_ETaskResFlag.eTimer)
    assert fatal_codes(reports) == [] and q.isValid


def test_handler_table():
    P(Runnable(RUN))
    table = _AbsFwProfile._AbsFwProfile__GetProfileHandlersList("_CoreJobProfile")
    K = P
    assert [(r.attrName, r.handler, r.optAttrsNames) for r in table] == [
        (K._ATTR_KEY_RUNNABLE, P.SetRunnable,
         [K._ATTR_KEY_TASK_NAME, K._ATTR_KEY_TASK_RIGHTS, K._ATTR_KEY_DELAYED_START_TIME_SPAN]),
        (K._ATTR_KEY_ENCLOSED_PYTHREAD, P.SetEnclosedPyThread,
         [K._ATTR_KEY_RUNNABLE, K._ATTR_KEY_TASK_NAME, K._ATTR_KEY_TASK_RIGHTS,
          K._ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD]),
        (K._ATTR_KEY_RESOURCES_MASK, P.SetResources, [K._CoreJobProfile__ATTR_KEY_TIMER_RESOURCE]),
        (K._ATTR_KEY_ARGS, P.SetArgs, None),
        (K._ATTR_KEY_KWARGS, P.SetKwargs, None)]
    assert P(Runnable(RUN))._GetProfileHandlersList() is table


def test_invalid_first_construction_registers_the_table(reports):
    cls = type("FirstInvalid", (P,), {})
    assert cls().profileStatus is VS.eInvalid
    assert _AbsFwProfile._AbsFwProfile__GetProfileHandlersList("FirstInvalid") is not None
    assert cls(Runnable(RUN)).isValid
    assert fatal_codes(reports) == ["FE_00290"]


def test_first_constructions_on_several_threads(reports):
    # Each round a new profile class, so that every thread's construction may be the first.
    threads_per_round = 6
    for rnd in range(10):
        cls = type("Raced{}".format(rnd), (P,), {})
        barrier = threading.Barrier(threads_per_round, timeout=TIMEOUT)
        results = []

        def construct():
            barrier.wait()
            results.append(cls(Runnable(RUN, XMSG)).isValid)

        threads = [threading.Thread(target=construct) for _ in range(threads_per_round)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(TIMEOUT)
        assert not any(t.is_alive() for t in threads)
        assert results == [True] * threads_per_round
    assert "FE_00826" not in codes(reports)


def test_validation_runs_once(reports):
    p = P(Runnable(RUN))
    p._Validate({P._ATTR_KEY_ARGS: []})
    assert fatal_codes(reports) == ["FE_00709"] and p.profileStatus is VS.eValid and p.args is None


def test_a_subclass_validates_with_its_own_hook(reports):
    seen = []

    class Own(P):
        def _Validate(self, dictAttrs_):
            seen.append(dict(dictAttrs_))
            super()._Validate(dictAttrs_)

    rbl = Runnable(RUN)
    p = Own(rbl, "own")
    assert seen == [{P._ATTR_KEY_RUNNABLE: rbl, P._ATTR_KEY_TASK_NAME: "own"}]
    assert p.isValid and p.dtaskName == "own"
    assert FreshProfile(Runnable(RUN)).profileStatus is VS.eNone


def test_key_constants():
    keys = ["_ATTR_KEY_ARGS", "_ATTR_KEY_KWARGS", "_CoreJobProfile__ATTR_KEY_TASK_ID", "_ATTR_KEY_TASK_NAME",
            "_ATTR_KEY_TASK_RIGHTS", "_ATTR_KEY_ENCLOSED_PYTHREAD", "_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD",
            "_ATTR_KEY_TIMER", "_ATTR_KEY_RUNNABLE", "_CoreJobProfile__ATTR_KEY_EXT_QUEUE",
            "_CoreJobProfile__ATTR_KEY_INT_QUEUE", "_ATTR_KEY_TIMER_PROFILE", "_ATTR_KEY_RESOURCES_MASK",
            "_ATTR_KEY_EXTERNAL_QUEUE_SIZE", "_ATTR_KEY_DELAYED_START_TIME_SPAN", "_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE",
            "_CoreJobProfile__ATTR_KEY_TIMER_RESOURCE"]
    values = [getattr(P, k) for k in keys]
    assert len(set(values)) == len(keys) and all(isinstance(v, str) and v for v in values)
    for shared in ("ARGS", "KWARGS", "TASK_NAME", "TASK_RIGHTS", "ENCLOSED_PYTHREAD", "AUTO_START_ENCLOSED_PYTHREAD"):
        assert getattr(P, "_ATTR_KEY_" + shared) == getattr(_AbsFwProfile, "_ATTR_KEY_" + shared)
    assert P._CoreJobProfile__ATTR_KEY_TASK_ID == _AbsFwProfile._ATTR_KEY_TASK_ID
    assert corejobplan._CoreTicker is object and corejobplan._CoreTickerProfile is object
