"""The runtime's start of a host thread: the host's own steps, and whatever replaced them
(on the class, a subclass, the instance or the module) still called."""

import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from jobkit_support import JOIN_TIMEOUT
from threadkit import need_ctrl_c_on_main_thread

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.types import _pyxprobe

pytestmark = pytest.mark.timeout(60)


def _ended(t):
    t.join(JOIN_TIMEOUT)
    assert not t.is_alive()


def _event_left_clean(t):
    cond = t._started._cond
    assert not cond._waiters
    assert cond._lock.acquire(False)
    cond._lock.release()


def test_a_started_thread_is_listed_running_and_leaves_its_event_clean():
    release = threading.Event()
    seen = {}

    def body():
        seen["current"] = threading.current_thread()
        release.wait(JOIN_TIMEOUT)

    threads = [threading.Thread(target=body, name=f"started {i}", daemon=True) for i in range(3)]
    try:
        for t in threads:
            assert _JobKit._StartHThread(t) is True
            # As the host's start leaves it: started, listed, out of the limbo.
            assert t._started.is_set() and t.ident is not None and t.is_alive()
            assert threading._active.get(t.ident) is t and t not in threading._limbo
            assert set(vars(t._started)) == {"_cond", "_flag"}
            _event_left_clean(t)
    finally:
        release.set()
    for t in threads:
        _ended(t)
    assert seen["current"] in threads


def _waiters(t):
    """The threads waiting for `t`'s start event: on its condition, or as a runtime start
    waiting for its set."""
    return len(t._started._cond._waiters) + _pyxprobe.StartWaiters()


def _held_at_its_state_lock(t, then, waiters=1):
    """Holds the new thread before its start is set (at a step that leaves the start's own
    steps as shipped) until `then(starter's top frame)` ran."""
    own = t._set_tstate_lock
    starter = threading.get_ident()

    def held_step():
        deadline = time.monotonic() + JOIN_TIMEOUT
        while _waiters(t) < waiters and time.monotonic() < deadline:
            time.sleep(0.001)
        then(sys._current_frames().get(starter))
        own()
    t._set_tstate_lock = held_step


def test_the_start_waits_for_the_new_thread_without_the_host_s_code():
    """The wait runs in the runtime (no frame of the host's module on the starter's stack)
    and still waits: the new thread is held until the starter's waiter is queued."""
    seen = []
    t = threading.Thread(target=lambda: None, daemon=True)
    _held_at_its_state_lock(t, lambda frame: seen.append(frame.f_code.co_filename))
    assert _JobKit._StartHThread(t) is True
    assert t._started.is_set() and seen and seen[0] != threading.__file__
    _ended(t)
    _event_left_clean(t)


def test_the_start_s_wait_queues_no_waiter_on_the_event_and_ends_with_its_own_set():
    """The starter waits for the new thread's set without a waiter lock on the event's
    condition; another start's set meanwhile (on another thread) does not end that wait."""
    seen = []
    first = threading.Thread(target=lambda: None, daemon=True)
    second = threading.Thread(target=lambda: None, daemon=True)
    done = []

    def other_start():
        done.append(_JobKit._StartHThread(second))

    def when_waited(frame):
        seen.append((len(first._started._cond._waiters), _pyxprobe.StartWaiters()))
        other = threading.Thread(target=other_start, daemon=True)
        other.start()
        other.join(JOIN_TIMEOUT)
        # The second start came back on its own set; the first still waits for its own.
        seen.append((done, second._started.is_set(), first._started.is_set(), _pyxprobe.StartWaiters()))
    _held_at_its_state_lock(first, when_waited)
    assert _JobKit._StartHThread(first) is True
    assert first._started.is_set()
    assert seen == [(0, 1), ([True], True, False, 1)]
    for t in (first, second):
        _ended(t)
        _event_left_clean(t)
    assert _pyxprobe.StartWaiters() == 0


def _counting(calls, own):
    def start(self):
        calls.append(self)
        return own(self)
    return start


class OwnStartThread(threading.Thread):
    calls = []

    def start(self):
        OwnStartThread.calls.append(self)
        super().start()


class OwnEvent(threading.Event):
    waits = []

    def wait(self, timeout=None):
        OwnEvent.waits.append(timeout)
        return super().wait(timeout)


def _replace_on_class(monkeypatch, calls):
    monkeypatch.setattr(threading.Thread, "start", _counting(calls, threading.Thread.start))
    return threading.Thread(target=lambda: None, daemon=True)


def _replace_on_instance(monkeypatch, calls):
    t = threading.Thread(target=lambda: None, daemon=True)
    own = t.start
    t.start = lambda: (calls.append(t), own())[1]
    return t


def _subclass(monkeypatch, calls):
    OwnStartThread.calls = calls
    return OwnStartThread(target=lambda: None, daemon=True)


def _module_start(monkeypatch, calls):
    own = threading._start_new_thread

    def start_new(fn, args):
        calls.append(fn)
        return own(fn, args)
    monkeypatch.setattr(threading, "_start_new_thread", start_new)
    return threading.Thread(target=lambda: None, daemon=True)


def _own_event(monkeypatch, calls):
    OwnEvent.waits = calls
    t = threading.Thread(target=lambda: None, daemon=True)
    t._started = OwnEvent()
    return t


def _event_wait_on_instance(monkeypatch, calls):
    t = threading.Thread(target=lambda: None, daemon=True)
    own = t._started.wait
    t._started.wait = lambda timeout=None: (calls.append(timeout), own(timeout))[1]
    return t


def _notice_on_instance(monkeypatch, calls):
    t = threading.Thread(target=lambda: None, daemon=True)
    cond = t._started._cond
    own = cond.notify_all
    cond.notify_all = lambda: (calls.append(cond), own())[1]
    return t


@pytest.mark.parametrize("make", [_replace_on_class, _replace_on_instance, _subclass, _module_start, _own_event,
                                  _event_wait_on_instance, _notice_on_instance],
                         ids=["class's start", "instance's start", "subclass", "module's thread start",
                              "event of another class", "event's wait on the instance",
                              "condition's notice on the instance"])
def test_a_replaced_step_of_the_start_is_called(monkeypatch, make):
    calls = []
    t = make(monkeypatch, calls)
    assert _JobKit._StartHThread(t) is True
    assert len(calls) == 1
    _ended(t)
    _event_left_clean(t)


def test_a_condition_wait_in_place_of_one_of_its_fields_is_called():
    """The start event's condition holds as many fields as the shipped one, one of them its
    wait: the host's start runs and waits through it (the new thread is held until then)."""
    calls = []
    t = threading.Thread(target=lambda: None, daemon=True)
    cond = t._started._cond
    own = cond.wait
    del cond.acquire
    cond.wait = lambda timeout=None: (calls.append(timeout), own(timeout))[1]
    assert len(cond.__dict__) == 4
    step = t._set_tstate_lock

    def held():
        deadline = time.monotonic() + JOIN_TIMEOUT
        while not calls and time.monotonic() < deadline:
            time.sleep(0.001)
        step()
    t._set_tstate_lock = held
    assert _JobKit._StartHThread(t) is True
    assert calls == [None]
    _ended(t)
    _event_left_clean(t)


def test_a_traced_start_runs_the_host_s_code():
    import sys
    calls = []

    def trace(frame, event, arg):
        if event == "call" and frame.f_code is threading.Thread.start.__code__:
            calls.append(frame.f_code.co_name)
        return None
    t = threading.Thread(target=lambda: None, daemon=True)
    old = sys.gettrace()
    sys.settrace(trace)
    try:
        assert _JobKit._StartHThread(t) is True
    finally:
        sys.settrace(old)
    assert calls == ["start"]
    _ended(t)


def test_refusals_are_the_host_s():
    done = threading.Thread(target=lambda: None, daemon=True)
    assert _JobKit._StartHThread(done) is True
    _ended(done)
    with pytest.raises(RuntimeError, match="once"):
        _JobKit._StartHThread(done)


def test_an_interrupt_during_the_wait_leaves_the_thread_s_event_clean():
    """Ctrl+C while the starter waits for the new thread (held before its start is set, at a
    step that leaves the start's own steps as shipped): the starter gets it, and the event's
    lock and waiters are left as the host's own start leaves them."""
    need_ctrl_c_on_main_thread()
    t = threading.Thread(target=lambda: None, daemon=True)
    main = threading.main_thread().ident
    _held_at_its_state_lock(t, lambda frame: signal.pthread_kill(main, signal.SIGINT))
    try:
        with pytest.raises(KeyboardInterrupt):
            _JobKit._StartHThread(t)
            time.sleep(JOIN_TIMEOUT)  # not reached when the wait was interrupted
    finally:
        t._started.wait(JOIN_TIMEOUT)
    assert t._started.wait(JOIN_TIMEOUT)
    _ended(t)
    _event_left_clean(t)
    assert t not in threading._limbo


@pytest.mark.parametrize("replace", [False, True], ids=["host's set", "set replaced meanwhile"])
def test_the_new_thread_s_set_wakes_every_waiter_and_a_set_replaced_meanwhile_is_called(monkeypatch, replace):
    """Another thread waiting for the start event is woken with the starter; an `Event.set`
    put on the class while the new thread is held (after the start looked) is the one run."""
    t = threading.Thread(target=lambda: None, daemon=True)
    woken, sets = [], []
    own = threading.Event.set

    def counted_set(self):
        sets.append(self)
        own(self)

    def other_waiter():
        woken.append(t._started.wait(JOIN_TIMEOUT))
    other = threading.Thread(target=other_waiter, daemon=True)

    def when_waited(frame):
        other.start()
        deadline = time.monotonic() + JOIN_TIMEOUT
        while _waiters(t) < 2 and time.monotonic() < deadline:
            time.sleep(0.001)
        if replace:
            monkeypatch.setattr(threading.Event, "set", counted_set)
    _held_at_its_state_lock(t, when_waited)
    assert _JobKit._StartHThread(t) is True
    other.join(JOIN_TIMEOUT)
    assert woken == [True] and sets == ([t._started] if replace else [])
    assert set(vars(t._started)) == {"_cond", "_flag"}
    _ended(t)
    _event_left_clean(t)


def test_a_thread_the_host_cannot_start_leaves_no_trace():
    """The host's thread start refuses (here for a stack no system gives; a process of its
    own): the refusal reaches the caller, the thread is out of the limbo and its event as
    made; a later start goes on."""
    script = textwrap.dedent("""
        import threading
        from qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
        threading.stack_size(2 ** 50)
        t = threading.Thread(target=lambda: None, daemon=True)
        try:
            _JobKit._StartHThread(t)
        except RuntimeError as xcp:
            print("refused", xcp)
        print(t in threading._limbo, sorted(vars(t._started)), t.ident)
        threading.stack_size(0)
        again = threading.Thread(target=lambda: None, daemon=True)
        print(_JobKit._StartHThread(again), sorted(vars(again._started)))
        again.join(10)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["refused can't start new thread", "False ['_cond', '_flag'] None",
                                       "True ['_cond', '_flag']"]


@pytest.mark.parametrize("held", [
    (False, True, True),
    (True, False, True),
    (True, True, False),
], ids=["first-free", "middle-free", "last-free"])
def test_starts_one_after_another_each_wait_for_their_own_set(held):
    """The starts' waits follow each other (a wait's means kept for the next): a start whose
    new thread is held still waits for that thread's set, whatever the starts before saw."""
    seen = []
    for hold in held:
        t = threading.Thread(target=lambda: None, daemon=True)
        if hold:
            _held_at_its_state_lock(t, lambda frame, t=t: seen.append((t._started.is_set(), _pyxprobe.StartWaiters())))
        assert _JobKit._StartHThread(t) is True
        assert t._started.is_set()
        _ended(t)
        _event_left_clean(t)
    assert seen == [(False, 1)] * sum(held)
    assert _pyxprobe.StartWaiters() == 0


class OwnAliveThread(threading.Thread):
    answer, calls = False, []

    def is_alive(self):
        OwnAliveThread.calls.append(self)
        return OwnAliveThread.answer


def _alive_on_class(monkeypatch, calls, answer):
    monkeypatch.setattr(threading.Thread, "is_alive", lambda self: (calls.append(self), answer)[1])
    return threading.Thread(target=lambda: None, daemon=True)


def _alive_on_instance(monkeypatch, calls, answer):
    t = threading.Thread(target=lambda: None, daemon=True)
    t.is_alive = lambda: (calls.append(t), answer)[1]
    return t


def _alive_of_subclass(monkeypatch, calls, answer):
    monkeypatch.setattr(OwnAliveThread, "answer", answer)
    monkeypatch.setattr(OwnAliveThread, "calls", calls)
    return OwnAliveThread(target=lambda: None, daemon=True)


@pytest.mark.parametrize("answer", [True, False], ids=["alive", "not alive"])
@pytest.mark.parametrize("make", [_alive_on_class, _alive_on_instance, _alive_of_subclass],
                         ids=["class's", "instance's", "subclass's"])
def test_a_replaced_is_alive_is_asked_before_the_start(monkeypatch, make, answer):
    calls = []
    t = make(monkeypatch, calls, answer)
    assert _JobKit._StartHThread(t) is (not answer)
    assert calls and calls[0] is t
    if answer:
        assert not t._started.is_set() and t.ident is None
    else:
        _ended(t)
        _event_left_clean(t)


# ---- the new thread's bootstrap ------------------------------------------------------------------

def _frames_of_threading():
    """The frames of the host's threading module on the calling thread's stack."""
    f, names = sys._getframe(1), []
    while f is not None:
        if f.f_code.co_filename == threading.__file__:
            names.append(f.f_code.co_name)
        f = f.f_back
    return names


def test_the_new_thread_runs_its_target_as_the_host_s_bootstrap_leaves_it():
    """Inside the target the thread is the current one, filed and listed, its ids set, and its
    target runs without a frame of the host's module below it; at the end its target, arguments
    and keywords are let go and it is listed nowhere."""
    seen = {}

    def body(a, b=None):
        me = threading.current_thread()
        seen.update(args=(a, b), me=me, frames=_frames_of_threading(), ident=me.ident == threading.get_ident(),
                    native=me.native_id == threading.get_native_id(), listed=me in threading.enumerate(),
                    active=threading._active.get(threading.get_ident()) is me, limbo=me in threading._limbo,
                    alive=me.is_alive(), started=me._started.is_set())
    t = threading.Thread(target=body, args=(1,), kwargs={"b": 2}, name="booted", daemon=True)
    assert _JobKit._StartHThread(t) is True
    _ended(t)
    assert seen.pop("me") is t
    assert seen == dict(args=(1, 2), frames=[], ident=True, native=True, listed=True, active=True, limbo=False,
                        alive=True, started=True)
    assert t not in threading.enumerate() and t.ident not in threading._active
    assert not any(hasattr(t, n) for n in ("_target", "_args", "_kwargs"))


@pytest.mark.parametrize("items, args, raised, left", [({"k": 1}, (), None, {}), ({}, (), KeyError, {}),
                                                      ({"k": 1}, (1,), TypeError, {"k": 1})],
                         ids=["runs", "raises", "refuses an argument"])
def test_a_c_function_target_is_called_as_the_host_calls_it(monkeypatch, items, args, raised, left):
    """A target that is a C function of no arguments (a dictionary's `popitem`) runs, its error
    goes to the exception hook, and one given arguments refuses them as the host's call does;
    the thread is let go of its target and leaves `_active` in each case."""
    calls = []
    monkeypatch.setattr(threading, "excepthook", lambda a: calls.append((a.exc_type, a.thread)))
    t = threading.Thread(target=items.popitem, args=args, daemon=True)
    assert _JobKit._StartHThread(t) is True
    _ended(t)
    assert calls == ([] if raised is None else [(raised, t)])
    assert items == left and t.ident not in threading._active
    assert not any(hasattr(t, n) for n in ("_target", "_args", "_kwargs"))


class OwnRunThread(threading.Thread):
    def run(self):
        self.ran = threading.current_thread() is self


def _run_on_instance(monkeypatch, t):
    t.run = lambda: setattr(t, "ran", threading.current_thread() is t)


def _run_on_class(monkeypatch, t):
    monkeypatch.setattr(threading.Thread, "run", OwnRunThread.run)


def _inner_on_class(monkeypatch, t):
    own = threading.Thread._bootstrap_inner

    def inner(self):
        self.ran = True
        own(self)
    monkeypatch.setattr(threading.Thread, "_bootstrap_inner", inner)


@pytest.mark.parametrize("make", [_run_on_instance, _run_on_class, _inner_on_class, None],
                         ids=["instance's run", "class's run", "class's bootstrap step", "subclass's run"])
def test_a_replaced_step_of_the_bootstrap_is_called(monkeypatch, make):
    if make is None:
        t = OwnRunThread(daemon=True)
    else:
        t = threading.Thread(target=lambda: None, daemon=True)
        make(monkeypatch, t)
    assert _JobKit._StartHThread(t) is True
    _ended(t)
    assert t.ran is True and t.ident not in threading._active


@pytest.mark.parametrize("raised", [ValueError, SystemExit, KeyboardInterrupt])
def test_what_escapes_the_target_goes_to_the_host_s_exception_hook(monkeypatch, raised):
    """As the host's bootstrap hands it on: the hook gets the thread and the exception, and the
    thread leaves `_active` all the same."""
    calls = []
    monkeypatch.setattr(threading, "excepthook",
                        lambda args: calls.append((args.exc_type, args.thread, args.exc_traceback is not None)))

    def body():
        raise raised("from the target")
    t = threading.Thread(target=body, daemon=True)
    assert _JobKit._StartHThread(t) is True
    _ended(t)
    assert calls == [(raised, t, True)]
    assert t.ident not in threading._active and sys.exc_info() == (None, None, None)


@pytest.mark.parametrize("hook", ["settrace", "setprofile"])
def test_the_module_s_hooks_for_new_threads_see_the_host_s_bootstrap(hook):
    """A tool that traces or profiles new threads sees the new thread's frames as the host's
    own bootstrap leaves them, its target's included."""
    seen = []

    def tool(frame, event, arg):
        if event == "call":
            seen.append(frame.f_code.co_name)
        return None

    def traced_body():
        pass
    getattr(threading, hook)(tool)
    try:
        t = threading.Thread(target=traced_body, daemon=True)
        assert _JobKit._StartHThread(t) is True
        _ended(t)
    finally:
        getattr(threading, hook)(None)
    assert seen[0] == "run" and "traced_body" in seen
