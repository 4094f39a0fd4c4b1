"""Fixtures of the exception tree's and the log exceptions' tests (helpers in faulttools.py)."""

import pytest

from faulttools import qf


@pytest.fixture
def release_off():
    """Release mode of the exception tree off: misuse on the main thread raises SystemExit."""
    qf._QyrFault._DepInjection(None, False)
    try:
        yield
    finally:
        qf._QyrFault._DepInjection(None, True)
