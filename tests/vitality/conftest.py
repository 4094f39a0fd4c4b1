"""Fixtures of the lifecycle state tests (helpers in vitalkit.py). Every test finds the
failure record as a run has it: a new execution-phase history and no record, so that the
failures a test applies are published to a run-time failure record of its own."""

import pytest

from vitalkit import _LcFailure, jt, pjf
from _raz.fwssys.fwcore.lc.runvitality import _RunVitalityHistory


@pytest.fixture
def sysexit():
    """Switches the plain logging front's system-exit mode; the mode in force is put back."""
    before = pjf._IsVSystemExitEnabled()
    yield pjf._SetVSystemExitStatus
    pjf._SetVSystemExitStatus(before)


@pytest.fixture
def no_sysexit(sysexit):
    sysexit(False)


@pytest.fixture
def release_mode():
    """Switches release mode of the logging configuration; the configuration is put back."""
    before = jt._LogConfig().isReleaseModeEnabled
    yield lambda on: jt._LogConfig(bRelMode_=on)
    jt._LogConfig(bRelMode_=before)


@pytest.fixture(autouse=True)
def run_record():
    before = _LcFailure._GetRunVitalityHistory()
    _LcFailure._ClearInstance()
    _LcFailure._SetRunVitalityHistory(_RunVitalityHistory(1))
    yield
    _LcFailure._ClearInstance()
    _LcFailure._LcFailure__theRunVitalityHist = before
