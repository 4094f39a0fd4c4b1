"""Fixtures of the lifecycle state tests (helpers in vitalkit.py)."""

import pytest

from vitalkit import jt, pjf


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
