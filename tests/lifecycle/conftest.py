"""Fixtures of the lifecycle tests: `lc`, the surroundings of a lifecycle proxy (helpers in
brokerkit.py), removed again after the test."""

from brokerkit import lc  # noqa: F401  (the fixture)
