"""Fixtures of the failure record's tests (helpers in runkit.py): `front` records the
reports and prints in place of the plain logging front, `fresh` gives the failure record's
class-level state as a new process has it (and again afterwards), `hist` installs a new
execution-phase history."""

import pytest

from runkit import Front, install_history, reset


@pytest.fixture
def front(monkeypatch):
    return Front(monkeypatch)


@pytest.fixture
def fresh():
    reset()
    yield
    reset()


@pytest.fixture
def hist(fresh):
    return install_history()
