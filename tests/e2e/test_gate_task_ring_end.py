"""The end of an ended task's objects at its clean-up (run at the next task's start), by what
the application keeps of them: the object kept reads the runtime's references back to the
task's agent as before (the agent while anything holds it, none once it is gone), and what
nothing holds goes with the collector off."""

import json

import pytest
from e2erun import run_body

BODY = """
import gc, weakref
gc.disable()
KIND = {kind!r}

if KIND == "callback":
    def make(name):
        return Task(name, run=lambda t: STOP)

    def face(t):
        return t.agent
else:
    class Once(_XTask):
        def __init__(self, name):
            super().__init__(config())

        def RunXTask(self, *args_, **kwargs_):
            return X.STOP

    make = Once

    def face(t):
        return t

def run(t):
    return t.Start() is True and t.Join(30) is True

def parts(t):
    envoy = vars(face(t))["_XTask__a"]
    job = envoy._AppJobEnvoy__ut
    mirror = job._AppJob__utm
    return {{"task": t, "face": face(t), "envoy": envoy, "job": job, "mirror": mirror, "settings": mirror.mrRUzarProfile}}

def reads(kept, f):  # the back references as the kept object reaches them
    envoy = kept.get("envoy") or (vars(kept["face"])["_XTask__a"] if "face" in kept else None)
    job = kept.get("job") or (envoy._AppJobEnvoy__ut if envoy is not None else None)
    out = {{}}
    if envoy is not None:
        out["xtInst"] = envoy._xtInst is f if f is not None else envoy._xtInst is None
        out["byName"] = getattr(envoy, "_AppJobEnvoy__xti") is f if f is not None else envoy._AppJobEnvoy__xti is None
    if job is not None:
        out["xf"] = job._AppJob__xf is f if f is not None else job._AppJob__xf is None
    settings = kept.get("settings") or (kept["mirror"].mrRUzarProfile if "mirror" in kept else None)
    if settings is not None and KIND == "callback":
        out["utm"] = settings._ruzarMirror is kept.get("mirror")
        out["inst"] = settings._rcTaskInst is None
    return out

class Fin(Task if KIND == "callback" else Once):  # a finaliser reads the ring as it goes
    def __del__(self):
        a = face(self)
        envoy = vars(a)["_XTask__a"]
        finals.append([envoy._xtInst is a, envoy._AppJobEnvoy__ut._AppJob__xf is a] +
                      ([getattr(a, "_RCTAgentBase__rcInst") is self] if KIND == "callback" else []))

finals = []

cases = {{}}
for keep in ({keeps!r}):
    t = make("kept-" + "-".join(keep) if keep else "none")
    assert run(t)
    p = parts(t)
    held = {{k: weakref.ref(v) for k, v in p.items() if k not in ("envoy", "settings")}}
    kept = {{k: p[k] for k in keep}}
    del p, t
    assert run(make("next"))  # its start cleans the first one up
    f = held["face"]()
    cases["+".join(keep) or "none"] = [reads(kept, f), {{k: r() is None for k, r in held.items()}}]
    del kept, f
t = Fin("final", run=lambda t: STOP) if KIND == "callback" else Fin("final")
assert run(t)
del t
assert run(make("next"))
report(cases=cases, finals=finals)
gc.enable()
assert gate("eStopQyrFW") is not None
assert gate("eJoinQyrFW") is not None
"""

# What is kept -> (the back references read from it, which of the task's objects are gone).
# A kept agent is answered by both references; a kept envoy or runtime task reads none once
# the agent is gone, as a loosened reference does.
CASES = [
    ((), {}, {"task": True, "face": True, "job": True}),
    (("face",), {"xtInst": True, "byName": True, "xf": True}, {"face": False, "job": False}),
    (("envoy",), {"xtInst": True, "byName": True, "xf": True}, {"face": True, "job": False}),
    (("job",), {"xf": True}, {"face": True, "job": False}),
    (("task",), {}, {"task": False, "face": False, "job": False}),
    (("settings",), {"utm": True, "inst": True}, {"face": True, "job": True, "mirror": True}),
    (("mirror",), {"utm": True, "inst": True}, {"face": True, "job": True, "mirror": False}),
]


@pytest.mark.parametrize("kind", ["callback", "facade"])
def test_what_the_application_keeps_of_an_ended_task(framework, kind):
    keeps = tuple(k for k, _, _ in CASES)
    run = run_body(BODY.format(kind=kind, keeps=keeps), timeoutS_=120)
    out = json.loads(next(line for line in run.lines if line.startswith("OUT "))[4:])
    got = out["cases"]
    assert out["finals"] == [[True] * (3 if kind == "callback" else 2)], out["finals"]
    for keep, reads, gone in CASES:
        name = "+".join(keep) or "none"
        got_reads, got_gone = got[name]
        if kind == "facade":  # its configuration carries no callback-task object nor mirror
            reads = {k: v for k, v in reads.items() if k not in ("utm", "inst")}
        assert got_reads == reads, (kind, name, got_reads)
        for k, v in gone.items():
            if kind == "facade" and k == "task" and keep == ("face",):
                continue  # the facade is the task object
            assert got_gone[k] is v, (kind, name, k, got_gone)


ENDS = """
import gc, weakref
gc.disable()

def parts(t):
    envoy = vars(t.agent)["_XTask__a"]
    job = envoy._AppJobEnvoy__ut
    return {{"task": t, "face": t.agent, "job": job, "mirror": job._AppJob__utm}}

left = {{}}
for how in {hows!r}:
    if how == "stopped":  # stopped between its cycles
        t = Task(how, run=lambda t: CONTINUE, periodMS=50)
        assert t.Start() is True
        until(lambda: t.isRunning, "its start")
        assert t.Stop() is True and t.Join(30) is True
    else:
        t = Task(how, run=lambda t: STOP)
        assert t.Start() is True and t.Join(30) is True
    held = {{k: weakref.ref(v) for k, v in parts(t).items()}}
    del t
    t = Task("next", run=lambda t: STOP)
    assert t.Start() is True and t.Join(30) is True  # its start cleans the first one up
    left[how] = sorted(k for k, r in held.items() if r() is not None)
    del t, held
report(left=left)
gc.enable()
assert gate("eStopQyrFW") is not None
assert gate("eJoinQyrFW") is not None
"""


def test_an_ended_tasks_objects_go_at_the_next_start_however_it_ended(framework):
    # Nothing of the application holds them: a task stopped between its cycles goes as one
    # whose run ended it, with the collector off.
    hows = ("stopped", "ended")
    run = run_body(ENDS.format(hows=hows), timeoutS_=120)
    out = json.loads(next(line for line in run.lines if line.startswith("OUT "))[4:])
    assert out["left"] == {how: [] for how in hows}, out
