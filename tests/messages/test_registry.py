"""The dispatch registry: registrations and their identity, erasing, lookups of targets,
dropping the targets of stopped agents, clean-up, and concurrent use."""

import threading

import pytest

from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchRegistry as R
from _raz.fwssys.fwmsg.disp.relaysieve import _DispatchFilter
from _raz.fwssys.fwmsg.msg.corelettertop import _CoreLetterHeader
from msgkit import APP, CH, CL, FW, LB, MIN, MT, PR, Agent
from threadkit import Worker

A, L = MIN, MIN + 1  # a user-defined cluster and label


def callback(xmsg_):
    return None


def filt(c=CL.eCDontCare, lb=LB.eLDontCare, s=PR.ePDontCare, r=APP):
    return _DispatchFilter(MT.eTIntraProcess, CH.eChInterTask, c, lb, s, r)


def default(task=APP):
    return _DispatchFilter._CreateDefaultDispatchFilter(receiverID_=task)


def header(r=APP, s=FW, c=CL.eCDontCare, lb=L):
    return _CoreLetterHeader(MT.eTIntraProcess, CH.eChInterTask, c, lb, s, r, bSkipCheck_=True)


@pytest.fixture
def reg():
    r = R(bTaskRegistry_=True)
    yield r
    r.CleanUp()


def test_a_new_registry(reports):
    task, cb = R(bTaskRegistry_=True), R()
    assert (task._isTaskRegistry, task._isCallbackRegistry, cb._isTaskRegistry, cb._isCallbackRegistry) == (
        True, False, False, True)
    assert task._regSize == 0 and task._GetAllDispatchTargets(header()) is None and task._ToString() == ""
    assert not task._EraseDispatchFilter(default(), Agent()) and task._DispatchRegistry__t is None
    task._DropInvalidTargets()
    assert task._regSize == 0 and isinstance(task._DispatchRegistry__ma, _Mutex) and task._DispatchRegistry__bT
    assert reports.all() == []
    for r in (task, cb):
        r.CleanUp()


@pytest.mark.parametrize("args,code", [
    (lambda a: (object(), a), "VFE_00524"),
    (lambda a: (default(), object()), "VFE_00525"),
    (lambda a: (default(), a, 5), "VFE_00526"),
    (lambda a: (default(), a, _stale()), "VFE_00526"),
])
def test_refused_registrations(reg, reports, args, code):
    a = Agent(APP, fw=False)
    assert not reg._InsertDispatchFilter(*args(a)) and reg._regSize == 0
    assert not reg._EraseDispatchFilter(*args(a)) and reports.codes() == [code, code]


def _stale():
    w = _CoreInvocable.CreateInstance(callback)
    w.CleanUp()
    return w


class Stopping(Agent):
    """An agent that stops between the card's check and its target's."""

    reads = 0

    @property
    def _isOperating(self):
        self.reads += 1
        return self.reads == 1


def test_a_card_whose_target_is_refused_is_refused_too(reg, reports):
    f = default()
    assert not reg._InsertDispatchFilter(f, Stopping(APP, fw=False)) and reg._regSize == 0
    assert reports.codes() == ["VFE_00528"] and not f.isValid  # the card had taken it


def test_duplicates_count_as_registered(reg, cluster_map):
    a = Agent(APP, fw=False)
    first, second = filt(c=A, lb=L), filt(c=A, lb=L)
    assert reg._InsertDispatchFilter(first, a) and reg._InsertDispatchFilter(second, a)
    assert reg._regSize == 1 and first.isValid and not second.isValid  # the duplicate's filter ends at once
    assert cluster_map.IsClusterMember(A, L)  # the stored filter's cluster and label
    assert reg._DispatchRegistry__t[0].dispatchFilter is first


def test_erase_by_an_equal_filter(reg):
    a, stored, given = Agent(APP, fw=False), default(), default()
    assert reg._InsertDispatchFilter(stored, a)
    assert reg._EraseDispatchFilter(given, a) and reg._regSize == 0 and reg._DispatchRegistry__t is None
    assert not stored.isValid and not given.isValid
    again = default()
    assert not reg._EraseDispatchFilter(again, a) and again.isValid  # left to the caller


def test_registrations_whose_hashes_add_up_alike_stay_apart(reg):
    a = Agent(APP, fw=False)
    one, swapped = filt(s=FW, r=APP), filt(s=APP, r=FW)
    assert hash(one) == hash(swapped) and one != swapped
    assert reg._InsertDispatchFilter(one, a) and reg._InsertDispatchFilter(swapped, a)
    assert reg._regSize == 2 and one.isValid and swapped.isValid
    assert reg._GetAllDispatchTargets(header(r=APP, s=FW)) is not None  # matched through `one`
    assert reg._EraseDispatchFilter(filt(s=APP, r=FW), a) and swapped.isValid is False and one.isValid
    assert reg._regSize == 1 and reg._DispatchRegistry__t[0].dispatchFilter is one


def test_callbacks(reg):
    a = Agent(APP, fw=False)
    w = _CoreInvocable.CreateInstance(callback)
    assert reg._InsertDispatchFilter(default(), a, callback_=w) and reg._InsertDispatchFilter(default(), a, w)
    assert reg._regSize == 1
    assert reg._EraseDispatchFilter(default(), a, callback_=w) and reg._regSize == 0 and w.isValid
    # A plain callable is wrapped anew for each card: two registrations, and no erase finds one.
    assert reg._InsertDispatchFilter(default(), a, callback) and reg._InsertDispatchFilter(default(), a, callback)
    assert reg._regSize == 2 and not reg._EraseDispatchFilter(default(), a, callback) and reg._regSize == 2


def test_targets_of_a_message(reg):
    x, y = Agent(APP, fw=False, name="x"), Agent(APP + 1, fw=False, name="y")
    w1, w2 = (_CoreInvocable.CreateInstance(callback) for _ in range(2))
    assert reg._InsertDispatchFilter(filt(), y)
    assert reg._InsertDispatchFilter(filt(), x) and reg._InsertDispatchFilter(filt(r=PR.ePDontCare), x)
    only_plain = reg._GetAllDispatchTargets(header())
    assert [t._dispatchAgent for t in only_plain] == [y, x]  # each agent once, in registration order
    assert reg._InsertDispatchFilter(filt(), y, callback_=w1) and reg._InsertDispatchFilter(filt(), y, callback_=w2)
    mixed = reg._GetAllDispatchTargets(header())
    assert [(t._dispatchAgent, t._dispatchCallback) for t in mixed] == [(x, None), (y, w1), (y, w2)]
    assert all(t is c.dispatchTarget for t, c in zip(mixed[1:], reg._DispatchRegistry__t[3:]))
    assert reg._GetAllDispatchTargets(object()) is None


def test_only_callback_targets(reg):
    a, w = Agent(APP, fw=False), _CoreInvocable.CreateInstance(callback)
    assert reg._InsertDispatchFilter(filt(), a, callback_=w)
    assert [t._dispatchCallback for t in reg._GetAllDispatchTargets(header())] == [w]


def test_targets_of_stopped_agents_are_passed_over_and_dropped(reg, reports):
    stopping, staying = Agent(APP, fw=False), Agent(APP + 1, fw=False)
    f = filt()
    assert reg._InsertDispatchFilter(f, stopping) and reg._InsertDispatchFilter(filt(), staying)
    stopping.operating = False
    assert [t._dispatchAgent for t in reg._GetAllDispatchTargets(header())] == [staying]
    assert not reg._EraseDispatchFilter(filt(), stopping) and reports.codes() == ["VFE_00525"]
    assert reg._regSize == 2
    reg._DropInvalidTargets()
    assert reg._regSize == 1 and not f.isValid
    staying.operating = False
    reg._DropInvalidTargets()
    assert reg._regSize == 0 and reg._DispatchRegistry__t is None


def test_clean_up():
    r = R()
    a, f = Agent(APP, fw=False), filt()
    assert r._InsertDispatchFilter(f, a)
    mutex = r._DispatchRegistry__ma
    r.CleanUp()
    assert not f.isValid and not mutex._isValid
    assert (r._isTaskRegistry, r._isCallbackRegistry, r._regSize, r._ToString()) == (False, False, 0, None)
    assert (r._DispatchRegistry__ma, r._DispatchRegistry__bT, r._DispatchRegistry__t) == (None, None, None)
    g = filt()
    assert not r._InsertDispatchFilter(g, a) and g.isValid and not r._EraseDispatchFilter(g, a)
    assert r._GetAllDispatchTargets(header()) is None and r._DispatchRegistry__isInvalid
    r._DropInvalidTargets()
    r.CleanUp()


# ---- concurrent use -----------------------------------------------------------------------

def test_inserts_and_erases_while_another_thread_matches(reg, fast_switching):
    rounds = 200
    agents = [Agent(APP + k, fw=False) for k in range(2)]
    done = threading.Event()

    def churn(agent):
        for _ in range(rounds):
            assert reg._InsertDispatchFilter(default(agent.taskID), agent)
            assert reg._EraseDispatchFilter(default(agent.taskID), agent)
        return reg._InsertDispatchFilter(default(agent.taskID), agent)

    def match():
        seen = 0
        while not done.is_set():
            for agent in agents:
                found = reg._GetAllDispatchTargets(header(r=agent.taskID))
                # A target that an erase cleaned up after the lookup holds no agent any more.
                assert found is None or [t._dispatchAgent for t in found] in ([agent], [None])
                seen += found is not None
        return seen

    matcher = Worker(match)
    churners = [Worker(churn, a) for a in agents]
    try:
        results = [w.join() for w in churners]
    finally:
        done.set()
    matcher.join()
    assert results == [True, True] and reg._regSize == 2


@pytest.mark.parametrize("attempt", range(10))
def test_a_registration_racing_a_direct_update_of_one_cluster(reg, cluster_map, fast_switching, attempt):
    n = 40
    agent = Agent(APP, fw=False)
    go = threading.Barrier(2, timeout=10)

    def register():
        go.wait()
        return all(reg._InsertDispatchFilter(filt(c=A, lb=A + 2 * i), agent) for i in range(n))

    def update():
        go.wait()
        return all(cluster_map.UpdateCluster(A, A + 2 * i + 1) is not None for i in range(n))

    workers = [Worker(register), Worker(update)]
    assert [w.join() for w in workers] == [True, True]
    assert sorted(cluster_map.GetCluster(A).labels) == list(range(A, A + 2 * n)) and reg._regSize == n


def test_a_wait_for_the_registry_lets_other_threads_run(reg, parked):
    mutex = reg._DispatchRegistry__ma
    assert mutex.Take()
    try:
        waiter = Worker(lambda: reg._regSize)
        parked(mutex)  # polled by this thread while the other one waits
    finally:
        mutex.Give()
    assert waiter.join() == 0
