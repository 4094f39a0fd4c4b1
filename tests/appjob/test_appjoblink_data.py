"""The connection's snapshot of its driving task (`_AppJobLink.__UTConnData`): the one fill
with its refusals in their order, the state updates with the mapping of every task state,
and the clean-up."""

import threading

import pytest

from appjobkit import S, U, Driver, SendOperator, profile

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsFwProfile
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink

pytestmark = pytest.mark.timeout(60)

Data = _AppJobLink._AppJobLink__UTConnData
QUERIES = ("isMsgXTask", "dtaskUID", "dtaskName", "ruzarXState", "dtaskPyThread", "_dtaskState", "_msgOperator")


def good(**bad):
    """The arguments of a fill, with the ones in `bad` replaced."""
    d = Driver(uid=41, name="Drv41")
    args = dict(tskBadge_=d.jobEmblem, fwtPrf_=d.daprofile, dhThrd_=d.dHThrd, sndOperator_=d.sendOperator)
    args.update(bad)
    return args


def test_the_class_is_the_connections_private_nested_class():
    assert Data.__name__ == "__UTConnData" and Data.__qualname__ == "_AppJobLink.__UTConnData"


@pytest.mark.parametrize("ma", [None, "mutex", threading.RLock()])
def test_without_a_mutex_the_snapshot_is_invalid_for_good(reports, ma):
    d = Data(ma)
    assert reports.codes() == ["VFE_00007"]
    d._SetData(**good())
    assert not d._UpdateXState(Driver()._tskState)
    assert all(getattr(d, q) is None for q in QUERIES) and d._UTConnData__isInvalid
    d.CleanUp()
    assert reports.codes() == ["VFE_00007"] and d._ToString() is None and str(d) == ""


def cleaned_badge():
    b = _JobEmblem(taskName_="x", taskID_=3)
    b.CleanUp()
    return b


def answering(name, value):
    """A valid, frozen, driving profile whose class answers `name` with `value` itself."""
    cls = type(profile())
    return type("Answering", (cls,), {name: property(lambda self: value)})(_AbsFwProfile._EProfileType.eTask, {})


@pytest.mark.parametrize("bad, code", [
    (dict(tskBadge_="badge"), "VFE_00007"),
    (dict(fwtPrf_=answering("isValid", False)), "VFE_00009"),
    (dict(fwtPrf_=answering("isFrozen", False)), "VFE_00009"),
    (dict(fwtPrf_=answering("isDrivingXTaskTaskProfile", False)), "VFE_00010"),
    (dict(tskBadge_=cleaned_badge()), "VFE_00007"),
    (dict(tskBadge_=_JobEmblem(taskName_="no id")), "VFE_00007"),
    (dict(dhThrd_="thread"), "VFE_00008"),
    (dict(fwtPrf_="profile"), "VFE_00009"),
    (dict(fwtPrf_=profile(valid=False)), "VFE_00009"),
    (dict(fwtPrf_=profile(frozen=False)), "VFE_00009"),
    (dict(fwtPrf_=profile(driving=False)), "VFE_00010"),
    (dict(sndOperator_=None), "VFE_00946"),
    (dict(tskBadge_="badge", dhThrd_="thread", sndOperator_=None), "VFE_00007"),  # the first only
    (dict(dhThrd_="thread", fwtPrf_="profile"), "VFE_00008"),
])
def test_a_refused_fill_stores_nothing(reports, bad, code):
    d = Data(_Mutex())
    d._SetData(**good(**bad))
    assert reports.codes() == [code]
    assert all(getattr(d, q) is None for q in QUERIES)


def test_the_fill_is_taken_once(reports):
    d = Data(_Mutex())
    args = good()
    d._SetData(**args)
    d._SetData(**good(tskBadge_=_JobEmblem(taskName_="other", taskID_=99)))
    assert reports.codes() == ["VFE_00947"]
    assert (d.dtaskUID, d.dtaskName, d.isMsgXTask) == (41, "Drv41", True)
    assert d.dtaskPyThread is args["dhThrd_"] and d._msgOperator is args["sndOperator_"]
    assert d.ruzarXState is None and d._dtaskState is None


def test_a_framework_thread_is_no_messaging_task():
    d = Data(_Mutex())
    d._SetData(**good(tskBadge_=_JobEmblem(taskName_="t", taskID_=5, taskType_=_ETaskType.eXTaskThread)))
    assert d.isMsgXTask is False


def test_updates_need_a_fill_and_a_state_holder(reports):
    d = Data(_Mutex())
    holder = Driver()._tskState
    assert d._UpdateXState(holder) is False and reports.codes() == ["VFE_00012"] and d.ruzarXState is None
    d._SetData(**good())
    assert d._UpdateXState(holder) and d.ruzarXState is U.eUTInitialized
    for other in (S.eRunning, "holder", None):
        assert d._UpdateXState(other) is False
    assert reports.codes() == ["VFE_00012", "VFE_00013", "VFE_00013", "VFE_00013"]
    assert d._dtaskState is holder and d.ruzarXState is U.eUTInitialized


MAPPING = [
    (S.eInitialized, U.eUTInitialized), (S.ePendingRun, U.eUTPendingRun), (S.eRunning, U.eUTRunning),
    (S.eDone, U.eUTDone), (S.eCanceled, U.eUTCanceled), (S.eFailed, U.eUTFailed),
    (S.ePendingStopRequest, U.eUTStopping), (S.ePendingCancelRequest, U.eUTCanceling),
    (S.eProcessingCanceled, U.eUTCanceling), (S.eProcessingStopped, U.eUTStopping),
    (S.eFailedByXCmdReturn, U.eUTAborting), (S.eRunProgressAborted, U.eUTAborting), (S.ePreRunAborted, U.eUTAborting),
    (S.eSetupAborted, U.eUTAborting), (S.eProcessingAborted, U.eUTAborting), (S.eTeardownAborted, U.eUTAborting),
    (S.eTimerProcessingAborted, U.eUTAborting),
]


def test_the_mapping_covers_every_state():
    assert sorted(s for s, _ in MAPPING) == list(S)


@pytest.mark.parametrize("state, xstate", MAPPING)
def test_state_mapping(state, xstate):
    d = Data(_Mutex())
    d._SetData(**good())
    drv = Driver(state=state)
    assert d._UpdateXState(drv._tskState) and d.ruzarXState is xstate
    assert d._UTConnData__TS2UTS() is xstate


def test_every_update_maps_the_live_holder_afresh():
    d = Data(_Mutex())
    d._SetData(**good())
    drv = Driver(state=S.eDone)
    d._UpdateXState(drv._tskState)
    drv.set(S.eRunning)  # an earlier state: taken as it comes
    assert d.ruzarXState is U.eUTDone and d._dtaskState._GetStateID() is S.eRunning  # kept until the update
    assert d._UpdateXState(drv._tskState) and d.ruzarXState is U.eUTRunning
    drv._tskState.CleanUp()
    assert d._UpdateXState(drv._tskState) and d.ruzarXState is U.eUTInitialized


def test_clean_up_ends_the_profile_and_empties_the_snapshot(reports):
    d = Data(_Mutex())
    args = good()
    d._SetData(**args)
    d._UpdateXState(Driver()._tskState)
    d.CleanUp()
    assert args["fwtPrf_"]._bCleanedUp and not args["fwtPrf_"].isValid
    assert all(getattr(d, q) is None for q in QUERIES) and d._UTConnData__isInvalid
    assert d._UpdateXState(Driver()._tskState) is False and reports.codes() == []
    assert isinstance(args["sndOperator_"], SendOperator)  # referred to, not ended
