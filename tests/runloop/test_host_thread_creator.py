"""The daemon flag a task's host thread takes from the thread that makes it, as that thread's
class and the threading module answer it."""

import threading

import pytest
from loopkit import RUN, Rbl
from threadkit import Worker

from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob


def _new_task_thread():
    task = _CoreJob(rbl_=Rbl(RUN)())
    try:
        return task.dHThrd
    finally:
        task.CleanUp()


class _Flagged(threading.Thread):
    """A thread class whose `daemon` says the opposite of its field."""

    @property
    def daemon(self):
        return not self._daemonic


def _made_from(cls, daemon):
    """A host thread made on a started thread of `cls`."""
    out = {}

    def body():
        out["host"] = _new_task_thread()

    t = cls(target=body, daemon=daemon)
    t.start()
    t.join(20)
    assert not t.is_alive()
    return out["host"]


def _current_replaced(monkeypatch):
    stand_in = threading.Thread(daemon=True)
    monkeypatch.setattr(threading, "current_thread", lambda: stand_in)
    return True


def _property_replaced(monkeypatch):
    monkeypatch.setattr(threading.Thread, "daemon", property(lambda self: "asked"))
    return "asked"


def _table_entry_replaced(monkeypatch):
    monkeypatch.setitem(threading._active, threading.get_ident(), threading.Thread(daemon=True))
    return True


@pytest.mark.parametrize("change", [_current_replaced, _property_replaced, _table_entry_replaced])
def test_the_flag_follows_what_the_module_and_the_class_answer(monkeypatch, change):
    assert _new_task_thread()._daemonic is threading.current_thread().daemon
    expected = change(monkeypatch)
    assert _new_task_thread()._daemonic == expected
    monkeypatch.undo()
    assert _new_task_thread()._daemonic is threading.current_thread().daemon is False


@pytest.mark.parametrize("daemon", [False, True])
def test_a_thread_class_that_answers_its_flag_itself_is_asked(daemon):
    assert _made_from(_Flagged, daemon)._daemonic is (not daemon)
    assert _made_from(threading.Thread, daemon)._daemonic is daemon
    assert Worker(lambda: _new_task_thread()._daemonic).join() is True
