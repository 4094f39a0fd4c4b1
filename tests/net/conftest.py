"""Fixtures of the socket tests: a listener on the loopback address and its client.

Every socket has a time-out, and everything made is closed again.
"""

import socket

import pytest

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.ipcp import streamport as sp

from nettools import LOOPBACK


@pytest.fixture
def listener():
    lst = sp._TCPListenerSocket(LOOPBACK, 0, timeout_=sp._TCPListenerSocket._DEFAULT_LISTENER_TIMEOUT)
    assert lst._isValid
    yield lst
    lst._CleanUp()


@pytest.fixture
def connection(listener):
    """(accepted port, client socket) of one connection on the loopback address."""
    assert listener._Listen() is None  # listening from now on; nobody there yet
    client = socket.create_connection((LOOPBACK, listener._port), timeout=2)
    port = listener._Listen()
    assert port is not None
    yield port, client
    port._CleanUp()
    client.close()
