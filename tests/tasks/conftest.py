"""Fixtures of the task vocabulary tests."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.tsk import jobkit
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd


def _Reset():
    # Counters removed, start-up record unfrozen and dropped, bag switched off.
    jobkit._JobKit._DepInjection(_EDepInjCmd.eDeInject)
    jobkit._StartupThread._DepInjection(_EDepInjCmd.eDeInject)
    jobkit._StartupThread._GetInstance().CleanUp()
    jobkit._AutoEnclosedThreadsBag._DepInjection(_EDepInjCmd.eDeInject)


@pytest.fixture
def fresh(reports):
    """The class-wide state of jobkit as a fresh runtime has it; restored afterwards."""
    _Reset()
    reports.clear()
    yield jobkit
    _Reset()
