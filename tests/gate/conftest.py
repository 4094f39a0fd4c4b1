"""Fixtures of the API gate tests (helpers in gatekit.py).

`doubles` replaces every class reference of the gate but the full logging interface by a
recording double for the test; `doubles.answers` sets what a double answers (or raises)
per (reference, operation), `doubles.log` is what they were asked."""

import pytest

import gatekit as gk


@pytest.fixture
def doubles(monkeypatch):
    calls = gk.Calls()
    calls.answers = {}
    for name in gk.REFERENCES:
        if name != "_Mjournalface":
            # On the module's dictionary: undone by removal, so the reference is read from
            # its class's module again afterwards.
            monkeypatch.setitem(vars(gk.gc), name, gk.Double(name, calls, calls.answers))
    return calls
