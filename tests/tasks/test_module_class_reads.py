"""Classes that the state holder and the task executor read from their modules at each use:
a class put on the module in place of the runtime's own is the one asked, and the runtime's
own again once it is put back."""

import importlib

import pytest

from jobstate_support import S, StandInTask

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition

pytestmark = pytest.mark.timeout(60)

LOCKKIT = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit"


class OtherMutex(_Mutex):
    pass


def _made(mtx):
    holder = _JobCondition(StandInTask(), mtx, S.eRunning)
    valid = holder.isValid
    holder.CleanUp()
    return valid


# The module's `_Mutex` at the holder's make, the mutex given, whether the holder is made
# valid, and the reports.
CASES = [
    (None, _Mutex, True, []),
    (None, OtherMutex, True, []),
    (OtherMutex, OtherMutex, True, []),
    (OtherMutex, _Mutex, False, ["FE_00103"]),
]


@pytest.mark.parametrize("installed, given, valid, codes", CASES,
                         ids=["own-own", "own-subclass", "replaced-subclass", "replaced-own"])
def test_the_holder_checks_its_mutex_against_the_class_the_module_holds(reports, monkeypatch, installed, given,
                                                                         valid, codes):
    mod = importlib.import_module(LOCKKIT)
    assert _made(_Mutex())  # a first make before the module changes
    if installed is not None:
        monkeypatch.setattr(mod, "_Mutex", installed)
    assert _made(given()) is valid
    assert reports.codes() == codes
    monkeypatch.undo()
    reports.clear()
    assert _made(_Mutex()) and reports.codes() == []


def test_a_class_taken_off_the_module_fails_the_make_as_its_attribute_read_does(monkeypatch):
    mod = importlib.import_module(LOCKKIT)
    assert _made(_Mutex())
    monkeypatch.delattr(mod, "_Mutex")
    with pytest.raises(AttributeError):
        _JobCondition(StandInTask(), _Mutex(), S.eRunning)
    monkeypatch.undo()
    assert _made(_Mutex())
