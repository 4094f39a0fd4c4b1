"""The token manager: the once-per-process injection of the class-wide guide, the size
check of the maximum supplied-data size, and its answers without an injection."""

import pytest

import childkit as ck
from childkit import D, K, Mgr, PxsXcp, text

MAX_SD = 0x7FF00000


def budget():
    return PxsXcp._PxsException__MAX_XPS


@pytest.mark.parametrize("disabled, tracking, limit", [(False, True, 9728), (True, False, None)])
def test_the_first_injection_installs_the_guide_and_every_later_one_is_refused(no_guide, disabled, tracking, limit):
    assert Mgr._DepInjection(D.eDeInject) is True and ck.Guide._mstr is None
    assert Mgr._DepInjection(D.eInject, bXcpTrackingDisabled_=disabled) is True
    g = ck.Guide._mstr
    assert (Mgr.IsXcpTrackingDisabled(), g._isTrackingProcessXcp, budget()) == (tracking, tracking, limit)
    for cmd in (D.eInject, D.eReInject, D.eFinalize, D.eDontCare):
        assert Mgr._DepInjection(cmd, bXcpTrackingDisabled_=not disabled) is False
    assert Mgr._DepInjection(D.eDeInject) is True
    assert ck.Guide._mstr is g and (Mgr.IsXcpTrackingDisabled(), budget()) == (tracking, limit)


@pytest.mark.parametrize("value, valid", [
    (None, True), (4, True), (MAX_SD, True), (3, False), (MAX_SD + 1, False), (True, False),
    (100.0, False), ("100", False), (-1, False),
], ids=repr)
def test_size_check(guide, value, valid):
    v, msg = Mgr.CheckSuppliedDataSize(*([] if value is None else [value]))
    expected = guide._defaultProcessSDataSize if value is None else value
    assert v == expected and type(v) is type(expected)
    assert msg == (None if valid else text(K.eLogMsg_PxsTokenMgr_TID_005, str(value), 4, MAX_SD))


def test_without_injection_the_manager_goes_by_a_guide_without_tracking(no_guide):
    assert Mgr.IsXcpTrackingDisabled() is False and ck.Guide._mstr is None
    assert Mgr.CheckSuppliedDataSize(3)[1] is not None
    t = Mgr.CreateToken(9, maxSDSize_=100)
    g = ck.Guide(bXcpTrackingDisabled_=True, bForce_=True)
    assert t.size == g._GetProcessPayloadSize(100) and ck.Guide._mstr is None
    t._CloseUnlink()


def test_a_size_that_is_no_number_fails_the_creation_before_any_segment(guide):
    with pytest.raises(TypeError):
        Mgr.CreateToken(1, maxSDSize_="big")
