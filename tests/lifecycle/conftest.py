"""Fixtures of the lifecycle tests: `lc`, the surroundings of a lifecycle proxy (helpers in
brokerkit.py), removed again after the test."""

import pytest

from brokerkit import Setup


@pytest.fixture
def lc(reports):
    setup = Setup()
    reports.clear()
    yield setup
    setup.close()
