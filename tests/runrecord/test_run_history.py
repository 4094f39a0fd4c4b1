"""The execution-phase history of a run: the driver rule, the passed-phase tests, the
owner's clean-up."""

import pytest

from runkit import D, H, PASS, R
from threadkit import Worker

QUERIES = ["isFailureFree", "hasReachedRuntimePhase", "hasPassedConfigPhase", "hasPassedBoostPhase",
           "hasPassedCustomSetupPhase", "hasPassedSetupPhase", "hasPassedMxtStartPhase", "hasPassedTeardownPhase",
           "hasLcSetupFailure", "hasLcRuntimeFailure"]


class Monitor(D):
    """A driver written in Python, as the lifecycle monitor derives from the marker."""


@pytest.fixture(params=["driver", "python-driver"])
def driver(request):
    return D(1) if request.param == "driver" else Monitor(2)


def true_queries(h):
    return {q for q in QUERIES if getattr(h, q)}


def test_new_history():
    h = H(PASS)
    assert (h.isValid, h._myPPass, str(h)) == (True, PASS, "")
    assert true_queries(h) == {"isFailureFree"}
    assert (h.IsLcExecutionStateSet(R.ePreConfigPhase), h.IsLcExecutionStateSet(R.eConfigPhase)) == (True, False)
    assert h._RunVitalityHistory__m == R.ePreConfigPhase and h._RunVitalityHistory__SSATSM == 255


@pytest.mark.parametrize("flag,add_code,remove_code", [
    (R.eConfigPhase, "VFE_00325", "VFE_00326"),
    (R.eLcSetupFailure | R.eConfigPhase, "VFE_00325", "VFE_00326"),
    (R.eLcSetupFailure, None, None),
    (R.eLcRuntimeFailure, None, None),
])
def test_driver_rule(reports, driver, flag, add_code, remove_code):
    h = H(PASS)
    h._AddExecutionState(flag)
    assert reports.codes() == ([add_code] if add_code else [])
    assert h.IsLcExecutionStateSet(flag) is (add_code is None)
    reports.clear()
    h._AddExecutionState(flag, driver)
    assert h.IsLcExecutionStateSet(flag) and h.IsLcExecutionStateSet(R.ePreConfigPhase)
    h._RemoveExecutionState(flag, "not a driver")
    assert reports.codes() == ([remove_code] if remove_code else [])
    assert h.IsLcExecutionStateSet(flag) is (remove_code is not None)
    h._RemoveExecutionState(flag, driver)
    assert not h.IsLcExecutionStateSet(flag)


def test_changes_that_change_nothing(reports, driver):
    h = H(PASS)
    for op, flag in [("_AddExecutionState", R.ePreConfigPhase), ("_RemoveExecutionState", R.eJoinPhase),
                     ("_AddExecutionState", R.eIdle), ("_AddExecutionState", 2), ("_RemoveExecutionState", 1)]:
        getattr(h, op)(flag, driver)
    assert h._RunVitalityHistory__m == R.ePreConfigPhase and reports.codes() == []
    assert h.IsLcExecutionStateSet(1) is False


@pytest.mark.parametrize("highest,passed", [
    (R.ePreConfigPhase, (False, False, False)),
    (R.eConfigPhase, (False, False, False)),
    (R.eSemiBoostPhase, (True, False, False)),
    (R.eFullBoostPhase, (True, False, False)),
    (R.eCustomSetupPhase, (True, True, False)),
    (R.eRuntimePhase, (True, True, True)),
    (R.eMxtAutoStartPhase, (True, True, True)),
    (R.eMxtPostStartPhase, (True, True, True)),
])
def test_transitional_phases_in_set_up(driver, highest, passed):
    h = H(PASS)
    h._AddExecutionState(highest, driver)

    def answers():
        return (h.hasPassedConfigPhase, h.hasPassedBoostPhase, h.hasPassedCustomSetupPhase)

    assert answers() == passed
    h._AddExecutionState(R.eSetupPassed, driver)
    assert answers() == (True, True, True)
    h._RemoveExecutionState(R.eSetupPassed, driver)
    assert answers() == passed and not h.hasPassedSetupPhase


@pytest.mark.parametrize("arg", [R.ePreConfigPhase, R.eJoinPhase, R.eIdle, R.eSetupPassed])
def test_transitional_test_refuses_what_is_no_set_up_phase(reports, arg):
    assert H(PASS)._HasPassedTransitionalExecutionState(arg) is False
    assert reports.codes() == ["VFE_00327"]


def test_transitional_test_of_the_run_time_and_main_task_start_phases(reports, driver):
    h = H(PASS)
    h._AddExecutionState(R.eMxtPostStartPhase, driver)
    asked = [R.eRuntimePhase, R.eMxtAutoStartPhase, R.eMxtPostStartPhase]
    assert [h._HasPassedTransitionalExecutionState(a) for a in asked] == [False, False, False]
    h._AddExecutionState(R.eRuntimePhase, driver)
    h._AddExecutionState(R.eMxtStartPassed, driver)
    assert [h._HasPassedTransitionalExecutionState(a) for a in asked] == [True, True, True]
    assert h._HasPassedTransitionalExecutionState(R.eConfigPhase.value) is False  # no flag value
    assert reports.codes() == []


def test_teardown_needs_the_set_up_and_all_three_end_marks(driver):
    h = H(PASS)
    ends = [R.eStopPassed, R.eShutdownPassed, R.eJoinPassed]
    for f in ends:
        h._AddExecutionState(f, driver)
    assert h.hasPassedTeardownPhase is False
    h._AddExecutionState(R.eSetupPassed, driver)
    assert h.hasPassedTeardownPhase is True
    h._RemoveExecutionState(R.eShutdownPassed, driver)
    assert h.hasPassedTeardownPhase is False


def test_failure_flags():
    h = H(PASS)
    h._AddExecutionState(R.eLcSetupFailure)
    assert true_queries(h) == {"hasLcSetupFailure"}
    h._AddExecutionState(R.eLcRuntimeFailure)
    assert true_queries(h) == {"hasLcSetupFailure", "hasLcRuntimeFailure"}


def test_owner_clean_up_gives_fixed_answers(reports, driver):
    h = H(PASS)
    for f in (R.eConfigPhase, R.eRuntimePhase, R.eSetupPassed):
        h._AddExecutionState(f, driver)
    h._AddExecutionState(R.eLcSetupFailure)
    h.CleanUp()
    h.CleanUpByOwnerRequest(PASS + 1)
    assert h.isValid and not h.isFailureFree
    h.CleanUpByOwnerRequest(PASS)
    assert (h.isValid, h._myPPass, h._RunVitalityHistory__m) == (False, None, None)
    assert true_queries(h) == {"isFailureFree"}
    h._AddExecutionState(R.eConfigPhase)
    h._RemoveExecutionState(R.eLcSetupFailure)
    assert not h.IsLcExecutionStateSet(R.ePreConfigPhase)
    assert h._HasPassedTransitionalExecutionState(R.eIdle) is False
    h.CleanUpByOwnerRequest(PASS)
    assert reports.codes() == []


@pytest.mark.timeout(30, method="thread")
def test_query_waiting_for_the_lock_finds_the_history_cleaned_up(parked):
    h = H(PASS)
    h._AddExecutionState(R.eLcSetupFailure)
    lock = h._RunVitalityHistory__l
    with lock:
        query = Worker(lambda: (h.isFailureFree, h.hasLcSetupFailure, h._RunVitalityHistory__m))
        parked(lock)
        h.CleanUpByOwnerRequest(PASS)  # the lock is re-entrant
    assert query.join() == (True, False, None)
