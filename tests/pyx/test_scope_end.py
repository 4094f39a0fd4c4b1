"""Scopes whose end calls Python: the one scope over a host lock (`pyx::HostLockScope`) and
the give at a scope's end (`pyx::GiveAtScopeEnd`). The end never throws: what the give
raises is shown as the host shows an error it cannot raise, an exception on its way passes
unchanged, and a thread that the host ends at exit inside the give stops there instead of
aborting the process."""

import sys
import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock
from _raz.fwssys.fwcore.types import _pyxprobe as probe
from exitrun import assert_exits_cleanly


class Recorder:
    """A host lock as the scope sees one: `acquire()` answers `answer` (or raises `takeError`),
    `release()` raises `giveError` when set. Both are recorded in order."""

    def __init__(self, answer=True, takeError=None, giveError=None):
        self.calls, self.answer, self.takeError, self.giveError = [], answer, takeError, giveError

    def acquire(self):
        self.calls.append("acquire")
        if self.takeError:
            raise self.takeError
        return self.answer

    def release(self):
        self.calls.append("release")
        if self.giveError:
            raise self.giveError


@pytest.fixture
def unraisable(monkeypatch):
    """What is shown as unraisable from here on in the test (pytest sets its own hook when
    the test's call begins, so the test installs this one with `unraisable.catch()`)."""

    class Seen(list):
        def catch(self):
            monkeypatch.setattr(sys, "unraisablehook", self.append)

    return Seen()


def raising(exc):
    def body():
        raise exc
    return body


@pytest.mark.parametrize("lock, body, early, calls, held", [
    (Recorder(), lambda: None, False, ["acquire", "release"], True),
    (Recorder(), lambda: None, True, ["acquire", "release"], True),
    # A logging handler's acquire answers None: held.
    (Recorder(answer=None), lambda: None, False, ["acquire", "release"], True),
    # A closed lock answers False: nothing held, nothing given back.
    (Recorder(answer=False), lambda: None, False, ["acquire"], False),
])
def test_host_lock_scope_takes_and_gives(lock, body, early, calls, held, unraisable):
    unraisable.catch()
    assert probe.InHostLockScope(lock, body, early) is held
    assert lock.calls == calls and unraisable == []


def test_host_lock_scope_of_none_takes_nothing():
    assert probe.InHostLockScope(None, lambda: None) is False


def test_a_take_that_raises_holds_nothing(unraisable):
    unraisable.catch()
    lock = Recorder(takeError=KeyboardInterrupt())
    ran = []
    with pytest.raises(KeyboardInterrupt):
        probe.InHostLockScope(lock, lambda: ran.append(1))
    assert (lock.calls, ran, unraisable) == (["acquire"], [], [])


def test_the_body_s_exception_passes_and_the_lock_is_given_back(unraisable):
    unraisable.catch()
    lock = _PyRLock()
    with pytest.raises(LookupError, match="body"):
        probe.InHostLockScope(lock, raising(LookupError("body")))
    # Free again: another thread takes it at once.
    taken = []
    t = threading.Thread(target=lambda: taken.append(lock.acquire(timeout=5)))
    t.start()
    t.join(10)
    assert taken == [True] and unraisable == []


@pytest.mark.parametrize("body, passes", [(lambda: None, None), (raising(LookupError("body")), LookupError)])
def test_a_release_that_raises_at_the_scope_s_end_is_shown_not_thrown(unraisable, body, passes):
    unraisable.catch()
    lock = Recorder(giveError=RuntimeError("release"))
    if passes:
        with pytest.raises(passes, match="body"):
            probe.InHostLockScope(lock, body)
    else:
        assert probe.InHostLockScope(lock, body) is True
    [shown] = unraisable
    assert isinstance(shown.exc_value, RuntimeError) and str(shown.exc_value) == "release"
    assert "releasing a host lock" in shown.err_msg and shown.object is lock


def test_an_early_give_raises_what_the_release_raises(unraisable):
    unraisable.catch()
    lock = Recorder(giveError=RuntimeError("release"))
    with pytest.raises(RuntimeError, match="release"):
        probe.InHostLockScope(lock, lambda: None, True)
    # Given once: the scope's end gives nothing more.
    assert lock.calls == ["acquire", "release"] and unraisable == []


@pytest.mark.parametrize("body, passes", [(lambda: None, None), (raising(LookupError("body")), LookupError)])
def test_give_at_scope_end_shows_what_the_give_raises(unraisable, body, passes):
    unraisable.catch()
    given = []

    def give():
        given.append(sys.exc_info()[1])
        raise RuntimeError("give")

    if passes:
        with pytest.raises(passes, match="body"):
            probe.GiveAtScopeEnd(give, body)
    else:
        probe.GiveAtScopeEnd(give, body)
    [shown] = unraisable
    assert str(shown.exc_value) == "give" and "probing a scope's end" in shown.err_msg
    assert given == [None]


EXIT_SETUP = """
from _raz.fwssys.fwcore.types import _pyxprobe as probe

class SlowLock:
    # Its release gives the GIL up: the host may end the thread there at exit.
    def acquire(self):
        return True

    def release(self):
        time.sleep(0.0005)

lock = SlowLock()

def slow_give():
    time.sleep(0.0005)
"""


@pytest.mark.timeout(180)
@pytest.mark.parametrize("step", ["probe.InHostLockScope(lock, lambda: None)",
                                  "probe.GiveAtScopeEnd(slow_give, lambda: None)"])
def test_a_thread_ended_at_exit_inside_the_give_does_not_abort_the_process(step):
    assert_exits_cleanly(EXIT_SETUP, step)
