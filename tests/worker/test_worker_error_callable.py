"""The framework thread's error-notification callable as its error record shows it: a valid
callable of the thread's `_OnTENotification`, one object across reads and calls, none for a
plain target thread and after the clean-up; an override of the thread's method and a
replaced clean-up of the callable's class are still reached."""

import pytest
from workerkit import App, ErrLog, xtask

from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker


def target():
    return None


class OwnNotified(_CoreWorker):
    """A thread class that answers error notifications itself."""

    seen = []

    def _OnTENotification(self, errLog_):
        type(self).seen.append(errLog_)
        return "noted"


# (case, making of the thread)
THREADS = [
    ("application task", lambda other: xtask(App())[0]),
    ("enclosing thread", lambda other: _CoreWorker._CreateThread(enclHThrd_=other, bASEnclHThrd_=False)),
    ("subclass", lambda other: OwnNotified(enclHThrd_=other, bASEnclHThrd_=False)),
]


@pytest.mark.parametrize("make", [t[1] for t in THREADS], ids=[t[0] for t in THREADS])
@pytest.mark.parametrize("first", ["read", "called"])
def test_the_callable_is_the_threads_method_one_object_until_the_clean_up(other, make, first):
    w = make(other)
    rec = w._tskError
    log = ErrLog()
    answer = rec._CallOnTaskErrorIF(log) if first == "called" else None
    cbi = rec._CoreJobFault__cbi
    assert type(cbi) is _CoreInvocable and cbi.isValid
    assert cbi is rec._CoreJobFault__cbi
    assert cbi._callbackFunction == w._OnTENotification
    if first == "read":
        answer = rec._CallOnTaskErrorIF(log)
    assert rec._CoreJobFault__cbi is cbi
    if type(w) is OwnNotified:
        assert answer == "noted" and OwnNotified.seen[-1] is log
    else:
        assert answer is False  # the thread refuses an error log of no task of its own
    w.CleanUp()
    assert rec._CoreJobFault__cbi is None and not cbi.isValid


def test_a_plain_target_thread_has_no_callable():
    w = _CoreWorker._CreateThread(thrdTgtCIF_=_CoreInvocable(target))
    assert w._tskError._CoreJobFault__cbi is None
    assert w._tskError._CallOnTaskErrorIF(ErrLog()) is False
    w.CleanUp()


@pytest.mark.parametrize("read", [False, True], ids=["never read", "read"])
def test_a_clean_up_replaced_on_the_callable_class_is_called(monkeypatch, read):
    seen = []
    own = _CoreInvocable.CleanUp

    def clean_up(self):
        seen.append(self)
        own(self)
    monkeypatch.setattr(_CoreInvocable, "CleanUp", clean_up)
    w, _ = xtask(App())
    rec = w._tskError
    cbi = rec._CoreJobFault__cbi if read else None
    w.CleanUp()
    assert len(seen) == 1 and (cbi is None or seen[0] is cbi)
    assert rec._CoreJobFault__cbi is None
