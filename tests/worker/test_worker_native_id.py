"""The native id a framework thread's badge gets from its host thread, as the host thread's
`native_id` answers it."""

import threading

import pytest
from workerkit import WAIT, finish, start

from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker


def plain(proxy, target):
    w = _CoreWorker._CreateThread(thrdTgtCIF_=_CoreInvocable(target))
    w._PcSetVitalBroker(proxy)
    return w


def run_one(proxy):
    go = threading.Event()
    w = plain(proxy, lambda: go.wait(WAIT))
    start(w)
    try:
        return w.threadNID, w.dHThrd
    finally:
        go.set()
        assert w.JoinTask() and w.isDone
        finish(w)


def _replaced(monkeypatch):
    monkeypatch.setattr(threading.Thread, "native_id", property(lambda self: 4242))


def _uninitialised_reads(monkeypatch):
    # The host's own property asserts `_initialized` before it reads the field.
    real = threading.Thread.native_id.fget
    monkeypatch.setattr(threading.Thread, "native_id", property(lambda self: real(self) + 1))


@pytest.mark.parametrize("change,expected", [
    (None, lambda host: host.native_id),
    (_replaced, lambda host: 4242),
    (_uninitialised_reads, lambda host: host._native_id + 1),
], ids=["host", "replaced", "wrapped"])
def test_the_badge_takes_what_the_threads_native_id_answers(proxy, monkeypatch, change, expected):
    if change:
        change(monkeypatch)
    nid, host = run_one(proxy)
    assert nid == expected(host) and nid is not None
    monkeypatch.undo()
    # The host's property in place again: the next thread's own id.
    nid, host = run_one(proxy)
    assert nid == host.native_id == host._native_id
