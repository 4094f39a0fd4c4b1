"""The lifecycle manager's and the dependency manager's parts in this process: the records,
the refusals of a construction (booked codes and reports), the scope update of a manager
that is no longer valid, the framework configuration record, and the queries of a manager
that is not registered."""

import pytest

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.config import corebootrule, corebootsettings, launchflagscore
from _raz.fwssys.fwcore.lc import vitallinkage, vitalterms
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure, _RunVitalityHistory
from _raz.fwssys.fwcore.lc.vitalchief import _LcManager as M
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope as LS

pytestmark = pytest.mark.timeout(60)

P = 4711


@pytest.fixture(autouse=True)
def clean_record():
    # Each test starts without a record or a history and leaves none behind: a history
    # with a failure booked would make a later test's run look failed. (Handing none to
    # `_SetRunVitalityHistory` is ignored; the field takes it.)
    _LcFailure._ClearInstance()
    _LcFailure._LcFailure__theRunVitalityHist = None
    yield
    _LcFailure._ClearInstance()
    _LcFailure._LcFailure__theRunVitalityHist = None


def booked():
    f = _LcFailure._GetLcFailure()
    return None if f is None else f.errorCode


def test_the_records():
    r = M._VitalChiefSetupRunner(P, ["a"])
    assert (r._p, r._a, r._m, r.isVitalChiefSetupRunnerSucceeded) == (P, ["a"], None, False)
    r._bS = True
    assert r.isVitalChiefSetupRunnerSucceeded
    r.CleanUp()
    assert (r._p, r._a, r._bS, r.isVitalChiefSetupRunnerSucceeded) == (None, None, None, False)
    rec = M._FwApiReturnRecord("t", None)
    assert (rec.mainXTask, rec.syncSem) == ("t", None)
    h = M._LcSDHelper()
    assert not (h._isStopRequestSubmitted or h._isJoinRequestSubmitted or h._isInternalStopRequestSubmitted)
    h._SetStopRequest()
    h._SetStopRequest(bInternal_=True)  # the first booking decides
    h._SetJoinRequest(bInternal_=True)
    h._SetJoinRequest()
    assert h._isStopRequestSubmitted and not h._isInternalStopRequestSubmitted and h._LcSDHelper__iJR == -1
    fields = ("__bAS", "__bFIPC", "__iJR", "__iSR")
    assert [getattr(h, "_LcSDHelper" + f) for f in fields] == [True, True, -1, 1]
    assert type(h._LcSDHelper__bAS) is bool and type(h._LcSDHelper__iSR) is int
    h.CleanUp()
    h._SetStopRequest()
    assert not (h._isStopRequestSubmitted or h._isJoinRequestSubmitted)
    assert [getattr(h, "_LcSDHelper" + f) for f in fields] == [None] * 4


# options -> (history installed, target scope patched or None) -> booked code (signed)
CHECKS = {
    "no history": (None, False, None, -4092),
    "options a text": ("x", True, None, -4093),
    "options a tuple": (("a",), True, None, -4093),
    "target no scope": ([], True, 3, -4094),
    "target idle": ([], True, LS.eIdle, -4095),
}


@pytest.mark.parametrize("opts,hist,target,code", CHECKS.values(), ids=CHECKS.keys())
def test_a_failed_construction_books_and_cleans_up(monkeypatch, reports, opts, hist, target, code):
    if hist:
        _LcFailure._SetRunVitalityHistory(_RunVitalityHistory(P))
    if target is not None:
        monkeypatch.setattr(vitalterms._LcConfig, "GetTargetScope", staticmethod(lambda: target))
    m = M(P, None, opts)
    assert booked() == code
    assert reports.codes()[-1] == "VFE_00361"
    assert M._LcManager__sgltn is None and m._LcManager__gi is None and m._LcManager__rs._HMLZAB()


def test_a_second_manager_is_refused(monkeypatch, reports):
    other = object()
    monkeypatch.setattr(M, "_LcManager__sgltn", other)
    m = M(P, None, [])
    assert booked() == -4047 and reports.codes()[-1] == "VFE_00359"
    assert M._LcManager__sgltn is other and m._LcManager__la is None and m._LcManager__rs is not None


def test_an_unregistered_manager_answers_neutral_values():
    m = M(P, None, None)  # refused: no history
    assert m._LcManager__hpDivBD and m._LcManager__hpDivBC and not m._LcManager__hpDivBE
    assert m._LcManager__curLcScope == LS.eIdle and m.ToString() is None
    assert m._IsXTaskRunning(5) is False and m._GetXTask(5) is None and m._GetCurXTask() == (None, None)
    assert m._GetCurRcTask() is None and m._IsLcErrorFree() is _LcFailure.IsLcErrorFree()


# (policy, guard, existing singleton) -> signed code booked
REFUSALS = {
    "a manager exists": ("rule", "guard", True, -4025),
    "policy of another kind": (None, None, False, -4026),
    "guard of another kind": ("rule", None, False, -4027),
    "invalid policy": ("ended rule", "guard", False, -4037),
}


@pytest.mark.parametrize("policy,guard,exists,code", REFUSALS.values(), ids=REFUSALS.keys())
def test_the_dependency_manager_refuses(monkeypatch, policy, guard, exists, code):
    rule = corebootrule._CoreBootRule(P)
    if policy == "ended rule":
        rule.CleanUpByOwnerRequest(P)
    g = vitalterms._IVitalSentry(P) if guard else None
    if exists:
        monkeypatch.setattr(vitallinkage._LcDepManager, "_LcDepManager__sgltn", object())
    dm = vitallinkage._LcDepManager(P, rule if policy else None, g, [])
    assert booked() == code
    assert dm.lcScope is None and dm.fwConfig is None and dm.ToString() is None
    assert not dm.UpdateLcScope(LS.ePreIPC).isOK and not dm.UpdateLcScope(None).isOK


def test_the_framework_configuration_record(monkeypatch, reports):
    rule = corebootrule._CoreBootRule(P)
    opts = launchflagscore._LaunchFlagsCore(P, rule, [])
    c = vitallinkage._FwConfig(P, rule, opts)
    assert c.isValid and c.ToString() == "" and c.fwStartOptions is opts and c.coreBootSettings._isValid
    assert c.fwCoreDirPath.startswith(rule._qyrbelRootDir)
    c.CleanUpByOwnerRequest(P)
    assert (c.isValid, c.fwCoreDirPath, c.fwStartOptions, c.coreBootSettings) == (False, None, None, None)
    assert not opts._isValid
    import os.path
    monkeypatch.setattr(os.path, "isdir", lambda p: False)
    bad = vitallinkage._FwConfig(P, rule, launchflagscore._LaunchFlagsCore(P, rule, []))
    assert not bad.isValid and bad.ToString() is None


def _config_valid():
    rule = corebootrule._CoreBootRule(P)
    c = vitallinkage._FwConfig(P, rule, launchflagscore._LaunchFlagsCore(P, rule, []))
    valid = c.isValid
    c.CleanUpByOwnerRequest(P)
    return valid


def _options_booked():
    dm = vitallinkage._LcDepManager(P, corebootrule._CoreBootRule(P), vitalterms._IVitalSentry(P), [])
    code = booked()
    dm.CleanUpByOwnerRequest(P)
    return code == -4038


# (class, member, Python replacement, probe, answer as built, answer replaced)
REPLACED = {
    "policy _qyrbelRootDir": (corebootrule._CoreBootRule, "_qyrbelRootDir", property(lambda s: "/no/such/dir"),
                              _config_valid, True, False),
    "boot settings _isValid": (corebootsettings._CoreBootSettings, "_isValid", property(lambda s: False),
                               _config_valid, True, False),
    "start options _isValid": (launchflagscore._LaunchFlagsCore, "_isValid", property(lambda s: False),
                               _options_booked, False, True),
}


@pytest.mark.parametrize("row", REPLACED)
def test_a_member_replaced_in_python_is_what_the_configuration_asks(monkeypatch, reports, row):
    cls, name, replacement, probe, built, replaced = REPLACED[row]
    assert probe() == built
    _LcFailure._ClearInstance()
    monkeypatch.setattr(cls, name, replacement)
    assert probe() == replaced
