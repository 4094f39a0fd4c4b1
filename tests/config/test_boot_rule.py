"""The start-up policy: a valid one and its answers, a missing root directory, the mask and
target scope that the first policy records for the process, the owner's pass, the flags."""

import pytest

from cfgtools import PASS, corebootrule, valid_policy
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope as S, _LcConfig
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwtdb.corewordingvault import _CoreWordingVault

R = corebootrule._CoreBootRule
F = R._ESUPFlag
QUERIES = ["isValid", "_isReleaseModeEnabled", "_isDevModeEnabled", "_lcTargetScope", "_qyrbelRootDir"]
INVALID = dict(isValid=False, _isReleaseModeEnabled=False, _isDevModeEnabled=False, _lcTargetScope=None,
               _qyrbelRootDir=None)


def answers(rule):
    return {q: getattr(rule, q) for q in QUERIES}


@pytest.fixture
def lines():
    pjf._SetLineTap(True)
    pjf._TakeLineTap()
    yield pjf._TakeLineTap
    pjf._SetLineTap(False)


def test_a_valid_policy():
    rule = valid_policy()
    root = _CoreWordingVault._GetQyrbelRootAbsPath()[0]
    assert answers(rule) == dict(isValid=True, _isReleaseModeEnabled=True, _isDevModeEnabled=False,
                                 _lcTargetScope=S.eFullIPC, _qyrbelRootDir=root)
    assert rule._ToString() == "" and rule._myPPass == PASS and rule._CoreBootRule__bm is F.ebfRM
    assert (R._CoreBootRule__SUP_BM, R._CoreBootRule__SUP_TS) == (F.ebfRM, S.eFullIPC)


def test_without_a_root_directory_it_is_invalid_and_silent(monkeypatch, reports, lines):
    valid_policy()
    monkeypatch.setattr(_CoreWordingVault, "_GetQyrbelRootAbsPath", staticmethod(lambda: (None, None)))
    rule = R(PASS)
    assert answers(rule) == INVALID and rule._ToString() is None
    assert reports.all() == [] and lines() == [] and R._CoreBootRule__SUP_BM is F.ebfRM


def test_the_default_mask_is_recorded_once(monkeypatch):
    monkeypatch.setattr(R, "_CoreBootRule__SUP_BM", None)
    R._CoreBootRule__CheckSetDefaultBM()
    assert R._CoreBootRule__SUP_BM is F.ebfRM
    monkeypatch.setattr(R, "_CoreBootRule__SUP_BM", F.ebfNone)
    R._CoreBootRule__CheckSetDefaultBM()
    assert R._CoreBootRule__SUP_BM is F.ebfNone


def test_a_later_policy_under_another_target_scope_is_invalid(monkeypatch, lines):
    valid_policy()
    monkeypatch.setattr(_LcConfig, "GetTargetScope", staticmethod(lambda: S.eSemiIPC))
    rule = R(PASS)
    assert answers(rule) == INVALID and rule._CoreBootRule__rd is not None  # kept, not given out
    [(line, _, _)] = lines()
    assert line.endswith("(-10901): Mismatch of target scope: 3 vs. 2")
    assert R._CoreBootRule__SUP_TS is S.eFullIPC


def test_only_the_owner_s_pass_ends_it():
    rule = valid_policy()
    rule.CleanUp()
    rule.CleanUpByOwnerRequest(PASS + 1)
    assert rule.isValid
    rule.CleanUpByOwnerRequest(PASS)
    assert answers(rule) == INVALID and rule._ToString() is None and rule._myPPass is None
    rule.CleanUpByOwnerRequest(PASS)
    assert [rule._CoreBootRule__bm, rule._CoreBootRule__ts, rule._CoreBootRule__rd] == [None, None, None]


def test_a_pass_that_is_no_integer_is_refused(reports):
    rule = R("pass")
    assert answers(rule) == INVALID and "VFE_00486" in reports.codes()


@pytest.mark.parametrize("expr, want", [
    (lambda: F._IsRMSet(F.ebfNone), False), (lambda: F._IsRMSet(F.ebfRM), True),
    (lambda: F._AddSUPFlag(F.ebfNone, F.ebfRM), F.ebfRM),
    (lambda: (F.ebfNone.compactName, F.ebfRM.compactName), ("None", "RM")),
    (lambda: (int(F.ebfNone), int(F.ebfRM), F.__qualname__), (0, 1024, "_CoreBootRule._ESUPFlag")),
])
def test_the_flags(expr, want):
    assert expr() == want
