"""The states a task passes through on its way through the API gate, seen in their order: by
a state hook replaced on the runtime's task class (still called), by the connection's
snapshot update replaced on its class, and by the starter reading the task after its start."""

import pytest
from e2erun import run_body

BODY = """
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink

requested, snapshots, workers, runs = [], [], [], []
own_set, own_update = _CoreWorker._SetGetJobCondition, _AppJobLink._UpdateUTD

def set_state(self, newSt_):
    workers.append(self)
    requested.append([threading.current_thread() is threading.main_thread(), newSt_.name])
    return own_set(self, newSt_)

def update(self, atask_):
    done = own_update(self, atask_)
    snapshots.append([atask_.dJobConditionID.name, self._utXStateToString])
    return done

_CoreWorker._SetGetJobCondition, _AppJobLink._UpdateUTD = set_state, update
after = []
try:
    for _ in range(2):
        requested.clear(); snapshots.clear()
        t = Task("once", run=lambda t: runs.append(1) or STOP)
        assert t.Start() is True
        # The starter reads the task after its start returned.
        after.append(workers[-1].dJobConditionID.name)
        assert t.Join(30.0) is True
finally:
    _CoreWorker._SetGetJobCondition, _AppJobLink._UpdateUTD = own_set, own_update
report(requested=requested, snapshots=snapshots, after=after, runs=len(runs))
"""


def test_a_gate_task_s_states_are_seen_in_order_by_hooks_snapshot_and_starter(framework):
    run = run_body(BODY)
    out = run.out
    assert out["runs"] == 2, run.Report()
    # The pending run on the starter's thread, the rest on the task's own.
    assert out["requested"] == [[True, "ePendingRun"], [False, "eRunning"], [False, "eProcessingStopped"],
                                [False, "eDone"]], run.Report()
    # The connection's first update at its connect, then one a change, each snapshot of its own.
    assert out["snapshots"] == [["eInitialized", "not yet running"], ["ePendingRun", "not yet running"],
                                ["eRunning", "running"], ["eProcessingStopped", "stopping"], ["eDone", "done"]], \
        run.Report()
    # The starter finds the task started at least.
    assert all(s in ("eRunning", "eProcessingStopped", "eDone") for s in out["after"]), run.Report()


FAILURE_QUERY = """
from _raz.fwssys.fwcore.lc.vitality import _Vitality
from _raz.fwssys.fwcore.lc.vitalsentry import _VitalSentry

noted = []
def noting(cls):
    own, inherited = cls.__dict__.get("HasLcCompFRC"), cls.HasLcCompFRC
    def replaced(self, lcCID_, atask_=None):
        noted.append(type(atask_).__name__)
        return inherited(self, lcCID_, atask_=atask_)
    cls.HasLcCompFRC = replaced
    return own
owns = {cls: noting(cls) for cls in (_Vitality, _VitalSentry)}
try:
    t = Task("healthy", run=lambda t: STOP)
    assert t.Start() is True and t.Join(30.0) is True
    during = list(noted)
finally:
    for cls, own in owns.items():
        if own is None:
            del cls.HasLcCompFRC
        else:
            cls.HasLcCompFRC = own
noted.clear()
t = Task("after", run=lambda t: STOP)
assert t.Start() is True and t.Join(30.0) is True
report(during=during, after=noted)
"""


def test_a_failure_state_query_replaced_on_the_vitality_s_class_is_still_asked_at_a_task_s_end(framework):
    """A healthy task's end skips the failure-state query only where it runs in C++ alone: a
    replacement on the class is asked (with the task), and no more once it is taken back."""
    run = run_body(FAILURE_QUERY)
    assert "_CoreWorker" in run.out["during"] and run.out["after"] == [], run.Report()


MIRROR = """
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwmt.ruzar.appjobterms import _RUzarMirror

seen, runs, asked = [], [], []
own, inherited = _RUzarMirror._MrUpdateJobCondition, _CoreWorker.isEnclosingPyThread

def noting(self, xtState_, bDetach_=False):
    seen.append([xtState_.name, bool(bDetach_)])
    return own(self, xtState_, bDetach_)

_RUzarMirror._MrUpdateJobCondition = noting
if OVERRIDE:
    _CoreWorker.isEnclosingPyThread = property(lambda self: asked.append(1) or inherited.__get__(self))
rounds = []
try:
    for _ in range(2):
        seen.clear()
        t = Task("mirrored", run=lambda t: runs.append(1) or STOP)
        assert t.Start() is True and t.Join(30.0) is True
        rounds.append(list(seen))
finally:
    _RUzarMirror._MrUpdateJobCondition = own
    if OVERRIDE:
        del _CoreWorker.isEnclosingPyThread
report(rounds=rounds, runs=len(runs), asked=len(asked))
"""


@pytest.mark.parametrize("override", [False, True], ids=["own classes", "enclosing query replaced"])
def test_a_gate_task_s_states_reach_its_mirror_in_order(framework, override):
    """Each change reaches the connection's snapshot and from it the mirror, in order, the end
    detaching it: with the runtime's own hook and connection, and with the task class's
    enclosing query replaced (still asked)."""
    run = run_body(f"OVERRIDE = {override}\n" + MIRROR)
    assert run.out["runs"] == 2, run.Report()
    each = [["eUTInitialized", False], ["eUTPendingRun", False], ["eUTRunning", False], ["eUTStopping", False],
            ["eUTDone", True]]
    assert run.out["rounds"] == [each, each], run.Report()
    assert (run.out["asked"] > 0) == override, run.Report()


RECORD = """
from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcDynamicTLB
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster

notes, box = [], []
def noting_update(own):
    def replaced(self, euRNumber_=None, xphaseID_=None, tskState_=None, bCleanedUp_=None):
        if tskState_ is not None:
            notes.append(tskState_.name)
        return own(self, euRNumber_=euRNumber_, xphaseID_=xphaseID_, tskState_=tskState_, bCleanedUp_=bCleanedUp_)
    return replaced
def noting_dummy(own):
    return property(lambda self: notes.append("asked") or own.__get__(self))
replacements = {"_UpdateDynTLB": noting_update, "_isDummyTLB": noting_dummy}

def one():
    def look(t):
        thrd = _JobRoster()._GetCurTask()
        box[:] = [thrd.lcDynamicTLB]
        return STOP
    t = Task("recorded", run=look)
    assert t.Start() is True and t.Join(30.0) is True
    return getattr(box[0].jobCondition, "name", None)

rounds = [[one(), list(notes)]]  # the class's answers kept before the replacement
own = _LcDynamicTLB.__dict__[NAME]
setattr(_LcDynamicTLB, NAME, replacements[NAME](own))
try:
    rounds.append([one(), list(notes)])
finally:
    setattr(_LcDynamicTLB, NAME, own)
notes.clear()
rounds.append([one(), list(notes)])
report(rounds=rounds)
"""


@pytest.mark.parametrize("name, during", [
    ("_UpdateDynTLB", ["eRunning", "eProcessingStopped", "eDone"]),
    ("_isDummyTLB", ["asked"]),
], ids=["record's update replaced", "record's dummy query replaced"])
def test_a_replacement_on_the_task_record_s_class_is_called_at_each_state_change(framework, name, during):
    """The record's state put in C++ at a change while its class keeps the runtime's members:
    a replacement made after a task ran (the class's answers kept) is called for the next
    task's changes, the record still ends done; once taken back it is no more called."""
    run = run_body(f"NAME = {name!r}\n" + RECORD)
    before, replaced, after = run.out["rounds"]
    assert before == ["eDone", []] and after == ["eDone", []], run.Report()
    assert replaced[0] == "eDone", run.Report()
    if name == "_isDummyTLB":
        assert set(replaced[1]) == set(during), run.Report()
    else:
        assert replaced[1] == during, run.Report()


WATCHER = """
import time
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster

box, reads = [], {"state": [], "snapshot": [], "record": []}
ready, running, stopping = threading.Event(), threading.Event(), threading.Event()
def seen(kind, value):
    if value is not None and (not reads[kind] or reads[kind][-1] != value):
        reads[kind].append(value)

def watch():
    deadline = time.monotonic() + 30.0
    ready.set()
    while time.monotonic() < deadline:
        thrd = box[0] if box else None
        if thrd is None:
            continue
        st = thrd.dJobConditionID
        conn, rec = thrd._utConn, thrd.lcDynamicTLB
        seen("state", getattr(st, "name", None))
        if conn is not None:
            seen("snapshot", conn._utXStateToString)
        if rec is not None:
            seen("record", getattr(rec.jobCondition, "name", None))
        last = [v[-1] if v else None for v in reads.values()]
        if last == ["eRunning", "running", "eRunning"]:
            running.set()
        if last == ["eProcessingStopped", "stopping", "eProcessingStopped"]:
            stopping.set()
        if last[0] == "eDone":
            break

# The task waits (bounded) in each phase until the watcher has read it there.
def setup(t):
    box.append(_JobRoster()._GetCurTask())
    running.wait(10.0)
    return CONTINUE

def teardown(t):
    stopping.wait(10.0)
    return CONTINUE

watcher = threading.Thread(target=watch, daemon=True)
watcher.start()
assert ready.wait(10.0)
t = Task("watched", setup=setup, run=lambda t: STOP, teardown=teardown)
assert t.Start() is True and t.Join(30.0) is True
watcher.join(35.0)
report(reads=reads, alive=watcher.is_alive(), rec=box[0].lcDynamicTLB.jobCondition.name,
       phases=[running.is_set(), stopping.is_set()])
"""


def test_another_thread_reads_the_state_snapshot_and_record_of_a_change_in_order(framework):
    """A thread reading the task's state, its connection's snapshot and its record while the
    task changes state finds all three at the running and the stopping state (the task waits
    for it there) and sees each of them move forward only, the state up to done."""
    run = run_body(WATCHER)
    out = run.out
    assert out["alive"] is False and out["rec"] == "eDone", run.Report()
    assert out["phases"] == [True, True], run.Report()
    order = {"state": ["eInitialized", "ePendingRun", "eRunning", "eProcessingStopped", "eDone"],
             "snapshot": ["not yet running", "running", "stopping", "done"],
             "record": ["eRunning", "eProcessingStopped", "eDone"]}
    for kind, values in out["reads"].items():
        assert all(v in order[kind] for v in values), (kind, run.Report())
        at = [order[kind].index(v) for v in values]
        assert at == sorted(at), (kind, run.Report())
    assert out["reads"]["state"][-1] == "eDone", run.Report()
