"""Fixtures of the error log, report processing and log manager tests (helpers in errtools.py)."""

import pytest

from errtools import _Mutex


@pytest.fixture
def mtx():
    """A runtime mutex standing in for the main task's error-impact mutex."""
    m = _Mutex()
    yield m
    while m.counter and m.Give():
        pass
