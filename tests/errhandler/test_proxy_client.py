"""The lifecycle proxy client as the error handler uses it, the proxy interface's defaults,
and the badge's kind and rights."""

import pytest

from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag as TR
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType as TT
from _raz.fwssys.fwcore.lc.vitalbrokeruser import _VitalBrokerUser
from catchertools import Proxy, _IVitalBroker, codes


def test_interface_defaults_answer_none():
    b = _IVitalBroker(1)
    assert (b._PxyIsVitalBrokerModeShutdown(), b._PxyGetVitalBrokerOperationMode(),
            b._PxyHasLcAnyFailureState()) == (None, None, None)
    assert _IVitalBroker._sgltn is None


def test_client_without_proxy_answers_false():
    u = _VitalBrokerUser()
    assert (u._PcIsVitalBrokerSet(), u._PcHasLcAnyFailureState(), u._PcIsVitalBrokerModeShutdown()) == (
        False, False, False)


def test_client_forwards_to_its_proxy_and_keeps_the_first():
    u, p = _VitalBrokerUser(), Proxy()
    u._PcSetVitalBroker(p)
    assert u._PcIsVitalBrokerSet() and not u._PcHasLcAnyFailureState()
    p.failure = p.shutdown = True
    assert u._PcHasLcAnyFailureState() and u._PcIsVitalBrokerModeShutdown()
    u._PcSetVitalBroker(Proxy())  # a proxy already set stays
    p.failure = False
    assert not u._PcHasLcAnyFailureState()


def test_client_takes_the_proxy_of_another_client_and_forced_unset():
    a, b, p = _VitalBrokerUser(), _VitalBrokerUser(), Proxy(failure=True)
    a._PcSetVitalBroker(p)
    b._PcSetVitalBroker(a)
    assert b._PcHasLcAnyFailureState()
    b._PcSetVitalBroker(None)
    assert b._PcIsVitalBrokerSet()
    b._PcSetVitalBroker(None, bForceUnset_=True)
    assert not b._PcIsVitalBrokerSet()


@pytest.mark.parametrize("make, code", [
    (lambda: object(), "VFE_00381"),
    (lambda: _VitalBrokerUser(), "VFE_00381"),  # a client without a proxy
    (lambda: Proxy(shutdown=True), "VFE_00382"),
])
def test_client_refuses(reports, make, code):
    u = _VitalBrokerUser()
    u._PcSetVitalBroker(make())
    assert codes(reports) == [code] and not u._PcIsVitalBrokerSet()


def test_clean_up_drops_the_proxy():
    u = _VitalBrokerUser()
    u._PcSetVitalBroker(Proxy())
    u.CleanUp()
    assert not u._PcIsVitalBrokerSet()


@pytest.mark.parametrize("ttype, rights, head, listener", [
    (None, None, False, False),
    (TT.eCoreHeadTask, TR.eCoreJob | TR.eDieXcpTarget, True, True),
    (TT.eCoreHeadThread, TR.eCoreJob | TR.eDieXcpDelegateTarget, True, True),
    (TT.eXTaskTask, TR.eAppJob | TR.eXTaskTask | TR.eErrorObserver, False, False),
])
def test_badge_kind_and_rights(ttype, rights, head, listener):
    e = _JobEmblem(taskID_=3, taskType_=ttype, trMask_=rights)
    assert (e.isCoreHead, e.hasForeignErrorListnerTaskRight, e.taskType, e.taskRightsMask) == (
        head, listener, ttype, rights)
