import pytest

from _raz.fwssys.fwcore.base.generaltools import _GeneralTools
from _raz.fwssys.fwcore.logging import journalface


@pytest.fixture
def G():
    return _GeneralTools


@pytest.fixture
def spy(monkeypatch):
    """Replaces journalface's report functions by recorders that keep the exact arguments."""
    calls = []

    def recorder(name):
        def f(*args, **kwargs):
            assert not kwargs
            calls.append((name,) + args)
        return f

    for name in ("_LogBadUseEC", "_LogFatalEC", "_LogSysExceptionEC"):
        monkeypatch.setattr(journalface, name, recorder(name))
    return calls
