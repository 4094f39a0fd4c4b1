"""Fixtures of the configuration tests.

`record` gives the process-wide runtime configuration record fresh and cleans it up
afterwards (which also closes the file sink it opened); `reports` (tests/conftest.py)
shows what was logged.
"""

import logging

import pytest

from cfgtools import CES, text, K, valid_policy


@pytest.fixture
def record():
    CES._GetInstance().CleanUp()
    rec = CES._GetInstance()
    yield rec
    CES._GetInstance().CleanUp()
    rec.CleanUp()


@pytest.fixture
def policy():
    return valid_policy()


@pytest.fixture
def sink_logger():
    """The named host logger of the file sink; handlers a test leaves behind are closed."""
    lg = logging.getLogger(text(K.eLogMsg_CoreEnvSetup_TID_012))
    yield lg
    for h in list(lg.handlers):
        lg.removeHandler(h)
        h.close()
