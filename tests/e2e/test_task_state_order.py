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
