"""A framework task reaches its runnable's and its profile's members in C++ only while their
classes keep the runtime's own: a Python override of any of them is still called."""

import pytest

from loopkit import RUN, Proxy, Rbl, make_task

from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile


def passing_through(base, name, seen):
    """An override of `base.name` that notes its use and answers what the base does."""
    member = base.__dict__.get(name) or getattr(base, name)
    if isinstance(member, property):
        return property(lambda self: (seen.append(name), member.fget(self))[1])
    return lambda self, *a, **kw: (seen.append(name), member(self, *a, **kw))[1]


RUNNABLE_MEMBERS = [
    # member, what makes the task reach it (construction reaches it by itself where None)
    ("_hpKA", lambda task: task._hpKA),
    ("_xcard", lambda task: task._xcard),
    ("_isInvalid", lambda task: task.sendOperator),
    ("_rblType", lambda task: task.GetLcCompID()),
    ("_PcSelfCheck", lambda task: task._PcSelfCheck()),
    ("_CreateCeaseTLB", lambda task: task._CreateCeaseTLB()),
    ("_PcSetVitalBroker", lambda task: task._PropagateVitalBroker(Proxy())),
    ("_RblSetTask", None),
    ("_dTask", None),
    ("_isSelfManagingExternalQueue", None),
    ("_isSelfManagingInternalQueue", None),
]


@pytest.mark.parametrize("name, reach", RUNNABLE_MEMBERS, ids=[m[0] for m in RUNNABLE_MEMBERS])
def test_a_runnable_override_is_called_by_its_task(name, reach):
    seen = []
    rbl = Rbl(RUN, **{name: passing_through(_AbsRunnable, name, seen)})()
    task = make_task(rbl)
    try:
        if reach is not None:
            seen.clear()
            reach(task)
        assert name in seen
    finally:
        task.CleanUp()


PROFILE_MEMBERS = [
    # member, its answer (None: the base's), what the task shows of it
    ("Freeze", None, lambda task, seen: "Freeze" in seen and task.isValid),
    ("isFrozen", False, lambda task, seen: task.jobEmblem is None),
    ("isValid", False, lambda task, seen: task.jobEmblem is None),
    ("isInternalQueueEnabled", True, lambda task, seen: task.jobEmblem.isInternalQueueEnabled),
]


@pytest.mark.parametrize("name, answer, shows", PROFILE_MEMBERS, ids=[m[0] for m in PROFILE_MEMBERS])
def test_a_profile_override_is_asked_by_the_task(reports, name, answer, shows):
    seen = []
    member = passing_through(_CoreJobProfile, name, seen) if answer is None else property(lambda self: answer)
    profile = type("Profile", (_CoreJobProfile,), {name: member})(Rbl(RUN)())
    task = _CoreJob(fwtPrf_=profile)
    try:
        assert shows(task, seen)
    finally:
        task.CleanUp()
        profile.CleanUp()


STATE_PREDICATES = ["isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed", "isTerminated",
                    "isTerminating", "isPendingStopRequest", "isPendingCancelRequest", "isStopping", "isCanceling",
                    "isAborting"]
# the task's state predicate overridden, the runnable's queries that ask it
TASK_PREDICATE_READERS = [(p, ["_" + p]) for p in STATE_PREDICATES] + [
    ("isTerminated", ["_isOperating"]),
    ("isTerminating", ["_isOperating"]),
]


@pytest.mark.parametrize("name, queries", TASK_PREDICATE_READERS,
                         ids=[f"{n}-{'-'.join(q)}" for n, q in TASK_PREDICATE_READERS])
def test_a_task_predicate_override_is_asked_by_its_runnable(name, queries):
    seen = []
    rbl = Rbl(RUN)()
    task = type("Job", (_CoreJob,), {name: passing_through(_CoreJob, name, seen)})(rbl_=rbl)
    try:
        assert task.isValid and rbl._dTask is task
        for query in queries:
            seen.clear()
            answer = getattr(rbl, query)
            assert seen == [name], query
            # The task is initialized: it operates, and no other predicate holds.
            assert answer is (query == "_isOperating")
    finally:
        task.CleanUp()
