"""The execution states of an application task as the application side sees them: values,
predicates and display texts."""

import pytest

from ruzarkit import U, text

from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.types.sharedkinds import _FwIntEnum

ST = _JobCondition._EState
PREDICATES = ("isUtStarted", "isUtPendingRun", "isUtRunning", "isUtDone", "isUtCanceled", "isUtFailed",
              "isUtTerminated", "isUtStopping", "isUtCanceling", "isUtAborting")

# state: the predicates that hold, the text identifier of its name
STATES = {
    U.eUTInitialized: ((), "_02"),
    U.eUTPendingRun: (("isUtStarted", "isUtPendingRun"), "_02"),
    U.eUTRunning: (("isUtStarted", "isUtRunning"), "_03"),
    U.eUTDone: (("isUtStarted", "isUtDone", "isUtTerminated"), "_04"),
    U.eUTCanceled: (("isUtStarted", "isUtCanceled", "isUtTerminated"), "_08"),
    U.eUTFailed: (("isUtStarted", "isUtFailed", "isUtTerminated"), "_05"),
    U.eUTStopping: (("isUtStarted", "isUtStopping"), "_06"),
    U.eUTCanceling: (("isUtStarted", "isUtCanceling"), "_09"),
    U.eUTAborting: (("isUtStarted", "isUtAborting"), "_07"),
}


def test_nine_integer_states_numbered_from_the_first_task_state():
    assert issubclass(U, _FwIntEnum)
    assert [s.value for s in U] == list(range(ST.eInitialized.value, ST.eInitialized.value + 9))
    assert list(STATES) == list(U)
    assert U.GetEnumsNum() == 9
    assert (U(5), U(8), U(0)) == (U.eUTFailed, U.eUTAborting, U.eUTInitialized)
    # The first six share their values with the task states of the same meaning.
    assert [U(s.value).name[3:] for s in (ST.eInitialized, ST.eRunning, ST.eFailed)] == ["Initialized", "Running",
                                                                                         "Failed"]
    assert U.eUTStopping.compactName == "UTStopping"


@pytest.mark.parametrize("state", list(U), ids=lambda s: s.name)
def test_predicates_and_texts(state):
    holding, key = STATES[state]
    assert {p for p in PREDICATES if getattr(state, p)} == set(holding)
    name = text("eEUTaskXState_ToString" + key)
    detached = name if state.isUtTerminated else name + text("eEUTaskXState_ToString_01")
    assert state._ToString(False) == name
    assert state._ToString(True) == state._ToString() == state._ToString(bDetached_=1) == detached
