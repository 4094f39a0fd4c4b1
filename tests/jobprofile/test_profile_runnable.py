"""Task profile: the runnable with name, rights and delay, freezing and clean-up."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile as P

from jobstandins import IMSG, RUN, TR, VS, XMSG, Runnable, _ERblType, codes, fatal_codes, fresh, frozen, invalid, text, valid


# id: (profile, codes reported, status afterwards, answer)
SET_RUNNABLE = {
    "fresh": (fresh, [], VS.eValid, True),
    "valid": (valid, ["FE_00310"], VS.eInvalid, False),
    "invalid": (invalid, ["FE_00311"], VS.eInvalid, False),
    "frozen": (frozen, ["FE_00309"], VS.eFrozen, False),
}


@pytest.mark.parametrize("make,expected,status,answer", SET_RUNNABLE.values(), ids=SET_RUNNABLE.keys())
def test_set_runnable_status_table(reports, make, expected, status, answer):
    p = make()
    reports.clear()
    rbl = Runnable(RUN, XMSG)
    assert p.SetRunnable(rbl) is answer
    assert codes(reports) == expected and p.profileStatus is status
    if answer:
        assert p.runnable is rbl and rbl._xqueue is p.externalQueue is not None


# id: (runnable, rights given, codes, rights stored)
RIGHTS = {
    "framework runnable, default": (lambda: Runnable(RUN), None, [], 16384),
    "application runnable, default": (lambda: Runnable(RUN, app=True), None, [], 16385),
    "framework runnable keeps its mask": (lambda: Runnable(RUN), TR.eCoreJob | TR.eErrorObserver, [], 32772),
    "framework runnable, both kinds": (lambda: Runnable(RUN), TR.eCoreJob | TR.eAppJob, [], 49152),
    "application runnable, application right alone": (lambda: Runnable(RUN, app=True), TR.eAppJob,
                                                      ["FE_00300"], None),
    "application runnable, both kinds": (lambda: Runnable(RUN, app=True), TR(49153), ["FE_00300"], None),
    "application runnable, 16385": (lambda: Runnable(RUN, app=True), TR(16385), [], 16385),
    "application runnable, 32769": (lambda: Runnable(RUN, app=True), TR(32769), [], 32769),
    "undefined bits": (lambda: Runnable(RUN, app=True), TR(16416 | 1), [], None),
}


@pytest.mark.parametrize("make,rights,expected,stored", RIGHTS.values(), ids=RIGHTS.keys())
def test_rights(reports, make, rights, expected, stored):
    p = fresh()
    assert p.SetRunnable(make(), trMask_=rights) is (stored is not None)
    assert fatal_codes(reports) == expected
    if stored is None:
        assert p.profileStatus is VS.eInvalid
    else:
        assert isinstance(p.taskRightsMask, TR) and int(p.taskRightsMask) == stored


# id: (runnable, name, delay, codes, stored name, stored delay)
NAMES_AND_DELAYS = {
    "name stripped": (RUN, "  task 1 ", None, [], "task 1", 0),
    "name of blanks": (RUN, "   ", None, ["FE_00034"], None, None),
    "name no text": (RUN, 5, None, ["FE_00032"], None, None),
    "delay 1": (RUN, None, 1, [], None, 1),
    "delay 0": (RUN, None, 0, ["FE_00111"], None, None),
    "delay no integer": (RUN, None, "5", ["FE_00103"], None, None),
    "delay of an application task": ("app", None, 10, ["FE_00314"], None, None),
}


@pytest.mark.parametrize("kind,name,delay,expected,storedName,storedDelay", NAMES_AND_DELAYS.values(),
                         ids=NAMES_AND_DELAYS.keys())
def test_names_and_delays(reports, kind, name, delay, expected, storedName, storedDelay):
    rbl = Runnable(RUN, app=True) if kind == "app" else Runnable(RUN)
    p = fresh()
    ok = p.SetRunnable(rbl, name, None, delay)
    assert codes(reports) == expected and ok is (storedDelay is not None)
    if ok:
        assert (p.dtaskName, p.delayedStartTimeSpanMS) == (storedName, storedDelay)
    else:
        assert p.profileStatus is VS.eInvalid


@pytest.mark.parametrize("rbl,code", [
    (lambda: Runnable(RUN, app=True, sync=True), "FE_00313"),
    (lambda: Runnable(RUN, skip=True), "FE_00312"),
    (lambda: object(), "FE_00103"),
], ids=["synchronous application task", "runnable without kind", "no runnable"])
def test_runnable_check(reports, rbl, code):
    p = fresh()
    assert p.SetRunnable(rbl()) is False
    assert codes(reports) == [code] and p.profileStatus is VS.eInvalid


# id: (profile, codes, status afterwards, answer)
FREEZE = {
    "valid": (valid, [], VS.eFrozen, True),
    "frozen": (frozen, ["FE_00296"], VS.eFrozen, False),
    "fresh": (fresh, ["FE_00297"], VS.eNone, False),
    "invalid": (invalid, ["FE_00297"], VS.eInvalid, False),
}


@pytest.mark.parametrize("make,expected,status,answer", FREEZE.values(), ids=FREEZE.keys())
def test_freeze_status_table(reports, make, expected, status, answer):
    p = make()
    reports.clear()
    assert p.Freeze(3, "name") is answer
    assert fatal_codes(reports) == expected and p.profileStatus is status


def test_freeze_without_a_name_or_runnable(reports):
    p = valid()
    assert p.Freeze(9) is False and not p.isFrozen and p.profileStatus is VS.eInvalid
    assert fatal_codes(reports) == ["FE_00299"]
    reports.clear()
    q = fresh()
    q.profileStatus = VS.eValid  # valid, but without a runnable
    assert q.Freeze(1, "n") is False and fatal_codes(reports) == ["FE_00298"]


def test_freeze_stores_id_name_and_empty_start_arguments(reports):
    p = valid(taskName_="old")
    assert p.Freeze(7, "new") is True
    assert [r[3] for r in reports.all() if r[1] == "_LogWarning"] == [
        text("eLogMsg_TaskProfile_TID_011", "old")]
    assert (p.dtaskUID, p.dtaskName, p.args, p.kwargs, p.isFrozen) == (7, "new", [], {}, True)
    reports.clear()
    q = valid()
    assert q.Freeze(tskName_="only") is True and q.dtaskUID == 0 and reports.all() == []


def test_a_frozen_profile_answers_as_it_did_when_valid():
    p = valid(Runnable(RUN, XMSG), taskName_="t", args_=[1])
    before = {k: getattr(p, k) for k in ("runnable", "taskRightsMask", "externalQueue", "args", "dtaskName")}
    assert p.Freeze(4, "t")
    assert {k: getattr(p, k) for k in before} == before


def test_driving_an_application_task():
    assert valid(Runnable(RUN, app=True))._isDrivingXTaskTaskProfile is True
    assert valid().isDrivingXTaskTaskProfile is False
    assert invalid()._isDrivingXTaskTaskProfile is None  # no runnable to read
    assert valid().ToString() == "_CoreJobProfile" and str(valid()) == "_CoreJobProfile"


def test_clean_up_empties_arguments_and_cleans_queues(reports):
    p = valid(Runnable(RUN, XMSG, IMSG), args_=[1, 2], kwargs_={"a": 1})
    args, kwargs, iq, xq = p.args, p.kwargs, p.internalQueue, p.externalQueue
    p.CleanUp()
    assert args == [] and kwargs == {} and iq.capacity is None and xq.capacity is None
    assert (p.isValid, p.isFrozen, p.profileStatus, p.profileAttributes) == (False, False, None, None)
    assert reports.all() == []


def test_clean_up_of_a_profile_that_never_became_valid():
    rbl = Runnable(RUN, XMSG, app=True, xqBlocking=False)
    p = P(rbl, taskName_="  ")  # the queue was made before the name was refused
    xq = p.profileAttributes[P._CoreJobProfile__ATTR_KEY_EXT_QUEUE]
    assert p.profileStatus is VS.eInvalid and p.externalQueue is None and xq.capacity == 200
    p.CleanUp()
    assert xq.capacity is None


# ---- members of the runnable that the profile reaches in C++, replaced in Python ------------

_noted = []

# id: (member, replacement on the runnable's class, runnable, (answer, rights) as built,
# the same replaced)
RUNNABLE_REPLACED = {
    "_rblType": ("_rblType", property(lambda s: _ERblType.eXTaskRbl), lambda: Runnable(RUN),
                 (True, 16384), (True, 16385)),
    "_rblType none": ("_rblType", property(lambda s: None), lambda: Runnable(RUN), (True, 16384), (False, None)),
    "_utAgent": ("_utAgent", property(lambda s: None), lambda: Runnable(RUN, app=True, sync=True),
                 (False, None), (True, 16385)),
    "_RblSetTaskProfile": ("_RblSetTaskProfile", lambda s, p: _noted.append(p), lambda: Runnable(RUN),
                           (True, 16384), (True, 16384)),
}


@pytest.mark.parametrize("row", RUNNABLE_REPLACED)
def test_a_runnable_member_replaced_in_python_is_what_the_profile_asks(reports, row):
    name, replacement, make, built, replaced = RUNNABLE_REPLACED[row]

    def probe(replace):
        _noted.clear()
        rbl = make()
        if replace:
            setattr(type(rbl), name, replacement)
        p = fresh()
        ok = p.SetRunnable(rbl)
        return (ok, int(p.taskRightsMask) if ok else None), list(_noted), p

    answer, noted, _ = probe(False)
    assert answer == built and noted == []
    answer, noted, p = probe(True)
    assert answer == replaced
    assert noted == ([p] if name == "_RblSetTaskProfile" else [])
