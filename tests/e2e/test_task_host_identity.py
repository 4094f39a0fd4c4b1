"""A task's thread as the host's own tools see it, through the API gate in fresh interpreters:
inside an asynchronous task `threading.current_thread()` is the task's own host thread (named
with the task's tag, filed in `threading._active` and listed by `threading.enumerate()`, alive,
its ids the thread's), inside a synchronous one it is the starting thread; the host's join of
that thread ends once the task has ended and the thread is then listed nowhere. A start is
refused for each reason a caller can meet, and Ctrl+C in the middle of a wave of starts
leaves no task, thread or process behind."""

import pytest
from e2erun import launch, run_body

pytestmark = pytest.mark.timeout(300)

IDENTITY = """
seen, threads = {}, {}
def look(t):
    me = threading.current_thread()
    threads[t.name] = me
    seen[t.name] = dict(
        name=me.name, cls=type(me).__name__, main=me is threading.main_thread(),
        ident=me.ident == threading.get_ident(), native=me.native_id == threading.get_native_id(),
        active=threading._active.get(threading.get_ident()) is me, listed=me in threading.enumerate(),
        alive=me.is_alive(), started=me._started.is_set(), daemon=me.daemon)
    return STOP
tasks = {"async": Task("asyncLook", run=look), "sync": Task("syncLook", run=look, sync=True)}
started = {k: t.Start() for k, t in tasks.items()}
joined = tasks["async"].Join(20)
th = threads.get("asyncLook")
th.join(20)
report(seen=seen, started=started, joined=joined, uid=tasks["async"].taskUID,
       after=dict(alive=th.is_alive(), listed=th in threading.enumerate(),
                  active=any(x is th for x in threading._active.values())))
"""

LOOKS = {
    "asyncLook": dict(cls="Thread", main=False, ident=True, native=True, active=True, listed=True, alive=True,
                      started=True, daemon=False),
    "syncLook": dict(name="MainThread", cls="_MainThread", main=True, ident=True, native=True, active=True,
                     listed=True, alive=True, started=True, daemon=False),
}


def test_current_thread_and_enumerate_inside_a_task(framework):
    run = run_body(IDENTITY)
    out = run.out
    assert out["started"] == {"async": True, "sync": True} and out["joined"] is True, run.Report()
    for task, want in LOOKS.items():
        got = out["seen"][task]
        assert {k: got[k] for k in want} == want, (task, run.Report())
    # The task's thread carries the task's tag, as its log lines do.
    assert out["seen"]["asyncLook"]["name"] == f"AppTask_{out['uid']}", run.Report()
    assert out["after"] == dict(alive=False, listed=False, active=False), run.Report()


# Each start that is refused: (what the body does before the start, the start's answer, the
# text of the warning it logs, or None for a refusal without one).
REFUSALS = {
    "started twice": ("t = Task('twice', run=lambda t: go.wait(20) and STOP); assert t.Start() is True",
                      None),
    "ended before": ("t = Task('ended', run=lambda t: STOP); assert t.Start() is True and t.Join(20) is True",
                     None),
    "refused definition": ("t = Task('bad', sync=True, onMessage=lambda t, m: CONTINUE)", None),
    "framework stopped": ("t = Task('late', run=lambda t: STOP); "
                          "assert request(K.eStopQyrFW) is True and request(K.eJoinQyrFW) is True",
                          "The framework is not available: the task late cannot be started."),
}

REFUSED = """
go = threading.Event()
{before}
lines()
again = t.agent._RcStart() if t.agent is not None else None
logged = lines()
go.set()
joined = t.Join(20) if t.agent is not None else None
report(again=again, logged=logged)
"""


@pytest.mark.parametrize("before, text", REFUSALS.values(), ids=list(REFUSALS))
def test_a_refused_start_answers_false(framework, before, text):
    run = run_body(REFUSED.format(before=before))
    out = run.out
    assert out["again"] in (False, None), run.Report()
    if text is not None:
        assert any(text in ln for ln in out["logged"]), run.Report()


WAVE = """
go = threading.Event()
tasks, starts, interrupted = [], [], False
def ring():
    until(lambda: len(starts) >= 50, "50 starts")
    signal.raise_signal(signal.SIGINT)
bell = threading.Thread(target=ring)
bell.start()
try:
    for i in range(200):
        t = Task(f"wave{i}", run=lambda t: go.wait(30) and STOP)
        tasks.append(t)
        starts.append(t.Start())
except KeyboardInterrupt:
    interrupted = True
bell.join(30)
go.set()
for t, s in zip(tasks, starts):
    if s:
        t.Join(30)
request(K.eStopQyrFW)
request(K.eJoinQyrFW)
booked = _CoreCommons._CoreCommons__numKBI
end = time.monotonic() + 30
while others() and time.monotonic() < end:
    time.sleep(0.01)
report(starts=len(starts), seen=interrupted or booked > 0, others=[x.name for x in others()])
"""


def test_ctrl_c_during_a_wave_of_starts_leaves_nothing_behind(framework):
    # What the interrupt does to the start it meets is the start's own matter: here it is
    # seen (raised or booked), and every thread the wave started ends with the run.
    run = launch(WAVE).Wait(240)
    assert run.rc == 0 and not run.hung and not run.leftover, run.Report()
    out = run.out
    assert out["starts"] >= 50 and out["seen"] is True, run.Report()
    assert out["others"] == [], run.Report()
