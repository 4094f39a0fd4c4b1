"""Construction and clean-up of a framework service."""

import pytest
from fwskit import ID, K, T, service_class

from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.coreforkroster import _CoreForkRoster
from _raz.fwssys.fwcore.ipc.fws.corejournalrelay import _CoreJournalRelay
from _raz.fwssys.fwcore.ipc.tsk import corejobplan
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet

Relay = service_class(K.eFwDsprRbl, "Relay")


class Bare(_AbsFwService):
    """A service of any kind that provides its run cycle (or not)."""

    def __init__(self, kind, **kw):
        super().__init__(kind, **kw)

    def _RunExecutable(self):
        return True


class NoCycle(_AbsFwService):
    pass


@pytest.mark.parametrize("make,codes", [
    (lambda: Bare(K.eXTaskRbl), ["VFE_00158"]),
    (lambda: Bare(3752), ["VFE_00158"]),
    (lambda: Bare(None), ["VFE_00158"]),
    (lambda: NoCycle(K.eFwDsprRbl), ["VFE_00130", "VFE_00159"]),  # the runnable base refuses
    (lambda: Bare(K.eFwLogRDRbl), ["VFE_00160"]),  # an id the table does not define
    (lambda: Bare(K.eFwRbl), ["VFE_00160"]),  # a framework kind without service id
])
def test_refused_construction(table, reports, make, codes):
    table(ID.eCoreLoop, ID.eCoreRelay)
    svc = make()
    assert reports.codes() == codes
    assert (svc._rblType, svc._fwSID, svc._fwSSM) == (None, None, None) and T._GetSize() == 0
    svc.CleanUp()


def test_missing_mandatory_name(table, reports, monkeypatch):
    table(ID.eCoreLoop, ID.eCoreRelay)
    monkeypatch.setattr(_AbsFwService, "_GetMCApiMNL", staticmethod(lambda: ["_RunExecutable", "_Missing"]))
    svc = Relay()
    assert reports.codes() == ["VFE_00157"] and svc._rblType is None and T._GetSize() == 0


def test_without_table(reports):
    assert Relay()._rblType is None and reports.codes() == ["VFE_00160"]


def test_second_service_of_a_kind_leaves_the_first(table, reports):
    table(ID.eCoreLoop, ID.eCoreRelay)
    first, second = Relay(), Relay()
    assert reports.codes() == ["VFE_00152", "VFE_00160"]
    assert T._GetFwsInstance(ID.eCoreRelay) is first and second._rblType is None
    second.CleanUp()
    assert _AbsFwService.IsActiveFws(ID.eCoreRelay)
    first.CleanUp()


def test_life_of_a_service(table, reports):
    table(ID.eCoreLoop, ID.eCoreRelay)
    card = _JobTimeSheet(runPhaseFreqMS_=25)
    svc = Bare(K.eFwDsprRbl, txCard_=card)
    assert card.isValid and svc._xcard is not card and svc._xcard.runPhaseFreqMS == 25  # the caller's card stays
    assert svc._fwSID is ID.eCoreRelay
    assert _AbsFwService.IsActiveFws(ID.eCoreRelay) and _AbsFwService.GetDefinedFwsNum() == 2
    assert not svc._fwSSM.hpDrsAA and svc._AbsFwService__ssm is svc._fwSSM
    assert svc._ToString(True, "+").endswith("+") and svc._ToString() == svc._ToString(False) == svc.ToString()
    counter = svc._fwSSM
    svc.CleanUp()
    svc.CleanUp()
    assert not _AbsFwService.IsActiveFws(ID.eCoreRelay) and _AbsFwService.IsDefinedFws(ID.eCoreRelay)
    assert svc._fwSID is None and svc._fwSSM is counter and (counter.hpDrsAA, counter.hpDrsAB) == (False, True)
    assert reports.codes() == []


def test_default_card_and_names():
    assert _AbsFwService._GetMCApiMNL() == [] and _AbsFwService._GetMCApiMNL() is not _AbsFwService._GetMCApiMNL()
    assert _AbsFwService.GetMCApiMNL() == [] and _AbsFwService._AbsFwService__mcamn is None


class BadProfile:
    """A task profile that refuses its attributes."""

    made = []

    def __init__(self, **kw):
        BadProfile.made.append(self)
        self.cleaned = False

    isValid = False

    def CleanUp(self):
        self.cleaned = True


@pytest.mark.parametrize("cls,sid,code", [
    (_CoreForkRoster, ID.eCoreForkRoster, "VFE_00952"),
    (_CoreJournalRelay, ID.eCoreJournalRelay, "VFE_00985"),
])
def test_invalid_task_profile_leaves_no_service(table, reports, monkeypatch, cls, sid, code):
    table(ID.eCoreLoop, sid)
    monkeypatch.setattr(corejobplan, "_CoreJobProfile", BadProfile)
    BadProfile.made = []
    assert cls._GetInstance(True) is None and reports.codes() == [code]
    assert BadProfile.made[0].cleaned and cls._GetInstance() is None
    # Nothing half made stays in the service table: a service can be made again.
    assert not _AbsFwService.IsActiveFws(sid) and T._GetSize() == 0
    monkeypatch.undo()
    assert cls._GetInstance(True) is not None
