"""The task execution engine: an application task without queues on a framework thread,
started asynchronously (own host thread) or synchronously (the calling thread): its
set-up, cyclic run, tear-down, result evaluation, exceptions and end state."""

import threading

import pytest
from workerkit import ST, WAIT, App, codes, finish, start, timeout_ms, xtask

from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EUTaskApiFuncTag as Tag, _RUzarApiGuide
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID

from qyrbelrte.api import EExecutionCmdID as Cmd


def run(app, proxy, sync=False, **kw):
    """Runs `app` to its end on a new framework thread; answers the thread (not cleaned
    up) and its connection."""
    thrd, conn = xtask(app, sync=sync, **kw)
    thrd._PcSetVitalBroker(proxy)
    if sync:
        assert thrd.StartTask() is True
    else:
        start(thrd)
        assert thrd.JoinTask(timeout_ms(WAIT * 1000)), "the task did not end"
    return thrd, conn


@pytest.fixture(params=[False, True], ids=["async", "sync"])
def sync(request):
    return request.param


@pytest.mark.parametrize("setup, setupArgs, runArgs", [
    ((True,), ((1, 2), {"k": 3}), ((), {})),
    (None, None, ((1, 2), {"k": 3})),
], ids=["with set-up", "without set-up"])
def test_start_arguments(proxy, sync, setup, setupArgs, runArgs):
    app = App(run=(False,), setup=setup)
    thrd, _ = run(app, proxy, sync, args=((1, 2), {"k": 3}))
    calls = {name: (args, kwargs) for name, args, kwargs in app.calls}
    assert calls.get("SetUpXTask") == setupArgs
    assert calls["RunXTask"] == runArgs
    assert thrd.dJobConditionID is ST.eDone
    finish(thrd)


def test_paced_run_until_stop(proxy, sync):
    app = App(run=(True, Cmd.CONTINUE, Cmd.STOP), teardown=(True,))
    thrd, conn = run(app, proxy, sync, period=100)
    assert app.count("RunXTask") == 3 and app.count("TearDownXTask") == 1
    # One life sign per cycle, for the task and its connection.
    assert thrd.xrNumber == 2 and conn.runNumber == 3
    assert thrd.dJobConditionID is ST.eDone
    finish(thrd)


def test_single_cycle(proxy, sync):
    app = App(run=(True,))
    thrd, _ = run(app, proxy, sync, period=0)
    assert app.count("RunXTask") == 1 and thrd.dJobConditionID is ST.eDone
    finish(thrd)


@pytest.mark.parametrize("cls, name", [
    (_RUzarApiGuide, "_SetGetReturnedExecCmd"),
    (_JobTimeSheet, "runPhaseFreqMS"),
    (_JobTimeSheet, "args"),
])
def test_a_member_replaced_on_the_guide_or_card_class_is_called(proxy, monkeypatch, cls, name):
    # The thread's own guide and card are asked in C++; a member replaced on their class is called.
    calls = []
    own = cls.__dict__[name]
    if isinstance(own, property):
        monkeypatch.setattr(cls, name, property(lambda s: (calls.append(name), own.fget(s))[1], own.fset))
    else:
        monkeypatch.setattr(cls, name, lambda s, *a, **k: (calls.append(name), own(s, *a, **k))[1])
    app = App(run=(True,))
    thrd, _ = run(app, proxy, True, period=0)
    assert calls and app.count("RunXTask") == 1 and thrd.dJobConditionID is ST.eDone
    finish(thrd)


def test_no_answer_fails_the_task_with_one_failure_report(proxy, sync, reports):
    app = App(run=(None,), teardown=(True,))
    thrd, _ = run(app, proxy, sync)
    assert thrd.dJobConditionID is ST.eFailed and thrd._hpKA
    assert [f[0] for f in proxy.failures] == [_ELcCompID.eXTask]
    assert app.count("TearDownXTask") == 0  # an aborting task is not torn down
    assert "UE_00258" not in [r[2] for r in reports.all()]
    finish(thrd)


def test_wrong_answer_type_counts_as_stop(proxy, reports):
    app = App(run=(2,))
    thrd, _ = run(app, proxy, period=100)
    errors = [r for r in reports.all() if r[0] == "journalface" and r[2] == "UE_00258"]
    assert len(errors) == 1
    assert "int" in errors[0][3] and "run" in errors[0][3]
    assert app.count("RunXTask") == 1 and thrd.dJobConditionID is ST.eDone
    finish(thrd)


@pytest.mark.parametrize("cancel, end", [(False, ST.eDone), (True, ST.eCanceled)])
def test_stop_request_between_cycles(proxy, cancel, end):
    inRun = threading.Event()
    app = App(run=(lambda: inRun.set() or True,))
    thrd, _ = xtask(app, period=50)
    thrd._PcSetVitalBroker(proxy)
    start(thrd)
    assert inRun.wait(WAIT)
    assert thrd.StopTask(bCancel_=cancel)
    assert thrd.JoinTask(timeout_ms(WAIT * 1000))
    assert thrd.dJobConditionID is end
    finish(thrd)


@pytest.mark.parametrize("own", [False, True], ids=["state's own", "subclass's"])
def test_the_end_state_follows_the_aborting_query_of_the_thread_s_class(proxy, own):
    """The run's reads of the state serve the runtime's own class in one read; a subclass's
    aborting query is asked (here: aborting once the run has stopped) and decides the end."""
    asked = []

    class Sub(_CoreWorker):
        @property
        def isAborting(self):
            asked.append(self.dJobConditionID)
            return self.dJobConditionID is ST.eProcessingStopped

    app = App(run=(True,))
    if own:
        thrd, _ = xtask(app)
    else:
        from workerkit import Config, Conn
        thrd = Sub(ruzarConn_=Conn(app, Config(), _JobTimeSheet(runPhaseFreqMS_=0)))
    thrd._PcSetVitalBroker(proxy)
    start(thrd)
    assert thrd.JoinTask(timeout_ms(WAIT * 1000))
    assert app.count("RunXTask") == 1
    assert thrd.dJobConditionID is (ST.eDone if own else ST.eFailed)
    assert own or ST.eProcessingStopped in asked
    finish(thrd)


def test_callback_exception_aborts_the_task(proxy):
    app = App(run=(ZeroDivisionError("run"),), teardown=(True,))
    thrd, _ = run(app, proxy)
    assert thrd.dJobConditionID is ST.eFailed and app.count("TearDownXTask") == 0
    finish(thrd)


class StuckRecord:
    """An error record whose current error is not a user error and cannot be cleared."""

    isErrorFree = False
    isUserError = False
    _currentErrorEntry = None

    def ClearError(self):
        return False

    def CleanUp(self):
        pass


def test_an_error_that_cannot_be_cleared_ends_the_paced_run(proxy, reports):
    """The cycle that finds a current error that is no user error aborts the task and the
    loop ends; as the clearing answers false in every later cycle, it would pace on."""
    holder = {}

    def first():
        holder["thrd"]._tskError = StuckRecord()
        return True

    app = App(run=(first, True))
    thrd, _ = xtask(app, period=20)
    holder["thrd"] = thrd
    thrd._PcSetVitalBroker(proxy)
    start(thrd)
    assert thrd.JoinTask(timeout_ms(WAIT * 1000)), "the run loop went on after the abort"
    assert app.count("RunXTask") == 1 and thrd.dJobConditionID is ST.eFailed
    assert codes(reports).count("VFE_00988") == 1
    thrd._tskError = None
    finish(thrd)


@pytest.mark.parametrize("sync", [False, True], ids=["async", "sync"])
def test_the_run_asks_the_executor_tables_query_replaced_on_its_class(monkeypatch, proxy, sync):
    # The phases ask the thread's executor table in C++; a query replaced on its class is called.
    table = _CoreWorker._XTaskExecutorTable
    asked = []
    own = table._GetApiExecutor
    monkeypatch.setattr(table, "_GetApiExecutor", lambda self, fid_: (asked.append(fid_), own(self, fid_))[1])
    app = App(run=(False,))
    thrd, _ = run(app, proxy, sync=sync)
    assert Tag.eXFTRunXTask in asked and app.count("RunXTask") == 1
    finish(thrd)


def test_main_task_is_reported_started_and_stopped(proxy):
    thrd, _ = run(App(run=(False,)), proxy, sync=True, main=True)
    assert [s[:2] for s in proxy.states] == [(_ELcCompID.eMainXTask, True), (_ELcCompID.eMainXTask, False)]
    finish(thrd)


def test_sync_start_answers_false_when_the_proxy_went_to_shutdown(proxy):
    def shutdown():
        proxy.shutdown = True
        return False

    thrd, _ = xtask(App(run=(shutdown,)), sync=True)
    thrd._PcSetVitalBroker(proxy)
    assert thrd.StartTask() is False and thrd.isDone
    finish(thrd)


class Caller:
    """The calling task: its API bookmark and the changes made to it."""

    def __init__(self, mark):
        self.fwApiBookmarkID = mark
        self.marks = []

    def _SetFwApiBookmark(self, eFwApiBookmarkID_):
        self.marks.append(eFwApiBookmarkID_)
        self.fwApiBookmarkID = eFwApiBookmarkID_


def test_calling_task_bookmarks(proxy):
    from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore
    from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EFwApiBookmarkID as BM
    caller = Caller(BM.eXTaskApiRequestStart)
    thrd, _ = xtask(App(run=(True,)), period=20)
    thrd._PcSetVitalBroker(proxy)
    sem = _BinarySemaphore()
    assert thrd.StartTask(sem, None, caller)
    assert sem.TakeWait(timeout_ms(WAIT * 1000))
    assert thrd.StopTask(False, None, None, caller)
    assert thrd.JoinTask(timeout_ms(WAIT * 1000), None, caller)
    saved = BM.eXTaskApiRequestStart
    assert caller.marks == [BM.eXTaskApiBeginActionStart, saved, BM.eXTaskApiBeginActionStop, saved,
                            BM.eXTaskApiBeginActionJoin, saved]
    finish(thrd)


def test_main_task_started_asynchronously(proxy):
    app = App(run=(True,))
    thrd, _ = xtask(app, period=20, main=True)
    thrd._PcSetVitalBroker(proxy)
    start(thrd)
    assert [s[:2] for s in proxy.states] == [(_ELcCompID.eMainXTask, True)]
    thrd.StopTask()
    assert thrd.JoinTask(timeout_ms(WAIT * 1000))
    finish(thrd)


@pytest.mark.parametrize("setup, teardown, inSetUp, inRun, after", [
    (None, None, None, ("eRun", "eDontCare"), ("eDontCare", "eRun")),
    ((True,), None, ("eSetup", "eDontCare"), ("eRun", "eDontCare"), ("eDontCare", "eRun")),
    (None, (True,), None, ("eRun", "eDontCare"), ("eDontCare", "eTeardown")),
], ids=["run only", "with set-up", "with tear-down"])
def test_api_context_of_the_phases(proxy, sync, setup, teardown, inSetUp, inRun, after):
    # The context and the one before it, as each phase's callback and the ended task see them.
    seen, box = {}, []

    def slots():
        thrd = box[0]
        return (thrd._AbsCoreJob__tcid.name, thrd._AbsCoreJob__ptcid.name)

    def record(name, answer):
        return lambda: (seen.__setitem__(name, slots()), answer)[1]

    app = App(run=(record("run", Cmd.STOP),),
              setup=None if setup is None else (record("setup", True),),
              teardown=None if teardown is None else (record("teardown", True),))
    thrd, conn = xtask(app, sync=sync, period=0)
    box.append(thrd)
    thrd._PcSetVitalBroker(proxy)
    if sync:
        assert thrd.StartTask() is True
    else:
        start(thrd)
        assert thrd.JoinTask(timeout_ms(WAIT * 1000))
    assert seen.get("setup") == inSetUp
    assert seen["run"] == inRun
    assert slots() == after
    assert thrd._tskApiCtx.name == after[1]
    assert thrd.dJobConditionID is ST.eDone
    finish(thrd)
