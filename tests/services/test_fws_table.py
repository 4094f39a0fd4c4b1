"""The service table and a service's run-state counter."""

import pytest
from fwskit import ID, K, T, service_class

from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

HCDRS = _AbsFwService._HCDRS
Relay = service_class(K.eFwDsprRbl, "Relay")
Roster = service_class(K.eFwProcMgrRbl, "Roster")


def test_no_table_answers_neutrally(reports):
    assert (T._GetSize(True), T._GetSize(False), T._HMDivCC()) == (0, 0, [])
    assert not T._IsDefinedFws(ID.eCoreRelay) and not T._IsActiveFws(ID.eCoreRelay)
    assert T._GetFwsInstance(ID.eCoreRelay) is None and T._CFwsTable__tbl is None
    T._SetFwsInst(ID.eCoreRelay, None)
    assert reports.codes() == []


@pytest.mark.parametrize("ids,defined,code", [
    (None, list(ID), None),
    ([], [], None),
    ([ID.eCoreLoop, 3752, ID.eCoreForkRoster], [ID.eCoreLoop], "VFE_00153"),
    ([ID.eCoreRelay, ID.eCoreLoop, ID.eCoreRelay], [ID.eCoreRelay, ID.eCoreLoop], None),
])
def test_definition(reports, ids, defined, code):
    T._InitTable(ids)
    assert [T._IsDefinedFws(i) for i in ID] == [i in defined for i in ID]
    assert list(T._CFwsTable__tbl) == [i.value for i in defined] and T._GetSize(True) == 0
    assert reports.codes() == ([code] if code else [])
    T._InitTable([ID.eFwsTmrMgr])  # a defined table stays as it is
    assert T._GetSize(False) == len(defined)


@pytest.mark.parametrize("request_,code", [
    (lambda: T._IsDefinedFws(3752), "VFE_00155"),
    (lambda: T._IsActiveFws(3752), "VFE_00155"),
    (lambda: T._GetFwsInstance("eCoreRelay"), "VFE_00155"),
    (lambda: T._SetFwsInst(3752, None), "VFE_00155"),
    (lambda: T._SetFwsInst(ID.eCoreRelay, object()), "VFE_00151"),
    (lambda: T._SetFwsInst(ID.eFwsTmrMgr, None), None),  # not defined: ignored silently
])
def test_refused_requests(table, reports, request_, code):
    table(ID.eCoreLoop, ID.eCoreRelay)
    assert not request_()
    assert reports.codes() == ([code] if code else [])


def test_registration_listing_and_removal(table, reports):
    table(ID.eCoreLoop, ID.eCoreRelay, ID.eCoreForkRoster)
    r = Relay()
    assert T._IsActiveFws(ID.eCoreRelay) and T._GetFwsInstance(ID.eCoreRelay) is r and r._fwSID is ID.eCoreRelay
    assert T._HMDivCC() == [None, r, None] and (T._GetSize(), T._GetSize(False)) == (1, 3)
    T._SetFwsInst(ID.eCoreRelay, r)  # the same instance twice
    assert reports.codes() == ["VFE_00152"] and T._GetFwsInstance(ID.eCoreRelay) is r
    entries = list(T._CFwsTable__tbl.values())
    T._CleanUpTable()
    assert [(e.fwsInst, e._CFwsEntry__sid) for e in entries] == [(None, None)] * 3
    assert _AbsFwService._GetFwsInstance(ID.eCoreRelay) is None
    r.CleanUp()  # unregisters from no table: ignored
    assert reports.codes() == ["VFE_00152"]


@pytest.mark.parametrize("off,cls,code", [("messaging_off", Relay, "VFE_00957"), ("mp_off", Roster, "VFE_00958")])
def test_disabled_subsystem_services_are_refused(request, table, reports, off, cls, code):
    table(ID.eCoreLoop, ID.eCoreRelay, ID.eCoreForkRoster)
    request.getfixturevalue(off)
    svc = cls()
    assert code in reports.codes() and svc._rblType is None and T._GetSize() == 0


def test_injection_hook(table):
    table(ID.eCoreLoop, ID.eCoreRelay)
    r = Relay()
    assert _AbsFwService._DepInjection(_EDepInjCmd.eInject, ID.eCoreRelay, [ID.eCoreLoop]) is r
    assert T._GetSize(False) == 2
    assert _AbsFwService._DepInjection(_EDepInjCmd.eDeInject, ID.eCoreRelay, [ID.eCoreLoop]) is None
    assert T._CFwsTable__tbl is None
    assert _AbsFwService._DepInjection(_EDepInjCmd.eFinalize, None, [ID.eCoreLoop]) is None
    assert T._IsDefinedFws(ID.eCoreLoop) and not T._IsDefinedFws(ID.eCoreRelay)
    r.CleanUp()


# ---- run-state counter ----------------------------------------------------------------------

# The switches that bring a new counter to each value.
TO_VALUE = {-1: "", 0: "s", 5: "sttttt", -2: "se", -3: "set", "invalid": "c"}


def counter_at(value):
    c = HCDRS(_Mutex())
    for op in TO_VALUE[value]:
        {"s": lambda: c._HMDrsBB(False), "e": lambda: c._HMDrsBB(True), "t": c._HMDrsBA, "c": c._CleanUp}[op]()
    return c


# value: (started, expired, first cycle), after a tick, after a start, after an expiry
@pytest.mark.parametrize("value,answers,tick,start,expire", [
    (-1, (False, False, False), 0, 0, -1),
    (0, (True, False, True), 1, 0, -2),
    (5, (True, False, False), 6, 5, -2),
    (-2, (True, True, False), -3, -2, -2),
    (-3, (True, True, False), -4, -3, -3),
    ("invalid", (False, True, False), -2, -2, -2),
])
def test_counter(value, answers, tick, start, expire):
    c = counter_at(value)
    assert c._HCDRS__c == (-2 if value == "invalid" else value)
    assert (c.hpDrsAA, c.hpDrsAB, c.hpDrsAC) == answers
    for op, after in ((lambda x: x._HMDrsBA(), tick), (lambda x: x._HMDrsBB(False), start),
                      (lambda x: x._HMDrsBB(True), expire)):
        x = counter_at(value)
        op(x)
        assert x._HCDRS__c == after


def test_counter_without_lock_is_invalid():
    c = HCDRS(None)
    c._HMDrsBB(False)
    assert c._HCDRS__isInvalid and (c.hpDrsAA, c.hpDrsAB) == (False, True)


def test_counters_of_all_services_switch_together(table):
    table(ID.eCoreLoop, ID.eCoreRelay, ID.eCoreForkRoster)
    r = Relay()  # the process manager's entry stays empty: skipped
    _AbsFwService._HMDrsBB(False)
    assert r._fwSSM.hpDrsAC
    _AbsFwService._HMDrsBB(True)
    assert r._fwSSM.hpDrsAB
    r.CleanUp()
    assert r._fwSSM._HCDRS__isInvalid and r._fwSSM._HCDRS__md is None
