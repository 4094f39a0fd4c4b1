"""The user task's send tests its framework task's running state: an answer kept from an
earlier send is read again after a state change or once the task's class answers it in
Python."""

import pytest

from test_appjob_tasks import App, Msg, Sender, task
from appjobkit import until
from _raz.fwssys.fwmt.ruzar.appjob import _AppJob

pytestmark = pytest.mark.timeout(120)


def test_the_running_test_follows_the_task(jr, gate, connector, monkeypatch):
    app = App(gate=gate)
    t, _ = task(app)  # a framework thread: no internal queue, an internal message is refused
    assert t._Start()
    until(lambda: app.threads, "the first run")
    sender = Sender(t._taskUID)
    ft = jr.GetTask(t._taskUID, bDoWarn_=False)
    answers = [_AppJob._SendXMsg(sender, Msg(internal=True)), _AppJob._SendXMsg(sender, Msg(internal=True))]
    # A Python `isRunning` on the task's class is asked (no longer running: dropped, none).
    monkeypatch.setattr(type(ft), "isRunning", property(lambda self: False), raising=False)
    answers.append(_AppJob._SendXMsg(sender, Msg(internal=True)))
    monkeypatch.undo()
    answers.append(_AppJob._SendXMsg(sender, Msg(internal=True)))
    gate.set()
    assert t._Join()
    answers.append(_AppJob._SendXMsg(sender, Msg(internal=False)))  # ended: not running
    assert answers == [False, False, None, False, None]
