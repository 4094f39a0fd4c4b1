"""Fixtures of the lock tests: a stand-in task manager and a fresh guard."""

import pytest

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.ipc.ipcp.lockkitwatch import _LockKitGuard
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager

from lockhelpers import DEINJECT, INJECT, FakeTaskManager


@pytest.fixture
def tmgr():
    """A stand-in task manager installed in the task manager's slot."""
    fake = FakeTaskManager()
    _TaskManager._theTMgrImpl = fake
    try:
        yield fake
    finally:
        _TaskManager._theTMgrImpl = None


@pytest.fixture
def guard():
    """A freshly registered lock ownership guard, removed afterwards."""
    _LockKitGuard._ClsDepInjection(DEINJECT)
    assert _LockKitGuard._ClsDepInjection(INJECT)
    g = _LockKitGuard._GetInstance()
    try:
        yield g
    finally:
        _LockKitGuard._ClsDepInjection(DEINJECT)
