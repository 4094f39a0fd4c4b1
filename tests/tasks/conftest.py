"""Fixtures of the task vocabulary tests."""

import pytest

import qyrbelrte  # noqa: F401
from jobreset import reset_task_ids
from _raz.fwssys.fwcore.ipc.tsk import jobkit


def _Reset():
    reset_task_ids(bag=True)


@pytest.fixture
def fresh(reports):
    """The class-wide state of jobkit as a fresh runtime has it; restored afterwards."""
    _Reset()
    reports.clear()
    yield jobkit
    _Reset()
