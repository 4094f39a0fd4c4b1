"""Task manager access: the slot, the accessor functions and the forwarding face."""

import pytest

from _raz.fwssys.assys.ifs.jobrosterface import _ITMgrImpl
from _raz.fwssys.assys.ifs.jobweaveface import _ITTMgr
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster, _TaskManager, _TJobRoster


@pytest.fixture(autouse=True)
def empty_slot():
    _TaskManager._theTMgrImpl = None
    yield
    _TaskManager._theTMgrImpl = None


class RecordingImpl(_TaskManager, _ITMgrImpl, _ITTMgr):
    """A task manager implementation that installs itself like the real one and records
    every request it is handed."""

    def __init__(self):
        _TaskManager.__init__(self)
        _ITMgrImpl.__init__(self)
        _ITTMgr.__init__(self)
        self.calls = []
        self.seenDuringCleanUp = None
        _TaskManager._theTMgrImpl = self

    def _CleanUp(self):
        _TaskManager._theTMgrImpl = None
        self.seenDuringCleanUp = (_JobRoster(), _TJobRoster())

    @property
    def _isTMgrAvailable(self):
        return "available"

    OPS = {"_IsCurTask", "_CreateTask", "_CreateThread", "_GetCurJobEmblem", "_GetTask", "_GetTaskID",
           "_GetJobEmblem", "_GetTaskError", "_StartTask", "_StopTask", "_JoinTask", "_SelfCheckTask",
           "_StartRUzar", "_StopRUzar", "_JoinRUzar"}

    def __getattribute__(self, name):
        # Every implementation operation records its keyword arguments and answers its name.
        if name in RecordingImpl.OPS:
            calls = object.__getattribute__(self, "calls")

            def op(**kw):
                calls.append((name, kw))
                return name
            return op
        return object.__getattribute__(self, name)


def test_access_before_while_and_from_the_start_of_the_clean_up():
    assert _JobRoster() is None and _TJobRoster() is None
    impl = RecordingImpl()
    assert _JobRoster() is impl and _TJobRoster() is impl and _TaskManager._theTMgrImpl is impl
    assert impl._TaskManager__impl is impl
    impl.CleanUp()
    assert impl.seenDuringCleanUp == (None, None)
    assert _JobRoster() is None


P = None  # stands for "the precheck handed down": any object passes unchanged
FORWARDS = [
    # facade call, implementation operation, keyword arguments it receives
    (lambda t: t.IsCurTask(7), "_IsCurTask", {"taskID_": 7}),
    (lambda t: t.CreateTask(fwtPrf_="prf"), "_CreateTask",
     {"fwtPrf_": "prf", "rbl_": None, "taskName_": None, "enclHThrd_": None, "rmask_": None, "delayedStartMS_": None,
      "args_": None, "kwargs_": None, "tpAttrs_": None, "bStart_": False, "tskOpPCheck_": None}),
    (lambda t: t.CreateThread(ruzarConn_="conn", bStart_=0), "_CreateThread",
     {"fwthrdPrf_": None, "utConn_": "conn", "taskName_": None, "enclHThrd_": None, "bStart_": 0,
      "thrdTgtCIF_": None, "args_": None, "kwargs_": None, "tpAttrs_": None, "tskOpPCheck_": None}),
    (lambda t: t.GetCurJobEmblem(), "_GetCurJobEmblem", {}),
    (lambda t: t.GetTask(3), "_GetTask", {"taskID_": 3, "bDoWarn_": True}),
    (lambda t: t.GetTaskID("name"), "_GetTaskID", {"taskName_": "name"}),
    (lambda t: t.GetJobEmblem(3, bDoWarn_=False), "_GetJobEmblem", {"taskID_": 3, "bDoWarn_": False}),
    (lambda t: t.GetTaskError(), "_GetTaskError", {"taskID_": None}),
    (lambda t: t.StartTask(3, tskOpPCheck_="pc"), "_StartTask", {"taskID_": 3, "tskOpPCheck_": "pc"}),
    (lambda t: t.StopTask(3), "_StopTask", {"taskID_": 3, "bCancel_": False, "bRemoveTask_": True,
                                            "tskOpPCheck_": None}),
    (lambda t: t.CancelTask(3), "_StopTask", {"taskID_": 3, "bCancel_": True, "bRemoveTask_": True,
                                              "tskOpPCheck_": None}),
    (lambda t: t.CancelTask(3, False, "pc"), "_StopTask", {"taskID_": 3, "bCancel_": True, "bRemoveTask_": False,
                                                           "tskOpPCheck_": "pc"}),
    (lambda t: t.JoinTask(3), "_JoinTask", {"taskID_": 3, "timeout_": None, "tskOpPCheck_": None}),
    (lambda t: t.SelfCheckTask(3), "_SelfCheckTask", {"taskID_": 3}),
    (lambda t: t.StartRUzar("conn"), "_StartRUzar", {"utConn_": "conn", "tskOpPCheck_": None}),
    (lambda t: t.StopRUzar("conn"), "_StopRUzar", {"utConn_": "conn", "bCancel_": False, "bCleanupDriver_": True,
                                                   "tskOpPCheck_": None}),
    (lambda t: t.JoinRUzar("conn", "tmo"), "_JoinRUzar", {"utConn_": "conn", "timeout_": "tmo",
                                                          "tskOpPCheck_": None}),
]


@pytest.mark.parametrize("call,op,kw", FORWARDS, ids=[f"{i}-{f[1]}" for i, f in enumerate(FORWARDS)])
def test_every_forward_with_its_defaults(call, op, kw):
    impl = RecordingImpl()
    assert call(impl) == op
    assert impl.calls == [(op, kw)]


def test_availability_is_the_implementations_answer():
    assert RecordingImpl().isTMgrAvailable == "available"


def test_exceptions_pass_through_unchanged():
    class Refusal(Exception):
        pass

    raised = Refusal("no")

    class Impl(_TaskManager, _ITMgrImpl):
        def __init__(self):
            _TaskManager.__init__(self)
            _ITMgrImpl.__init__(self)

        def _JoinTask(self, taskID_, timeout_, tskOpPCheck_):
            raise raised

    with pytest.raises(Refusal) as info:
        Impl().JoinTask(1)
    assert info.value is raised


def test_an_implementation_without_the_interface_is_reached_by_name():
    class Duck(_TaskManager):
        _isTMgrAvailable = False

        def _GetTask(self, taskID_, bDoWarn_):
            return ("task", taskID_, bDoWarn_)

    duck = Duck()
    assert duck.GetTask(4) == ("task", 4, True) and duck.isTMgrAvailable is False
    with pytest.raises(AttributeError):
        duck.StopTask(4)
    with pytest.raises(AttributeError):
        _TaskManager().GetTask(4)


def test_interfaces_answer_none_until_overridden():
    impl, view = _ITMgrImpl(), _ITTMgr()
    assert impl._isTMgrAvailable is None and impl._StopTask(1) is None and impl._CreateThread() is None
    assert view._GetCurTask() is None and view._DetachTask(None) is None and view._HMDivCH() is None
    # The lifecycle side calls these with their defaults.
    assert view._GetXTasks() is None and view._StopAllTasks() is None and view._HMDivCB() is None
    assert view._AddTaskEntry(None) is None

    class Half(_TaskManager, _ITMgrImpl):
        def __init__(self):
            _TaskManager.__init__(self)
            _ITMgrImpl.__init__(self)

    # The face reaches the interface's own answers when nothing overrides them.
    assert Half().StartTask(1) is None and Half().isTMgrAvailable is None
