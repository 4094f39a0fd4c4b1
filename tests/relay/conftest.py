"""Fixtures of the dispatcher tests: a task manager that knows the tasks of the test, with the
calling thread as the task ME (`roster`); the dispatcher singleton, running (its task a
stand-in) and registered in the service table (`relay`), cleaned up afterwards; the
receivers of a test (`rcv`); and the surroundings of a message manager request (`post`)."""

import sys

import pytest

from postkit import APPJOB_MODULE, Post
from relaykit import ME, RELAY, Receivers, bind, reset_class_state
from taskstandins import installed
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP


@pytest.fixture
def roster():
    with installed(ME, RELAY) as r:
        yield r


@pytest.fixture
def relay(roster, reports):
    """The dispatcher singleton, running (its task a stand-in) and registered in the service
    table; cleaned up afterwards."""
    reset_class_state()
    _AbsFwService._CFwsTable._InitTable()
    disp = _CoreRelay._GetInstance(bCreate_=True)
    assert disp is not None
    bind(disp, RELAY, _CoreRelay._CoreRelay__tskPrf)
    assert disp.isRunning
    reports.clear()
    yield disp
    reset_class_state()


@pytest.fixture
def rcv(relay, roster):
    return Receivers(relay, roster)



@pytest.fixture
def post(roster, monkeypatch, cluster_map):
    """A sending task (the calling thread's) with two running receivers, the API connector
    published, and the sending task's hand-over recorded."""
    p = Post(roster)
    monkeypatch.setitem(sys.modules, APPJOB_MODULE, p.module)
    yield p
    _CoreGateLinkAP._DepInjection(_EDepInjCmd.eDeInject)
