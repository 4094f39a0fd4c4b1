"""Fixtures of the log redirection tests.

`agent` gives a fresh registered redirection agent and cleans it up afterwards, so the
next user gets a fresh one too; `listener` a TCP listener on the loopback address.
"""

import pytest

from rdtools import LOOPBACK, je

from _raz.fwssys.fwcore.ipc.ipcp import streamport as sp


@pytest.fixture
def agent():
    je._JournalRelayEnvoy._GetInstance()._CleanUp()
    a = je._JournalRelayEnvoy._GetInstance()
    yield a
    a._CleanUp()


@pytest.fixture
def listener():
    lst = sp._TCPListenerSocket(LOOPBACK, 0, timeout_=sp._TCPListenerSocket._DEFAULT_LISTENER_TIMEOUT)
    assert lst._isValid
    lst._Listen()  # listening from now on
    yield lst
    lst._CleanUp()
