"""The framework thread's guide and callback executors: the objects Python reads (made when
read) are the ones the thread's run uses, the same object across reads, with the answers
and records the run left; a member replaced on the guide's class, an executor put in the
table's map and a thread subclass's exception handler are what the run calls."""

import gc

import pytest
from workerkit import WAIT, ST, App, Conn, Config, Proxy, finish, start, timeout_ms, xtask

from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker, _XTaskApiExecutor
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EUTaskApiFuncTag as Tag
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _RUzarApiGuide
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID as XC

pytestmark = pytest.mark.timeout(60)


def table(thrd):
    return thrd._CoreWorker__xtors


def run_to_end(thrd):
    thrd._PcSetVitalBroker(Proxy())
    start(thrd)
    assert thrd.JoinTask(timeout_ms(WAIT * 1000)), "the task did not end"


def test_what_the_run_reads_is_what_python_reads_after_it():
    seen = {}

    def first():
        # Read on the task's own thread, during the run.
        thrd = seen["thrd"]
        seen["guide"], seen["run"] = thrd._CoreWorker__ag, table(thrd)._GetApiExecutor(Tag.eXFTRunXTask)
        return False

    app = App(run=(first,), teardown=(True,))
    thrd, _ = xtask(app)
    seen["thrd"] = thrd
    run_to_end(thrd)
    guide, run = seen["guide"], seen["run"]
    assert thrd._CoreWorker__ag is guide and table(thrd)._GetApiExecutor(Tag.eXFTRunXTask) is run
    assert isinstance(run, _XTaskApiExecutor) and run._XTaskApiExecutor__ag is guide
    assert guide._coreWorker is thrd and guide.isProvidingTearDownXTask and not guide.isProvidingSetUpXTask
    # The last record is the tear-down's answer.
    assert guide._xcmdReturn is XC.eContinueOrOK and app.count("TearDownXTask") == 1
    assert table(thrd)._XTaskExecutorTable__dx == {Tag.eXFTRunXTask: run,
                                                   Tag.eXFTTearDownXTask: table(thrd)._GetApiExecutor(Tag.eXFTTearDownXTask)}
    finish(thrd)
    assert thrd._CoreWorker__ag is None and guide.apiMask is None and run._XTaskApiExecutor__isInvalid


def test_a_record_outlives_the_object_python_read():
    # The guide's state lives in the thread: a new object shows what an earlier one wrote.
    thrd, _ = xtask(App())
    guide = thrd._CoreWorker__ag
    assert thrd._CoreWorker__ag is guide
    mask = guide.apiMask
    guide._SetGetReturnedExecCmd(XC.eAbortOrFailed, bApplyConvertBefore_=False)
    del guide
    gc.collect()
    assert thrd._hpKA is True
    again = thrd._CoreWorker__ag
    assert again.apiMask == mask and again._xcmdReturn is XC.eAbortOrFailed
    run = table(thrd)._GetApiExecutor(Tag.eXFTRunXTask)
    del run
    gc.collect()
    assert not table(thrd)._GetApiExecutor(Tag.eXFTRunXTask)._XTaskApiExecutor__isInvalid
    thrd.CleanUp()
    assert again.apiMask is None and table(thrd) is None


def test_an_executor_put_in_the_map_is_the_one_the_run_calls():
    got = []
    app = App(run=(ValueError("x"),))
    thrd, _ = xtask(app)
    guide = thrd._CoreWorker__ag
    own = table(thrd)._GetApiExecutor(Tag.eXFTRunXTask)
    mine = _XTaskApiExecutor(guide, Tag.eXFTRunXTask, lambda x: got.append(x) or XC.eStopOrNOK)
    table(thrd)._XTaskExecutorTable__dx[Tag.eXFTRunXTask] = mine
    assert table(thrd)._GetApiExecutor(Tag.eXFTRunXTask) is mine
    run_to_end(thrd)
    assert app.count("RunXTask") == 1 and len(got) == 1 and thrd.dJobConditionID is ST.eDone
    finish(thrd)
    assert mine._XTaskApiExecutor__isInvalid and not own._XTaskApiExecutor__isInvalid
    own.CleanUp()


# The guide's member replaced on its class, and the task's callbacks (set-up, tear-down).
CASES = [
    ("apiMask", None, None),
    ("runXTask", None, None),
    ("isProvidingSetUpXTask", (True,), None),
    ("isProvidingTearDownXTask", None, (True,)),
    ("_SetGetReturnedExecCmd", None, None),
    ("_xcmdReturn", None, None),
]


@pytest.mark.parametrize("name, setup, teardown", CASES, ids=[c[0] for c in CASES])
def test_the_run_asks_a_guide_member_replaced_on_its_class(monkeypatch, name, setup, teardown):
    seen, own = [], _RUzarApiGuide.__dict__[name]
    if isinstance(own, property):
        monkeypatch.setattr(_RUzarApiGuide, name, property(lambda g: (seen.append(name), own.fget(g))[1]))
    else:
        fn = getattr(_RUzarApiGuide, name)
        monkeypatch.setattr(_RUzarApiGuide, name, lambda g, *a, **k: (seen.append(name), fn(g, *a, **k))[1])
    app = App(run=(False,), setup=setup, teardown=teardown)
    thrd, _ = xtask(app)
    run_to_end(thrd)
    assert thrd._hpKA is False
    assert seen and app.count("RunXTask") == 1
    assert app.count("SetUpXTask") == (1 if setup else 0) and app.count("TearDownXTask") == (1 if teardown else 0)
    finish(thrd)


class Handling(_CoreWorker):
    """A thread class whose exception handler reads the guide and the executor table."""

    seen = []

    def _HandleXcp(self, xcp_, bCaughtByApiXtor_=True):
        type(self).seen.append((self._CoreWorker__ag, table(self)._GetApiExecutor(Tag.eXFTRunXTask)))
        return super()._HandleXcp(xcp_, bCaughtByApiXtor_)


def test_a_thread_subclass_reads_the_parts_its_run_uses():
    Handling.seen = []
    app = App(run=(ValueError("x"),))
    thrd = Handling(ruzarConn_=Conn(app, Config()))
    run_to_end(thrd)
    [(guide, run)] = Handling.seen
    assert guide is thrd._CoreWorker__ag and run is table(thrd)._GetApiExecutor(Tag.eXFTRunXTask)
    assert guide._coreWorker is thrd and app.count("RunXTask") == 1
    finish(thrd)
    assert run._XTaskApiExecutor__isInvalid
    Handling.seen = []
