"""Fixtures of the plain logging front's tests (helpers in logtools.py)."""

import pytest

from logtools import DepInj, VLog, jt, pjf


@pytest.fixture
def vlog():
    saved = jt._LogConfig()
    keep = dict(bRelMode_=saved.isReleaseModeEnabled, bVSEMode_=saved.isVSystemExistEnabled,
                logLevel_=saved.logLevel, userLogLevel_=saved.userLogLevel)
    jt._LogConfig(bRelMode_=False, bVSEMode_=False, logLevel_=jt._ELogLevel.eTrace,
                  userLogLevel_=jt._ELogLevel.eTrace)
    pjf._VLoggingImpl._DepInjection(DepInj.eInject, False)
    pjf._VLoggingImpl()._ClearLogHistory()
    pjf._VLoggingImpl._HMDivCG(None)
    pjf._SetLineTap(True)
    pjf._TakeLineTap()
    try:
        yield VLog()
    finally:
        pjf._SetLineTap(False)
        pjf._VLoggingImpl._HMDivCG(None)
        pjf._VLoggingImpl._DepInjection(DepInj.eInject, False)
        pjf._VLoggingImpl()._ClearLogHistory()
        jt._LogConfig(**keep)


@pytest.fixture
def switches():
    """The log entry's header switches and highlighting, restored after the test."""
    from entrytools import JI, SWITCHES, inject, switch_set
    saved = {user: switch_set(user) for user in (False, True)}
    lhe = JI._JournalItem__bLHE
    try:
        yield inject
    finally:
        for user, values in saved.items():
            inject(user, **dict(zip(SWITCHES, values)))
        JI._DepInjection(0, lhe)
