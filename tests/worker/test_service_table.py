"""The framework service table as far as framework threads use it: services register under
their id and are fetched by it."""

import pytest
from workerkit import Dispatcher, codes

from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwsID

T = _AbsFwService._CFwsTable


@pytest.fixture
def table():
    T._CleanUpTable()
    yield T
    T._CleanUpTable()


def test_registration_and_fetch(table, reports):
    assert _AbsFwService._GetFwsInstance(_EFwsID.eCoreRelay) is None  # no table yet
    table._InitTable([_EFwsID.eCoreLoop, _EFwsID.eCoreRelay])
    d = Dispatcher()
    assert _AbsFwService._GetFwsInstance(_EFwsID.eCoreRelay) is d and d._fwSID is _EFwsID.eCoreRelay
    second = Dispatcher()  # the place is taken: the second one is refused and cleaned up
    assert _AbsFwService._GetFwsInstance(_EFwsID.eCoreRelay) is d and codes(reports) == ["VFE_00152", "VFE_00160"]
    assert second._rblType is None and second._fwSID is None
    d.CleanUp()
    assert _AbsFwService._GetFwsInstance(_EFwsID.eCoreRelay) is None
    second.CleanUp()


def test_refused_requests(table, reports):
    table._InitTable([_EFwsID.eCoreLoop])
    assert _AbsFwService._GetFwsInstance(_EFwsID.eCoreRelay) is None and codes(reports) == []
    table._SetFwsInst(_EFwsID.eCoreLoop, object())
    assert _AbsFwService._GetFwsInstance(3750) is None
    assert codes(reports) == ["VFE_00151", "VFE_00155"]
    table._CleanUpTable()
    table._InitTable([_EFwsID.eCoreLoop, 5, _EFwsID.eCoreRelay])  # stops at the bad id
    assert table._IsDefinedFws(_EFwsID.eCoreLoop) and not table._IsDefinedFws(_EFwsID.eCoreRelay)
    assert codes(reports)[-1] == "VFE_00153"
