"""The main service's foreign fatal errors: the stored list, its refresh, the processing of
its entries and their escalation to lifecycle failures, also when a failure notified while
escalating comes back, and with a shutdown action on another thread meanwhile."""


import pytest
from fwskit import ID, C, F, R, WAIT, X, Gate, Log, Loop, Mon, Proxy, Task, run_state
from threadkit import Worker

from _raz.fwssys.assys.corecommons import _CoreCommons


class Relaying(Proxy):
    """A proxy that runs `during(failure)` inside each failure notification."""

    during = None

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_=None):
        super()._PxyNotifyLcFailure(failedCompID_, frcError_, atask_)
        if self.during:
            self.during((failedCompID_, frcError_, atask_))


@pytest.fixture
def main(table):
    """The main service, driven by the main runnable, with a proxy that relays failures."""
    table(ID.eCoreLoop)
    mon = Mon(byMR=True)
    loop = Loop(mon)
    px = Relaying()
    loop._PcSetVitalBroker(px)
    yield loop, px
    loop.CleanUp()
    mon.close()


@pytest.fixture
def shutdown_runs():
    """`shutdown_runs(flag)`: whether the coordinated shutdown runs, as the run-state record
    answers it."""
    saved = []

    def set_(running):
        saved.append(run_state(running))
    yield set_
    if saved:
        _CoreCommons._HMDivCG(saved[0])


def logs(journal, *rows):
    """Logs named A, B, ... made from `(pending, frcLinked, task)` tuples."""
    return [Log(chr(ord("A") + i), journal, pending=p, frcLinked=f, task=t) for i, (p, f, t) in enumerate(rows)]


def forced(journal):
    return [n for op, n in journal if op == "forced"]


def failures(px):
    return [(c, e.name, t) for c, e, t in px.failures]


# ---- refresh --------------------------------------------------------------------------------

def test_refresh_keeps_pending_entries_in_the_same_list(main):
    loop, _ = main
    journal = []
    a, b, c, d = logs(journal, (True, False, None), (False, False, None), (True, False, None), (False, True, None))
    stored = loop._GetStoredFFEsList()
    stored.extend([a, b, c, d])
    loop._UpdateSFFEsPS()
    assert loop._GetStoredFFEsList() is stored and stored == [a, c]
    assert forced(journal) == ["B"]  # D is linked to a failure-cause record: left to it
    loop._UpdateSFFEsPS()
    assert stored == [a, c] and forced(journal) == ["B"]


# ---- processing --------------------------------------------------------------------------------

@pytest.mark.parametrize("running", [False, True])
def test_processing_escalates_only_while_the_shutdown_runs(main, shutdown_runs, running):
    loop, px = main
    shutdown_runs(running)
    journal = []
    t1, t2 = Task(C.eXTask), Task(C.eFwSrv)
    stored = loop._GetStoredFFEsList()
    stored.extend(logs(journal, (True, False, t1), (True, True, t2), (True, False, Task(valid=False))))
    assert loop._CoreLoop__ProcFFErrors() is X.eContinueOrOK and stored == []
    assert forced(journal)[:1] == ["B"]  # the entry linked to a failure-cause record
    if running:
        assert failures(px) == [(C.eXTask, "A'", t1), (C.eFwSrv, "B'", t2), (C.eMiscComp, "C'", None)]
        assert forced(journal)[1:] == ["A'", "B'", "C'"]
    else:
        assert px.failures == [] and forced(journal) == ["B"]  # the clones are dropped


@pytest.mark.parametrize("mode,before,given,stored,notified", [
    ("callback", [], ["x", "y", "z"], ["x", "y", "z"], []),
    ("callback", [], None, [], []),
    ("callback", ["old"], ["x"], ["old"], ["FE_00029"]),
    ("callback", None, ["x"], None, ["FE_00028"]),
    ("shutdown", None, None, None, ["FE_00028"]),
])
def test_storing_and_misuse(main, mode, before, given, stored, notified):
    loop, px = main
    journal = []
    lst = loop._GetStoredFFEsList()
    names = {n: Log(n, journal) for n in ("old", "x", "y", "z")}
    if before is None:
        loop.CleanUp()  # no stored list any more: the proxy set again after the clean-up
        loop._PcSetVitalBroker(px)
    else:
        lst.extend(names[n] for n in before)
    args = dict(lstFFErrors_=None if given is None else [names[n] for n in given])
    args.update(bOnErrHdlrCallback_=True) if mode == "callback" else args.update(bIgnoreFeasibility_=True)
    loop._CoreLoop__ProcFFErrors(**args)
    current = loop._GetStoredFFEsList()
    assert (None if current is None else [e.name for e in current]) == stored
    assert [e.errorCode.name for _, e, _ in px.failures] == notified
    assert all(c is C.eCoreHead for c, _, _ in px.failures)


def test_a_recorded_failure_leaves_the_list_to_the_shutdown_action(main, shutdown_runs):
    loop, px = main
    shutdown_runs(True)
    px.failure = True
    journal = []
    stored = loop._GetStoredFFEsList()
    stored.extend(logs(journal, (True, False, Task())))
    assert loop._CoreLoop__ProcFFErrors() is X.eContinueOrOK and len(stored) == 1  # feasibility: stop
    assert loop._CoreLoop__ProcFFErrors(bIgnoreFeasibility_=True) is X.eContinueOrOK
    assert stored == [] and [n for _, n, _ in failures(px)] == ["A'"]


def test_a_cleaned_up_main_service_is_not_processed(main):
    loop, px = main
    loop.CleanUp()
    assert loop._CoreLoop__ProcFFErrors() is X.eAbortOrFailed and px.failures == []


# ---- re-entry and other threads ---------------------------------------------------------------

def test_failure_notified_while_escalating_comes_back(main, shutdown_runs):
    loop, px = main
    shutdown_runs(True)
    journal = []
    answers = []
    # The lifecycle hands each failure back as a failure request on the same thread.
    px.during = lambda f: answers.append(loop._OnProcShutdownAction(R.eRLcFailure))
    stored = loop._GetStoredFFEsList()
    stored.extend(logs(journal, (True, False, Task()), (True, False, Task())))
    assert loop._CoreLoop__ProcFFErrors() is X.eContinueOrOK
    # Each entry once: the nested processing found the list taken already.
    assert [n for _, n, _ in failures(px)] == ["A'", "B'"] and stored == [] and answers == [True, True]


def test_shutdown_action_on_another_thread_during_the_cycle(main, shutdown_runs):
    loop, px = main
    shutdown_runs(True)
    journal = []
    gate = Gate()
    # The first escalation of the cycle waits until the other thread's action is done.
    px.during = lambda f: gate.wait() if f[1].name == "A'" else None
    stored = loop._GetStoredFFEsList()
    stored.extend(logs(journal, (True, False, Task()), (True, False, Task())))
    cycle = Worker(loop._RunExecutable)
    assert gate.reached.wait(WAIT)
    # Meanwhile the error handler stores a new one, and a shutdown action takes it.
    late = Log("N", journal, task=Task())
    assert loop._CoreLoop__ProcFFErrors([late], True) is X.eContinueOrOK
    action = Worker(lambda: loop._OnProcShutdownAction(R.eRPreShutdown))
    assert action.join(WAIT) is True
    gate.opened.set()
    assert cycle.join(WAIT) is True
    assert sorted(n for _, n, _ in failures(px)) == ["A'", "B'", "N'"] and stored == []
