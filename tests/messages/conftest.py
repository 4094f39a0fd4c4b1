"""Fixtures of the message tests: the calling thread as a task among others (`tasks`)."""

import pytest

from msgkit import APP as PEER, FW as ME
from taskstandins import installed


@pytest.fixture
def tasks():
    """The calling thread is the task ME; PEER is another task."""
    with installed(ME, PEER) as r:
        yield r

