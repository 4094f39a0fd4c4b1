"""Stand-ins of the entry's tests: a connector that records what it is asked, a lock that
runs a hook when it is given back, and the access point emptied around a test."""

import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP as AP
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd


class Connector:
    """A published connector: each operation is recorded and answers `answers[name]`."""

    def __init__(self, **answers):
        self.calls = []
        self.answers = answers

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return self.answers.get(name, name)
        return call


class HookLock:
    """A recursive lock whose release runs `on_release` once (then forgets it)."""

    def __init__(self):
        self.lock = threading.RLock()
        self.on_release = None
        self.takes = 0

    def __enter__(self):
        self.lock.acquire()
        self.takes += 1
        return self

    def __exit__(self, *exc):
        self.lock.release()
        hook, self.on_release = self.on_release, None
        if hook:
            hook()

    acquire = __enter__

    def release(self):
        self.__exit__()


@pytest.fixture
def empty_ap():
    AP._DepInjection(_EDepInjCmd.eDeInject)
    yield AP
    AP._DepInjection(_EDepInjCmd.eDeInject)
