"""The lifecycle proxy client on a test proxy: neutral answers without a proxy, forwards
that answer as the proxy does, setting and dropping the proxy, and mode changes."""

import pytest

import qyrbelrte  # noqa: F401
from standins import PROXY_ANSWERS
from vitaltools import C, M, Proxy, Watching, X

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskSelfCheckResultID as SCR
from _raz.fwssys.fwcore.lc.vitalbrokeruser import _VitalBrokerUser
from _raz.fwssys.fwcore.lc.vitalterms import _IVitalBroker

# client operation -> (proxy operation, arguments, neutral answer)
FORWARDS = {
    "_PcIsLcOperable": ("_PxyIsLcOperable", (), False),
    "_PcIsLcCoreOperable": ("_PxyIsLcCoreOperable", (), False),
    "_PcIsVitalBrokerModeNormal": ("_PxyIsVitalBrokerModeNormal", (), False),
    "_PcIsVitalBrokerModeShutdown": ("_PxyIsVitalBrokerModeShutdown", (), False),
    "_PcIsLcMonShutdownEnabled": ("_PxyIsLcMonShutdownEnabled", (), False),
    "_PcIsMainXTaskStarted": ("_PxyIsMainXTaskStarted", (), False),
    "_PcIsMainXTaskStopped": ("_PxyIsMainXTaskStopped", (), False),
    "_PcIsMainXTaskFailed": ("_PxyIsMainXTaskFailed", (), False),
    "_PcIsJobRosterAvailable": ("_PxyIsJobRosterAvailable", (), False),
    "_PcIsJobRosterFailed": ("_PxyIsJobRosterFailed", (), False),
    "_PcHasLcAnyFailureState": ("_PxyHasLcAnyFailureState", (), False),
    "_PcGetCurProxyInfo": ("_PxyGetCurProxyInfo", (), None),
    "_PcGetJobRoster": ("_PxyGetJobRoster", (), None),
    "_PcGetTJobRoster": ("_PxyGetTJobRoster", (), None),
    "_PcGetVitalCausePane": ("_PxyGetVitalCausePane", (), None),
    "_PcGetLcCompFrcView": ("_PxyGetLcCompFrcView", (C.eXTask,), None),
    "_PcSetLcOperationalState": ("_PxySetLcOperationalState", (C.eMainXTask, True, "task"), False),
}


class Client(_VitalBrokerUser):
    """A client class written in Python (its name is its client name)."""


def test_a_new_client_answers_neutrally(reports):
    c = Client()
    for name, (_, args, neutral) in FORWARDS.items():
        assert getattr(c, name)(*args) is neutral, name
    assert c._PcHasLcCompAnyFailureState(C.eXTask) is False and c._PcNotifyLcFailure(C.eXTask, "err") is None
    assert (c._PcIsVitalBrokerSet(), c._PcGetVitalBroker(), c._PcIsMonitoringLcModeChange()) == (False, None, False)
    assert (c._PcSelfCheck(), c._PcClientName(), _VitalBrokerUser()._PcClientName()) == (
        SCR.eScrStop, "Client", "_VitalBrokerUser")
    assert all(c._HMPKME(m) is X.eStopOrNOK for m in M) and c._HMPKMU() is X.eContinueOrOK
    assert (c._VitalBrokerUser__p, c._VitalBrokerUser__m, c._VitalBrokerUser__isProxySet) == (None, None, False)
    assert reports.codes() == []


@pytest.mark.parametrize("answer", [True, False, "sentinel"])
def test_forwards_answer_what_the_proxy_answers(answer):
    p = Proxy()
    c = Client()
    c._PcSetVitalBroker(p)
    assert c._PcSelfCheck() is SCR.eScrOK and c._PcIsVitalBrokerSet()
    for pxy, _, _ in FORWARDS.values():
        setattr(p, PROXY_ANSWERS[pxy], answer)
    for name, (pxy, args, _) in FORWARDS.items():
        p.calls.clear()
        assert getattr(c, name)(*args) is answer, name
        assert [c_[0] for c_ in p.calls] == [pxy]


def test_the_optional_task_passes_by_keyword_as_none():
    p = Proxy()
    c = Client()
    c._PcSetVitalBroker(p)
    p.calls.clear()
    c._PcHasLcCompAnyFailureState(C.eXTask)
    c._PcGetLcCompFrcView(C.eXTask)
    assert c._PcNotifyLcFailure(C.eXTask, "err") is None
    assert p.calls == [("_PxyHasLcCompAnyFailureState", (C.eXTask,), {"atask_": None}),
                       ("_PxyGetLcCompFrcView", (C.eXTask,), {"atask_": None}),
                       ("_PxyNotifyLcFailure", (C.eXTask, "err"), {"atask_": None})]


def cleaned_proxy():
    """A proxy that was cleaned up: it answers neutrally."""
    p = Proxy(mode=M.eIdle, operable=False, roster=None)
    p.CleanUpByOwnerRequest(p.ppass)
    return p


def holder(p):
    c = Client()
    c._PcSetVitalBroker(p)
    return c


FIRST = Proxy(mode=M.eLcPreShutdown)


@pytest.mark.parametrize("start,given,force,proxy,mode,codes", [
    (None, lambda: FIRST, False, FIRST, M.eLcPreShutdown, []),
    (FIRST, lambda: Proxy(), False, FIRST, M.eLcPreShutdown, []),       # a second proxy is ignored
    (FIRST, lambda: Proxy(), True, FIRST, M.eLcPreShutdown, []),
    (FIRST, lambda: object(), False, FIRST, M.eLcPreShutdown, []),
    (FIRST, lambda: None, False, FIRST, M.eLcPreShutdown, []),
    (FIRST, lambda: None, True, None, None, []),                        # forced unset
    (None, lambda: None, True, None, None, []),
    (None, lambda: holder(FIRST), False, FIRST, M.eLcPreShutdown, []),  # a client holding one
    (None, lambda: Client(), False, None, None, ["VFE_00381"]),          # a client holding none
    (None, lambda: "proxy", False, None, None, ["VFE_00381"]),
    (None, lambda: 42, False, None, None, ["VFE_00381"]),
    (None, lambda: Proxy(shutdown=True), False, None, None, ["VFE_00382"]),
])
def test_set_vital_broker(reports, start, given, force, proxy, mode, codes):
    c = holder(start) if start is not None else Client()
    reports.clear()
    assert c._PcSetVitalBroker(given(), bForceUnset_=force) is None
    assert (c._PcGetVitalBroker(), c._VitalBrokerUser__m, reports.codes()) == (proxy, mode, codes)


def test_a_proxy_cleaned_up_is_taken_and_answers_neutrally(reports):
    p = cleaned_proxy()
    c = holder(p)
    assert c._PcGetVitalBroker() is p and c._VitalBrokerUser__m is M.eIdle and reports.codes() == []
    assert c._PcIsLcOperable() is False and c._PcGetJobRoster() is None


def test_the_clean_up_drops_the_proxy_and_leaves_it_alone():
    p = Proxy(operable=True)
    c = holder(p)
    flag = p._bCleanedUp
    c.CleanUp()
    assert (c._PcGetVitalBroker(), c._VitalBrokerUser__m, c._PcIsLcOperable()) == (None, None, False)
    assert p._bCleanedUp == flag and holder(p)._PcIsLcOperable() is True


def test_each_mode_change_is_answered_once():
    p = Proxy(mode=M.eIdle)
    c = Watching()
    c._PcSetVitalBroker(p)
    assert c._HMPKMU() is X.eContinueOrOK
    p.mode = M.eLcNormal
    assert [c._HMPKMU(), c._HMPKMU()] == [X.eCancelOrNOK, X.eContinueOrOK]
    p.mode = M.eIdle                         # back again counts too
    assert c._HMPKMU() is X.eCancelOrNOK
    # In shutdown mode the mode getter is not asked.
    p.shutdown = True
    p.calls.clear()
    assert [c._HMPKMU(), c._HMPKMU()] == [X.eCancelOrNOK, X.eContinueOrOK]
    assert not p.called("_PxyGetVitalBrokerOperationMode")
    assert c.reactions == [M.eLcNormal, M.eIdle, M.eLcShutdown] and c._VitalBrokerUser__m is M.eLcShutdown


def test_a_client_that_does_not_watch_never_sees_a_change():
    p = Proxy(mode=M.eIdle)
    c = holder(p)
    p.mode = M.eLcNormal
    assert c._HMPKMU() is X.eContinueOrOK and c._VitalBrokerUser__m is M.eIdle



class PlainInterface(_IVitalBroker):
    """A proxy class that keeps every member of the interface (each answers none)."""


@pytest.mark.parametrize("make", [lambda: _IVitalBroker(1), lambda: PlainInterface(1)],
                         ids=["interface", "python-subclass"])
def test_a_proxy_that_keeps_the_interface_members_answers_as_they_do(reports, make):
    p = make()
    c = Watching()
    c._PcSetVitalBroker(p)
    # The mode getter's none is the mode seen; the reads made in C++ answer as the members do.
    assert (c._PcGetVitalBroker(), c._VitalBrokerUser__m, reports.codes()) == (p, None, [])
    assert (c._PcIsJobRosterAvailable(), c._PcIsLcMonShutdownEnabled()) == (None, None)
    assert (c._PcIsVitalBrokerModeNormal(), c._PcIsVitalBrokerModeShutdown()) == (None, None)
    assert [c._HMPKMU(), c._HMPKMU()] == [X.eContinueOrOK, X.eContinueOrOK] and c.reactions == []
