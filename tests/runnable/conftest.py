"""Fixtures of the runnable tests.

`tmgr` installs a recording task manager; `service_table` defines the framework service
table; the class-level dispatcher references and the
task manager slot are reset around every test.
"""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager

from rblkit import TaskManager


@pytest.fixture(autouse=True)
def fresh_class_state():
    _AbsRunnable._AbsRunnable__FwDispRbl = None
    _AbsRunnable._ARBackJournalItem._FwDispInst = None
    _TaskManager._theTMgrImpl = None
    yield
    _AbsRunnable._AbsRunnable__FwDispRbl = None
    _AbsRunnable._ARBackJournalItem._FwDispInst = None
    _TaskManager._theTMgrImpl = None


@pytest.fixture
def tmgr():
    return TaskManager()


@pytest.fixture
def service_table():
    """The framework service table with every service id, for a dispatcher to register in."""
    from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
    _AbsFwService._CFwsTable._CleanUpTable()
    _AbsFwService._CFwsTable._InitTable()
    yield
    _AbsFwService._CFwsTable._CleanUpTable()
