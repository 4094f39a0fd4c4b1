"""The alarm status that a task lifecycle record's life-sign check makes: the record's own,
read from Python as the check left it, cleaned up with the record (also through a clean-up
replaced on its class, for a status that Python never read)."""

import pytest
from brokerkit import Job
from monitorkit import Card, S

from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcTLB, _TlbAlarmStatus


@pytest.fixture
def monitor():
    mon = _LcMonitorImpl(1, None, None)
    yield mon
    mon.CleanUpByOwnerRequest(1)


@pytest.mark.parametrize("replaced", [False, True], ids=["read from Python", "clean-up replaced on the class"])
def test_the_alarm_status_the_check_made_is_the_records_own(monitor, monkeypatch, replaced):
    rec = _LcTLB(Job(), _JobEmblem(taskName_="T7", taskID_=7, taskType_=_ETaskType.eCoreJob), Card(50), False)
    rec.lcDynamicTLB._UpdateDynTLB(tskState_=S.eRunning)
    for _ in range(2):
        assert rec._UpdateTLB(False, "report") == "report"   # no overrun: the status counts it
    calls, held = [], None
    if replaced:
        own = _TlbAlarmStatus.CleanUp
        monkeypatch.setattr(_TlbAlarmStatus, "CleanUp", lambda self: (calls.append(self), own(self)))
    else:
        held = rec._LcTLB__as
        assert held is rec._LcTLB__as
        assert (held._lsAlarmCounter, held._lsAlarmToggleCounter, held._isLSAlarmOFF) == (0, 2, True)
    rec.CleanUp()
    assert rec._LcTLB__as is None and len(calls) == int(replaced)
    assert (held or calls[0])._lsAlarmCounter is None
