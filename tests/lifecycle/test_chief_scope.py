"""The dependency manager's scope step in this process, over a guard whose lifecycle state
the test sets and a deputy supervisor that records the steps it is asked for: the admission
rules in their order, what is booked before and after the set-up phase passed, and the
failed and raising steps."""

from types import SimpleNamespace

import pytest

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore import wardoverseer
from _raz.fwssys.fwcore.config import corebootrule
from _raz.fwssys.fwcore.lc import vitallinkage, vitalterms
from _raz.fwssys.fwcore.lc.runvitality import _ERunVitality as RV, _LcFailure, _RunVitalityHistory
from _raz.fwssys.fwcore.lc.vitalchiefface import _TILcManager
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope as LS
from _raz.fwssys.fwcore.logging import journalterms
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault as V

pytestmark = pytest.mark.timeout(60)

P = 4711


class Deputies:
    """The deputy supervisor: records each step; answers `answer` (an exception is raised)."""

    answer = True

    def __init__(self, *args):
        self.deputyID, self.steps = 1, []

    def SwitchLcScope(self, tgtScope_, srcScope_, bForceReinject_=False, bFinalize_=False):
        self.steps.append((tgtScope_, srcScope_, bForceReinject_, bFinalize_))
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer

    def CleanUpByOwnerRequest(self, ppass_):
        pass


class Guard(vitalterms._IVitalSentry):
    """A guard whose lifecycle state is a plain record of the three predicates asked."""

    def __init__(self):
        super().__init__(P)
        self.state = SimpleNamespace(isLcStopped=False, hasLcAnyFailureState=False, isLcFailed=False)

    def _GGetVitality(self, bBypassApiLock_=False):
        return self.state


@pytest.fixture
def dm(monkeypatch):
    """A dependency manager at pre-IPC, its guard and deputies; the history has passed the
    configuration phase (not the set-up phase) and the failure record is empty."""
    monkeypatch.setattr(vitalterms._IVitalSentry, "_sgltn", vitalterms._IVitalSentry._sgltn)
    monkeypatch.setattr(wardoverseer, "_SSDeputySupervisor", Deputies)
    monkeypatch.setattr(vitallinkage._LcDepManager, "_LcDepManager__sgltn", None)
    monkeypatch.setattr(Deputies, "answer", True)
    _LcFailure._ClearInstance()
    history = _RunVitalityHistory(P)
    history._AddExecutionState(RV.eSemiBoostPhase, _TILcManager(P))
    _LcFailure._SetRunVitalityHistory(history)
    guard, rule = Guard(), corebootrule._CoreBootRule(P)
    # The logging configuration agrees with the policy on release mode.
    mode = SimpleNamespace(isReleaseModeEnabled=rule._isReleaseModeEnabled)
    monkeypatch.setattr(journalterms, "_LogConfig", lambda: mode)
    m = vitallinkage._LcDepManager(P, rule, guard, [])
    f = _LcFailure._GetLcFailure()
    assert m.lcScope == LS.ePreIPC, (f.errorCode, f.errorMessage)
    t = SimpleNamespace(m=m, guard=guard, history=history, deputies=m._LcDepManager__sd, step=m.UpdateLcScope)
    t.deputies.steps.clear()
    yield t
    m.CleanUpByOwnerRequest(P)
    _LcFailure._ClearInstance()
    _LcFailure._LcFailure__theRunVitalityHist = None  # none handed to the setter is ignored


def booked():
    f = _LcFailure._GetLcFailure()
    return None if f is None else f.errorCode


def code(name):
    """The signed number by which the failure view shows a set-up failure code."""
    return -4000 - int(name.rsplit("_", 1)[1])


# target, guard state -> answer, code booked (name or None), step taken
ADMISSION = {
    "one step up": (LS.eSemiIPC, {}, True, None, True),
    "one step down": (LS.eIdle, {}, True, None, True),
    "not a scope": (2, {}, False, "FE_LCSF_032", False),
    "stopped, also a step down": (LS.eIdle, {"isLcStopped": True}, False, "FE_LCSF_033", False),
    "stopped before too far": (LS.eFullIPC, {"isLcStopped": True}, False, "FE_LCSF_033", False),
    "two steps": (LS.eFullIPC, {}, False, "FE_LCSF_034", False),
    "failed lifecycle": (LS.eIdle, {"hasLcAnyFailureState": True, "isLcFailed": True}, False,
                         "FE_LCSF_035", False),
    "failure state, step up": (LS.eSemiIPC, {"hasLcAnyFailureState": True}, False, "FE_LCSF_036", False),
    "failure state, step down": (LS.eIdle, {"hasLcAnyFailureState": True}, True, None, True),
}


@pytest.mark.parametrize("target,state,ok,booking,taken", ADMISSION.values(), ids=ADMISSION.keys())
def test_the_admission_rules(dm, reports, target, state, ok, booking, taken):
    vars(dm.guard.state).update(state)
    assert dm.step(target).isOK is ok
    assert booked() == (None if booking is None else code(booking))
    assert dm.m.lcScope == (target if taken else LS.ePreIPC)
    assert dm.deputies.steps == ([(target, LS.ePreIPC, False, False)] if taken else [])
    assert reports.codes() == []  # a refusal is booked, never logged here


def test_a_refusal_after_the_set_up_books_nothing(dm, reports):
    dm.history._AddExecutionState(RV.eSetupPassed, _TILcManager(P))
    assert dm.step(LS.eFullIPC).isOK is False
    assert booked() is None and reports.codes() == []


def test_an_early_failure_passes_the_step_over(dm, monkeypatch, reports):
    # A failure booked before the configuration phase passed: the step is neither taken
    # nor refused, whatever the lifecycle state says.
    _LcFailure._SetRunVitalityHistory(_RunVitalityHistory(P))
    _LcFailure.CheckSetLcSetupFailure(EC.FE_LCSF_060)
    dm.guard.state.hasLcAnyFailureState = dm.guard.state.isLcFailed = True
    assert dm.step(LS.eSemiIPC).isOK is True
    assert dm.m.lcScope == LS.ePreIPC and dm.deputies.steps == [] and booked() == code("FE_LCSF_060")


def test_the_same_scope(dm):
    dm.guard.state.isLcStopped = True
    assert dm.step(LS.ePreIPC).isOK is True and dm.deputies.steps == []
    dm.guard.state.isLcStopped = False
    assert dm.step(LS.ePreIPC, bForceReinject_=True).isOK is True
    assert dm.step(LS.ePreIPC, bFinalize_=True).isOK is True
    assert dm.deputies.steps == [(LS.ePreIPC, LS.ePreIPC, True, False), (LS.ePreIPC, LS.ePreIPC, False, True)]


# what the deputies do -> code, message (a function of the step)
FAILED_STEPS = {
    "answer false": (False, "FE_LCSF_090",
                     lambda: V.GetText(K.eLogMsg_LcDepManager_TID_003).format("PreIPC", "SemiIPC")),
    "host error, wrapped": (LookupError("no deputy"), "FE_LCSF_091", None),
}


@pytest.mark.parametrize("answer,name,message", FAILED_STEPS.values(), ids=FAILED_STEPS.keys())
@pytest.mark.parametrize("after_setup", [False, True], ids=["during set-up", "after set-up"])
def test_a_failed_step(dm, monkeypatch, reports, answer, name, message, after_setup):
    monkeypatch.setattr(Deputies, "answer", answer)
    if after_setup:
        dm.history._AddExecutionState(RV.eSetupPassed, _TILcManager(P))
    assert dm.step(LS.eSemiIPC).isOK is False
    assert dm.m.lcScope == LS.ePreIPC and reports.codes() == [name]
    f = _LcFailure._GetLcFailure()
    if after_setup:
        assert f is None
        return
    assert f.errorCode == code(name)
    if message is not None:
        assert f.errorMessage == message()
    else:  # the host error, wrapped with its traceback
        assert "no deputy" in f.errorMessage and "LookupError" in f.errorMessage


def test_a_cleaned_up_manager_refuses_every_step(dm):
    dm.m.CleanUpByOwnerRequest(P)
    assert [dm.step(s).isOK for s in (LS.ePreIPC, LS.eSemiIPC)] == [False, False]
    assert dm.deputies.steps == []
