"""Thread identity, starting and joining host threads, sleeping, alias names."""

import json
import os
import select
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from e2erun import run_body
from jobkit_support import JOIN_TIMEOUT, CallRunner, run_together
from threadkit import need_ctrl_c_on_main_thread

from _raz.fwssys.fwcore.ipc.tsk import jobkit
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit, _StartupThread, _TaskIDDefines
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd

pytestmark = pytest.mark.timeout(60)


@pytest.fixture
def runners():
    """A started thread and a foreign thread (not started through the thread class)."""
    started = CallRunner(name="started")
    foreign = CallRunner(foreign=True)
    yield started, foreign
    started.stop()
    foreign.stop()


def _Predicates(objs):
    k = _JobKit
    return {name: (k.IsCurPyThread(o), k.IsMainPyThread(o), k.IsStartupThread(o)) for name, o in objs.items()}


def test_module_names():
    assert jobkit._PyThread is threading.Thread and jobkit._PySleep is time.sleep


def test_identity_predicates_on_main_started_and_foreign_threads(fresh, runners):
    started, foreign = runners
    objs = {"main": threading.main_thread(), "started": started.threadObject, "foreign": foreign.threadObject}
    assert type(objs["foreign"]) is threading._DummyThread
    callers = {"main": lambda f, *a: f(*a), "started": started.call, "foreign": foreign.call}

    # Before any injection the first thread that asks becomes the start-up thread.
    assert started.call(_JobKit.IsStartupThread, objs["started"]) is True
    expected = {"main": [False, True, False], "started": [False, False, True], "foreign": [False, False, False]}
    for caller, call in callers.items():
        got = call(_Predicates, objs)
        for name, (cur, main, startup) in got.items():
            assert cur is (name == caller), (caller, name)
            assert (main, startup) == tuple(expected[name][1:]), (caller, name)

    # An injection on the main thread rebinds the record to it.
    _StartupThread._DepInjection(_EDepInjCmd.eInject, bFreezeUpdate_=True)
    for caller, call in callers.items():
        got = call(_Predicates, objs)
        assert {n: v[2] for n, v in got.items()} == {"main": True, "started": False, "foreign": False}, caller

    for other in (None, 5, _StartupThread._GetInstance(), "main"):
        assert (_JobKit.IsCurPyThread(other), _JobKit.IsMainPyThread(other), _JobKit.IsStartupThread(other)) == \
            (False, False, False)


class _OtherThread(threading.Thread):
    pass


def _StandInActive():
    """`threading._active` with the calling thread mapped to another thread object."""
    table = dict(threading._active)
    table[threading.get_ident()] = stand_in = threading.Thread(name="stand-in")
    return table, stand_in


# (what is put into the threading module, what the look-ups answer for the calling thread)
_NAMESPACE_CASES = {
    "current_thread replaced": ("current_thread", lambda: (lambda: marker), "marker"),
    "_active rebound": ("_active", _StandInActive, "stand-in"),
    "Thread replaced": ("Thread", lambda: _OtherThread, "not a thread"),
}
marker = object()


@pytest.mark.parametrize("case", list(_NAMESPACE_CASES))
def test_thread_look_ups_follow_the_threading_namespace(case, monkeypatch):
    name, make, answer = _NAMESPACE_CASES[case]
    me = threading.current_thread()
    k = _JobKit
    # Asked before, so that any answer kept for the namespace as it was is there to be dropped.
    for _ in range(2):
        assert k.GetCurPyThread() is me and k.IsCurPyThread(me) is True
    value = make()
    stand_in = None
    if name == "_active":
        value, stand_in = value
    monkeypatch.setattr(threading, name, value)
    if answer == "marker":
        assert k.GetCurPyThread() is marker and k.IsCurPyThread(me) is False
    elif answer == "stand-in":
        assert k.GetCurPyThread() is stand_in is threading.current_thread()
        assert k.IsCurPyThread(stand_in) is True and k.IsCurPyThread(me) is False
    else:
        assert k.GetCurPyThread() is me and k.IsCurPyThread(me) is False
    monkeypatch.undo()
    assert k.GetCurPyThread() is me and k.IsCurPyThread(me) is True


def test_thread_uids_and_objects(runners):
    started, foreign = runners
    k = _JobKit
    assert k.GetPyThreadUID(None) is None
    assert k.GetPyThreadUID(started.threadObject) == id(started.threadObject)
    assert k.GetPyThreadUID(started.threadObject) != k.GetPyThreadUID(foreign.threadObject)
    assert k.GetCurPyThread() is threading.current_thread()
    assert k.GetCurPyThreadUID() == id(threading.current_thread())
    assert foreign.call(k.GetCurPyThread) is foreign.threadObject
    assert foreign.call(k.GetCurPyThreadUID) == id(foreign.threadObject)
    assert started.call(k.GetMainPyThread) is k.GetMainPyThread() is threading.main_thread()
    assert k._JobKit__MAIN_PYTHREAD is threading.main_thread()


class _OwnThread(threading.Thread):
    """A thread class of its own, as the runtime's task threads have."""


def test_a_child_forked_from_another_thread_has_that_thread_as_its_main_thread():
    """In a child forked from a thread of another class that thread is the main thread, the
    other objects of its class are not, nor is the parent's main thread object; the parent's
    answers stay."""
    parent_main = _JobKit.GetMainPyThread()  # an answer kept from before the fork must not stay
    r, w = os.pipe()
    pids = []

    def fork():
        pid = os.fork()
        if pid == 0:
            me = threading.current_thread()
            got = [_JobKit.IsMainPyThread(me), _JobKit.GetMainPyThread() is me,
                   _JobKit.IsMainPyThread(_OwnThread(target=int)), _JobKit.IsMainPyThread(parent_main)]
            os.write(w, json.dumps(got).encode())
            os._exit(0)
        pids.append(pid)

    forker = _OwnThread(target=fork)
    forker.start()
    forker.join(JOIN_TIMEOUT)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        answer = f.read()
    os.waitpid(pids[0], 0)
    assert json.loads(answer) == [True, True, False, False]
    assert _JobKit.IsMainPyThread(parent_main) is True and _JobKit.IsMainPyThread(forker) is False


# The race detector's runtime is not fork-safe in a child forked from a threaded parent.
@pytest.mark.skipif("libtsan" in os.environ.get("LD_PRELOAD", ""), reason="a threaded fork under the race detector")
def test_a_child_forked_from_a_task_thread_joins_its_own_task():
    run = run_body("""
        request(K.eStartQyrFW)
        r, w = os.pipe()

        def in_child():
            cycles = []
            t = Task("own", run=lambda t: (cycles.append(1), CONTINUE if len(cycles) < 3 else STOP)[1], periodMS=5)
            os.write(w, json.dumps([t.Start(), t.Join(20.0), len(cycles)]).encode())
            os._exit(0)

        pids = []

        def fork(t):
            pid = os.fork()
            if pid == 0:
                in_child()
            pids.append(pid)
            return STOP

        forker = Task("forker", run=fork, periodMS=5)
        forker.Start()
        forked = forker.Join(20.0)
        os.close(w)
        with os.fdopen(r, "rb") as f:
            child = json.loads(f.read() or b"null")
        os.waitpid(pids[0], 0)
        request(K.eStopQyrFW)
        report(forked=forked, child=child, fw=request(K.eJoinQyrFW))
    """, start=None)
    assert run.out == {"forked": True, "child": [True, True, 3], "fw": True}, run.Report()


def test_runtime_id_is_the_native_thread_id(runners):
    started, foreign = runners
    assert _JobKit.IsNativeThreadIdSupported() is True
    assert _TaskIDDefines._NATIVE_THREAD_ID_SUPPORT_EVAL == 1
    ids = [_JobKit.GetCurPyThreadRuntimeID()]
    assert ids[0] == threading.get_native_id()
    for r in (started, foreign):
        ids.append(r.call(_JobKit.GetCurPyThreadRuntimeID))
        assert ids[-1] == r.call(threading.get_native_id)
    assert len(set(ids)) == 3


def test_start_and_join_host_threads():
    release = threading.Event()
    t = threading.Thread(target=release.wait, args=(JOIN_TIMEOUT,), daemon=True)
    try:
        assert _JobKit._StartHThread(t) is True and t.is_alive()
        assert _JobKit._StartHThread(t) is False  # running: nothing is started
        assert _JobKit.JoinPyThread(t, 0.5) is None
        assert t.is_alive()
    finally:
        release.set()
    assert _JobKit.JoinPyThread(thrd_=t, timeoutSEC_=JOIN_TIMEOUT) is None
    assert not t.is_alive()
    with pytest.raises(RuntimeError):  # the host refuses a second start of an ended thread
        _JobKit._StartHThread(t)
    for other in (None, 3, "thread", threading.Event()):
        assert _JobKit._StartHThread(other) is False
    with pytest.raises(RuntimeError):  # joining the calling thread is refused by the host
        _JobKit.JoinPyThread(threading.current_thread(), 0.1)


class OwnAliveThread(threading.Thread):
    def is_alive(self):
        return True


def claims_alive(t):
    t.is_alive = lambda: True


@pytest.mark.parametrize("make", [
    lambda: OwnAliveThread(target=lambda: None, daemon=True),
    lambda: (lambda t: claims_alive(t) or t)(threading.Thread(target=lambda: None, daemon=True)),
], ids=["class's own is_alive", "is_alive on the instance"])
def test_a_thread_that_answers_is_alive_itself_is_asked_before_a_start(make):
    t = make()
    assert _JobKit._StartHThread(t) is False and t.ident is None      # taken as running: not started


def record_sleeps(monkeypatch, counted, really=True):
    """Records (thread id, seconds) of the runtime's sleeps on the threads that `counted`
    accepts; threads left running by earlier tests sleep as ever, unrecorded."""
    slept = []
    real = time.sleep

    def sleep(secs):
        ident = threading.get_ident()
        if not counted(ident):
            return real(secs)
        slept.append((ident, secs))
        if really:
            real(secs)
    monkeypatch.setattr(jobkit, "_PySleep", sleep)
    return slept


def test_pre_run_delay_is_fixed_at_zero(monkeypatch):
    monkeypatch.setattr(_JobKit, "_JobKit__thrdPreRunDelayMS", None)
    earlier = {t.ident for t in threading.enumerate()} - {threading.get_ident()}
    sleeps = record_sleeps(monkeypatch, lambda ident: ident not in earlier, really=False)
    t = threading.Thread(target=lambda: None, daemon=True)
    assert _JobKit._StartHThread(t, bNPRD_=False) is True
    t.join(JOIN_TIMEOUT)
    assert _JobKit._JobKit__thrdPreRunDelayMS == 0
    monkeypatch.setattr(_JobKit, "_JobKit__thrdPreRunDelayMS", None)
    assert _JobKit._HMVPR() is None
    assert _JobKit._JobKit__HMPRVZ() == 0 == _JobKit._JobKit__thrdPreRunDelayMS
    assert sleeps == []


SLEEP_CASES = [(20, 0.02), (0, 0.001), (-5, 0.001), (2.5, 0.001), (None, 0.001), ("10", 0.001)]


def test_sleep_spans_while_another_thread_runs(monkeypatch):
    ours = {threading.get_ident()}
    slept = record_sleeps(monkeypatch, ours.__contains__)

    def spans(i):
        ours.add(threading.get_ident())
        return [_JobKit.SleepMS(ms) for ms, _ in SLEEP_CASES]
    # Every thread sleeps all spans, the main thread among them.
    run_together(spans, 3)
    for ms, _ in SLEEP_CASES:
        _JobKit.SleepMS(ms, bSMS_=True)
    by_thread = {}
    for ident, secs in slept:
        by_thread.setdefault(ident, []).append(secs)
    assert len(by_thread) == 4
    for spans in by_thread.values():
        assert spans == pytest.approx([s for _, s in SLEEP_CASES])


def test_sleep_longer_than_a_time_out_holds_sleeps_the_longest_one(monkeypatch, reports):
    me = threading.get_ident()
    recorded = record_sleeps(monkeypatch, lambda ident: ident == me, really=False)
    _JobKit.SleepMS(10**30)
    slept = [secs for _, secs in recorded]
    assert max(slept) <= 86400.0 and sum(slept) == pytest.approx(threading.TIMEOUT_MAX)
    assert reports.all() == []


@pytest.mark.parametrize("replaced", [True, False], ids=["replaced sleep", "host's sleep"])
def test_ctrl_c_ends_a_long_sleep_on_the_main_thread(replaced):
    # The child says when it is about to sleep (from inside SleepMS where the sleep is
    # replaced); the parent keeps sending SIGINT until the child says it was interrupted
    # (one that comes just before the sleep starts is only noted). The child takes the
    # first SIGINT only: one more that lands while a slow child ends would kill it.
    code = textwrap.dedent(f"""
        import signal
        import time
        import qyrbelrte
        from _raz.fwssys.fwcore.ipc.tsk import jobkit

        def once(signum, frame):
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            raise KeyboardInterrupt

        signal.signal(signal.SIGINT, once)

        def sleep(secs):
            print("sleeping", flush=True)
            time.sleep(secs)

        try:
            jobkit._JobKit.SleepMS(1)
            if {replaced}:
                jobkit._PySleep = sleep
            else:
                print("sleeping", flush=True)
            jobkit._JobKit.SleepMS(10**30)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "sleeping"
        deadline = time.monotonic() + 30
        out = ""
        while proc.poll() is None and time.monotonic() < deadline and "interrupted" not in out:
            proc.send_signal(signal.SIGINT)
            if select.select([proc.stdout], [], [], 0.2)[0]:
                out += proc.stdout.readline()
        proc.wait(JOIN_TIMEOUT)
        out += proc.stdout.read()
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait(JOIN_TIMEOUT)
        proc.stdout.close()
    assert proc.returncode == 0 and "interrupted" in out


@pytest.mark.parametrize("name, valid", [
    ("", False),
    (5, False),
    (None, False),
    ("task_01", True),
    ("my task", False),
    ("a\tb", False),
    ("a\nb", False),
    ("tâche-éé", True),
    ("任务", True),
    ("a\u00a0b", False),     # a no-break space is not printable
    ("a\u200bb", False),     # nor a format character
    ("x" * 100000, True),
    ("!~", True),            # the ends of the printable ASCII characters
    ("a\x7fb", False),       # a delete is not printable
    ("a\x1fb", False),
    ("a\x0bb", False),
])
def test_alias_names(name, valid):
    assert _JobKit.IsValidAliasName(name) is valid
    assert _JobKit.IsValidAliasName(aliasName_=name) is valid


def test_alias_names_of_a_text_subclass():
    class Name(str):
        pass

    assert _JobKit.IsValidAliasName(Name("sub")) is True


def test_a_thread_started_is_the_host_s_running_thread():
    seen = {}
    release = threading.Event()

    def body():
        seen["current"] = threading.current_thread()
        seen["listed"] = seen["current"] in threading.enumerate()
        release.wait(JOIN_TIMEOUT)

    t = threading.Thread(target=body, name="started here", daemon=True)
    try:
        assert _JobKit._StartHThread(t) is True
        assert t.is_alive() and t._started.is_set() and t.ident is not None and t.native_id is not None
        assert t in threading.enumerate() and not t._started._cond._waiters
        assert t._started._cond._lock.acquire(False)
        t._started._cond._lock.release()
    finally:
        release.set()
    t.join(JOIN_TIMEOUT)
    assert seen == {"current": t, "listed": True} and t not in threading._limbo and not t.is_alive()


def _held_until_waited_for(t, then=lambda: None):
    """Holds the new thread's bootstrap until the starter waits for it (its waiter queued),
    then runs `then` in a helper thread; returns that helper, started."""
    go = threading.Lock()
    go.acquire()
    own = t._bootstrap

    def held_bootstrap():
        go.acquire(True, JOIN_TIMEOUT)
        own()

    t._bootstrap = held_bootstrap

    def watch():
        deadline = time.monotonic() + JOIN_TIMEOUT
        while not t._started._cond._waiters and time.monotonic() < deadline:
            time.sleep(0.001)
        then()
        go.release()

    helper = threading.Thread(target=watch, daemon=True)
    helper.start()
    return helper


@pytest.mark.parametrize("start", [_JobKit._StartHThread, threading.Thread.start], ids=["runtime", "host"])
def test_an_interrupt_during_the_start_s_wait_leaves_the_thread_s_event_clean(start):
    """Ctrl+C while the starter waits for the new thread: the starter gets it, and the event's
    lock and waiters are left as the host's own start leaves them."""
    need_ctrl_c_on_main_thread()
    t = threading.Thread(target=lambda: None, daemon=True)
    main = threading.main_thread().ident
    helper = _held_until_waited_for(t, then=lambda: signal.pthread_kill(main, signal.SIGINT))
    try:
        with pytest.raises(KeyboardInterrupt):
            start(t)
            time.sleep(JOIN_TIMEOUT)  # not reached when the wait was interrupted
    finally:
        helper.join(JOIN_TIMEOUT)
    assert t._started.wait(JOIN_TIMEOUT)
    t.join(JOIN_TIMEOUT)
    assert not t.is_alive() and not t._started._cond._waiters
    assert t._started._cond._lock.acquire(False)
    t._started._cond._lock.release()
