"""The lifecycle monitor's task records as the framework task uses them: the cease states,
the dynamic record with its class-wide monitor link and the shared dummy, the cease
record's state."""

import datetime

import pytest

import qyrbelrte  # noqa: F401
from corejob_support import S, Monitor, StaticRecord

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalwatchboard import (_ELcCeaseTLBState, _LcCeaseTLB, _LcDummyDynamicTLB,
                                                   _LcDynamicTLB)

CS = _ELcCeaseTLBState


@pytest.fixture
def link():
    """Links a monitor to both record classes on request; everything unlinked afterwards."""
    def make(mon=None):
        mon = mon or Monitor()
        _LcDynamicTLB._SetLcMonitorImpl(mon)
        _LcCeaseTLB._SetLcMonitorImpl(mon)
        return mon
    yield make
    _LcDynamicTLB._SetLcMonitorImpl(None)
    _LcCeaseTLB._SetLcMonitorImpl(None)
    _LcDummyDynamicTLB._CleanUpDummyTLB()


def static(name="t1", uid=7):
    return StaticRecord(_JobEmblem(taskName_=name, taskID_=uid))


@pytest.mark.parametrize("member,value,preds", [
    (CS.eNone, 0, {"_isNone"}),
    (CS.eEndingCease, 85490, {"_isEndingCease"}),
    (CS.eRFTPrepareCeasing, 85491, {"_isPrepareCeasing"}),
    (CS.eEnterCeasing, 85492, {"_isEnterCeasing"}),
    (CS.ePreShutdownPhase, 85493, {"_isCeasing"}),
    (CS.eShutdownPhase, 85494, {"_isCeasing"}),
    (CS.eDeceased, 85495, {"_isDeceased"}),
])
def test_cease_states(member, value, preds):
    assert member == value
    names = {"_isNone", "_isEndingCease", "_isPrepareCeasing", "_isEnterCeasing", "_isCeasing", "_isDeceased"}
    assert {n for n in names if getattr(member, n)} == preds


def test_the_dummy_exists_once_and_only_with_a_monitor(link):
    assert _LcDynamicTLB._GetDummyTLB() is None
    _LcDummyDynamicTLB._CreateDummyTLB()
    dummy = _LcDynamicTLB._GetDummyTLB()
    _LcDummyDynamicTLB._CreateDummyTLB()
    assert _LcDynamicTLB._GetDummyTLB() is dummy and dummy._isDummyTLB
    link()
    stamp = dummy.updateTime
    dummy._UpdateDynTLB(euRNumber_=3, tskState_=S.eRunning)
    assert (dummy.isValid, dummy.isCleanedUp, dummy.isRunning, dummy.isTerminated) == (False, True, False, True)
    assert dummy.xrNumber is None and dummy.updateTime is stamp and dummy._ToString() is None
    assert dummy._CreateCeaseTLB(_Mutex(), False) is None
    _LcDummyDynamicTLB._CleanUpDummyTLB()
    assert _LcDynamicTLB._GetDummyTLB() is None and not dummy._isDummyTLB
    _LcDummyDynamicTLB._CleanUpDummyTLB()


def test_record_creation_follows_the_monitor_link(link):
    args = (object(), _JobEmblem(taskName_="t", taskID_=9), object(), False)
    assert _LcDynamicTLB._CreateTLB(*args) is None
    mon = link()
    first = _LcDynamicTLB._CreateTLB(*args)
    assert _LcDynamicTLB._CreateTLB(*args) is first and mon.created == [args, args]
    mon._isDummyMonitor = True
    _LcDummyDynamicTLB._CreateDummyTLB()
    assert _LcDynamicTLB._CreateTLB(*args) is _LcDynamicTLB._GetDummyTLB() and len(mon.created) == 2


def test_a_fresh_record_and_its_reports(link):
    link()
    before = datetime.datetime.now()
    rec = _LcDynamicTLB(static())
    assert (rec.isValid, rec.isCleanedUp, rec.isRunning, rec.isTerminated) == (True, False, False, True)
    assert (rec.xrNumber, rec.jobCondition, rec.taskXPhase) == (None, None, None)
    assert before <= rec.updateTime
    stamp = rec.updateTime
    rec._UpdateDynTLB(euRNumber_=5)
    assert rec.xrNumber == 5 and rec.jobCondition is None and rec.updateTime >= stamp
    rec._UpdateDynTLB(tskState_=S.eRunning, xphaseID_=_ETaskXPhaseID.eFwHandling)
    assert rec.isRunning and not rec.isTerminated and rec.xrNumber == 5
    assert rec._ToString().endswith("2") and "t1" in rec._ToString()
    rec._UpdateDynTLB(tskState_=S.eDone)
    assert rec.isTerminated


def test_no_reports_once_cleaned_up_or_frozen(link):
    mon = link()
    rec = _LcDynamicTLB(static())
    mon._isCsdsEnabled = True
    stamp = rec.updateTime
    rec._UpdateDynTLB(euRNumber_=1, bCleanedUp_=True)
    assert rec.xrNumber is None and not rec.isCleanedUp and rec.updateTime is stamp and rec._isCsdsEnabled
    mon._isCsdsEnabled = False
    rec._UpdateDynTLB(bCleanedUp_=True)
    stamp = rec.updateTime
    rec._UpdateDynTLB(euRNumber_=1)
    assert rec.isCleanedUp and rec.xrNumber is None and rec.updateTime is stamp
    assert rec._CreateCeaseTLB(_Mutex(), False) is None


class OwnMonitor(_LcMonitorImpl):
    def __init__(self):
        super().__init__(1, None, None)


# The runtime's monitor answers a record's update from its stored mode; a subclass that
# replaces `_isCsdsEnabled` is asked by name, and its answer freezes the record.
@pytest.mark.parametrize("members,frozen", [({}, False), ({"_isCsdsEnabled": property(lambda s: True)}, True)],
                         ids=["as built", "_isCsdsEnabled replaced"])
def test_the_runtime_monitor_or_its_replacement_decides_a_record_update(link, members, frozen):
    mon = link(type("Linked", (OwnMonitor,), members)())
    try:
        rec = _LcDynamicTLB(static())
        rec._UpdateDynTLB(euRNumber_=3, tskState_=S.eRunning)
        assert (rec.xrNumber, rec.isRunning, rec._isCsdsEnabled) == ((None, False, True) if frozen else (3, True, False))
    finally:
        mon.CleanUpByOwnerRequest(1)


class Flag:
    """A clean-up flag of no bool class, whose truth its holder may change later."""

    def __init__(self, truth):
        self.truth = truth

    def __bool__(self):
        return self.truth


@pytest.mark.parametrize("flag,cleaned", [
    (True, True), (False, False), (1, True), (0, False), (Flag(True), True), (Flag(False), False),
], ids=["True", "False", "one", "zero", "truthy object", "falsy object"])
def test_the_clean_up_flag_reported_decides_by_its_truth(link, flag, cleaned):
    """The flag's truth decides whether later reports are taken, whatever its class; an
    object's truth is asked at each report (one that turns true stops them), and the
    record's own clean-up leaves none that answers."""
    link()
    rec = _LcDynamicTLB(static())
    rec._UpdateDynTLB(bCleanedUp_=flag)
    assert rec.isCleanedUp is cleaned and rec._LcDynamicTLB__bC is flag
    rec._UpdateDynTLB(euRNumber_=4, xphaseID_=_ETaskXPhaseID.eFwHandling)
    assert rec.xrNumber == (None if cleaned else 4)
    if isinstance(flag, Flag) and not cleaned:
        flag.truth = True
        rec._UpdateDynTLB(euRNumber_=5)
        assert rec.isCleanedUp and rec.xrNumber == 4
    rec.CleanUp()
    assert rec.isCleanedUp and rec._LcDynamicTLB__bC is None


def test_unlinking_the_monitor_turns_records_invalid(link):
    mon = link()
    rec = _LcDynamicTLB(static())
    rec._UpdateDynTLB(tskState_=S.eRunning)
    assert rec._lcMonitor is mon
    mon.isValid = False
    assert rec._lcMonitor is None and rec.isValid
    _LcDynamicTLB._SetLcMonitorImpl(None)
    assert (rec.isValid, rec.isCleanedUp, rec.isRunning, rec.isTerminated) == (False, True, False, True)
    assert rec.jobCondition is S.eRunning and rec._ToString() is None
    # The fields keep what was reported; only the answers follow the link.
    assert rec._LcDynamicTLB__isInvalid is True
    fields = {f: getattr(rec, "_LcDynamicTLB__" + f) for f in ("st", "bC", "ut", "tst", "xph", "xrn")}
    assert fields == dict(st=S.eRunning, bC=False, ut=rec.updateTime, tst=rec.lcStaticTLB, xph=None, xrn=None)
    rec.CleanUp()
    assert all(getattr(rec, "_LcDynamicTLB__" + f) is None for f in fields)


def test_cease_records(link):
    md = _Mutex()
    rec = _LcCeaseTLB(static(), md, True)
    assert rec.ceaseState is CS.eNone and rec._LcCeaseTLB__isInvalid  # no monitor linked
    link()
    assert rec._LcCeaseTLB__isInvalid is False
    assert rec.ceaseState is CS.eEndingCease and rec._isEndingCease and rec.ceaseAliveCounter == 0
    assert _LcCeaseTLB(static(), md, False).ceaseState is CS.eRFTPrepareCeasing
    assert "RFTPrepareCeasing" in _LcCeaseTLB(static("w"), md, False)._ToString()
    rec.CleanUp()
    assert rec.ceaseState is CS.eNone and rec.lcStaticTLB is None and rec.ceaseAliveCounter is None


def test_the_cease_state_is_read_under_the_data_mutex(link, parked):
    import threading
    link()
    md = _Mutex()
    rec = _LcCeaseTLB(static(), md, True)
    out = []
    assert md.Take()
    reader = threading.Thread(target=lambda: out.append(rec.ceaseState), daemon=True)
    reader.start()
    parked(md)
    assert out == []
    md.Give()
    reader.join(10)
    assert not reader.is_alive() and out == [CS.eEndingCease]


def test_the_dynamic_record_asks_the_monitor_for_the_cease_record(link):
    mon = link()
    badge = _JobEmblem(taskName_="t", taskID_=11)
    rec = mon._CreateTLB(object(), badge, object(), False).lcDynamicTLB
    md = _Mutex()
    ctlb = rec._CreateCeaseTLB(md, True)
    assert mon.ceaseCreated == [(11, md, True)] and ctlb.ceaseState is CS.eEndingCease
    mon._isDummyMonitor = True
    assert rec._CreateCeaseTLB(md, True) is None and len(mon.ceaseCreated) == 1
