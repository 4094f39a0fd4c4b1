"""An ended task's objects after its clean-up (run at the next task's start): what the
application reads of it answers as before, the runtime's references back to the task's objects
still answer them, and with the collector off the objects go with the application's last
reference. A task the application keeps no reference to runs with its objects to its end."""

import pytest
from e2erun import run_body

KINDS = ["callback", "facade"]

BODY = """
import gc, weakref
gc.disable()
KIND = {kind!r}
seen = []

def body(task, fail):
    seen.append(task)
    if fail:
        (task.agent._RcSetError if KIND == "callback" else task.SetError)("it broke")

if KIND == "callback":
    def make(name, fail=False):
        return Task(name, run=lambda t: body(t, fail) or STOP)

    def read(t):
        a = t.agent
        return [a._RcTaskUID(), a._RcTaskName(), a._RcTaskAliasName(), str(a._RcTaskCompUID()), a._RcIsStarted(),
                a._RcIsDone(), a._RcIsFailed(), a._RcIsErrorFree(), a._RcIsFatalErrorFree(), a._RcCurrentError() is None, a._RcIsRunning(),
                a._RcIsAttachedToFW(), a._RcIsSyncTask(), a._RcRunPhaseFrequencyMS(), t.agent._RcTaskProfile().isSyncTask]

    def face(t):
        return t.agent

    def start(t):
        return t.Start() is True and t.Join(30) is True
else:
    class Once(_XTask):
        def __init__(self, name, fail=False):
            super().__init__(config())
            self.fail = fail

        def RunXTask(self, *args_, **kwargs_):
            body(self, self.fail)
            return X.STOP

    make = Once

    def read(t):
        return [t.taskUID, t.taskName, t.aliasName, str(t.taskCompoundUID), t.isStarted, t.isDone, t.isFailed,
                t.isErrorFree, t.isFatalErrorFree, t.currentError is None, t.isRunning, t.isAttachedToFW, t.isSyncTask]

    def face(t):
        return t

    def start(t):
        return t.Start() is True and t.Join(30) is True

def objects(t):
    envoy = vars(face(t))["_XTask__a"]
    job = envoy._AppJobEnvoy__ut
    mirror = job._AppJob__utm
    settings = mirror.mrRUzarProfile
    return envoy, job, mirror, settings

def back_refs(t):
    envoy, job, mirror, settings = objects(t)
    refs = [envoy._xtInst is face(t), job._AppJob__xf is face(t)]
    if KIND == "callback":  # the configuration the agent made
        refs += [settings._ruzarMirror is mirror, settings._rcTaskInst is t]
    return refs

def by_name(t):  # the two slots loosened at the clean-up, read by their names
    envoy = objects(t)[0]
    got = [getattr(envoy, "_AppJobEnvoy__xti") is face(t)]
    if KIND == "callback":
        got.append(getattr(face(t), "_RCTAgentBase__rcInst") is t)
    return got

def slot_owner(obj, name):
    return next(c for c in type(obj).__mro__ if name in vars(c))

def written(obj, name):  # a value set from Python reads back (also through the runtime's reader)
    mark = [name]
    setattr(obj, name, mark)
    return getattr(obj, name) is mark and (name != "_AppJobEnvoy__xti" or obj._xtInst is mark)

def deletes(cls, name):  # on a bare object of the slot's class: an unset slot and del raise
    bare, out = cls.__new__(cls), []
    for step in (lambda: getattr(bare, name), lambda: delattr(bare, name), lambda: setattr(bare, name, 5),
                 lambda: getattr(bare, name), lambda: delattr(bare, name), lambda: getattr(bare, name),
                 lambda: delattr(bare, name)):
        try:
            out.append(step())
        except AttributeError as e:
            out.append(("AttributeError", name in str(e)))
    return out

cases = []
names_cases = []
for fail in (False, True):
    t = make("first" if not fail else "failing", fail)
    assert start(t)
    before, refs_before = read(t), back_refs(t)
    envoy, job, mirror, settings = objects(t)
    held = [weakref.ref(o) for o in (t, face(t), job, mirror, settings)]
    del envoy, job, mirror, settings
    assert start(make("next"))  # its start cleans the first one up
    after, refs_after = read(t), back_refs(t)
    names = by_name(t)
    slots = [(objects(t)[0], "_AppJobEnvoy__xti")] + ([(face(t), "_RCTAgentBase__rcInst")] if KIND == "callback" else [])
    names_cases.append([fail, names, [written(o, n) for o, n in slots],
                        [deletes(slot_owner(o, n), n) for o, n in slots]])
    del slots
    assert seen[-2] is t
    del t
    seen.clear()
    cases.append([fail, before == after, after, refs_before, refs_after, [r() is None for r in held]])

# No reference kept by the application: the runtime keeps the task's objects while it runs.
x = make("loose")
held = [weakref.ref(x), weakref.ref(face(x))]
assert x.Start() is True
del x
until(lambda: seen, "the loose task ran")
ran_with = type(seen[0]).__name__
seen.clear()
assert start(make("after"))
loose_gone = [r() is None for r in held]
report(cases=cases, names_cases=names_cases, ran_with=ran_with, loose_gone=loose_gone, collections=gc.get_count())
gc.enable()
assert gate("eStopQyrFW") is not None
assert gate("eJoinQyrFW") is not None
"""


@pytest.mark.parametrize("kind", KINDS)
def test_an_ended_tasks_objects_after_its_clean_up(framework, kind):
    """For a task without and with an error: its answers after the clean-up equal those
    after the join (id, name, state, errors, profile); the back references answer the same
    objects; dropping the last reference frees the task object, its agent, the runtime
    task, the mirror and the configuration with the collector off. The two slots loosened
    (the envoy's task object, a callback agent's task) read by name answer the objects; set
    from Python they read back; an unset slot and `del` raise AttributeError. A task started without
    a kept reference runs with its own object and goes after its end likewise."""
    run = run_body(BODY.format(kind=kind), timeoutS_=120)
    out = next(line for line in run.lines if line.startswith("OUT "))
    import json

    got = json.loads(out[4:])
    for fail, same, after, refs_before, refs_after, gone in got["cases"]:
        assert same, (fail, after)
        assert after[5] is True and after[10] is False, after  # done, not running
        assert refs_before == refs_after == [True] * (4 if kind == "callback" else 2), (refs_before, refs_after)
        assert gone == [True] * 5, (fail, gone)
    slots = 2 if kind == "callback" else 1
    raised = ["AttributeError", True]
    for fail, names, written, deletes in got["names_cases"]:
        assert names == [True] * slots, (fail, names)
        assert written == [True] * slots, (fail, written)
        assert deletes == [[raised, raised, None, 5, None, raised, raised]] * slots, (fail, deletes)
    expected = "Task" if kind == "callback" else "Once"
    assert got["ran_with"] == expected
    assert got["loose_gone"] == [True, True]
