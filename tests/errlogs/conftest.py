"""Fixtures of the error log, report processing and log manager tests (helpers in errlogtools.py)."""

import pytest

from errlogtools import _Mutex


@pytest.fixture
def mtx():
    """A runtime mutex standing in for the main task's error-impact mutex."""
    m = _Mutex()
    yield m
    while m.counter and m.Give():
        pass


@pytest.fixture
def hub_world():
    """A published log manager over a proxy stand-in; the logging configuration agrees with
    its start-up configuration (all levels on) and is put back afterwards."""
    from hubtools import Proxy, _AbsJournalHub, _JournalHub, agree, boot_settings
    from errlogtools import jt
    saved = jt._LogConfig()
    keep = dict(bRelMode_=saved.isReleaseModeEnabled, logLevel_=saved.logLevel, userLogLevel_=saved.userLogLevel)
    if _AbsJournalHub._sgltn is not None:
        _AbsJournalHub._sgltn.CleanUp()
    cfg = boot_settings()
    agree(cfg)
    proxy = Proxy()
    hub = _JournalHub._GetInstance(proxy, cfg)
    assert hub is not None and hub.isValid
    try:
        yield hub, proxy
    finally:
        hub.CleanUp()
        if _AbsJournalHub._sgltn is not None:
            _AbsJournalHub._sgltn.CleanUp()
        jt._LogConfig(**keep)
