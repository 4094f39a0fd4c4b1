"""Fixtures of the message tests: the calling thread as a task among others (`tasks`)."""

import pytest

from msgkit import APP as PEER, FW as ME, Roster, install, uninstall


@pytest.fixture
def tasks():
    """The calling thread is the task ME; PEER is another task."""
    r = Roster()
    r.Add(ME)
    r.Add(PEER)
    r.Enter(ME)
    install(r)
    yield r
    uninstall()
    r.CleanUp()

