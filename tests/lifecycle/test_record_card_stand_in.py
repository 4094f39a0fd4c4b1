"""A task record handed a Python stand-in for its timing card, in an interpreter that has not
loaded the timing card's module: its checks go the Python way, as they do once the module is
loaded. One fresh interpreter per case (what is loaded is what is under test)."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import qyrbelrte

PKG_ROOT = str(Path(qyrbelrte.__file__).resolve().parents[1])

SCRIPT = """
import json, sys, threading
import qyrbelrte
if LOAD:
    from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob
from _raz.fwssys.fwcore.ipc.tsk.corejobfault import _CoreJobFault
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalwatchboard import _LcTLB

def badge(uid):
    return _JobEmblem(taskName_="T%d" % uid, taskID_=uid, taskType_=_ETaskType.eCoreJob)

class Job(_AbsCoreJob):
    def __init__(self):
        super().__init__()
        self.dm = _Mutex()
        self._dHThrd = threading.current_thread()
        self._tskBadge = badge(77)
        self._tskError = _CoreJobFault(self.dm, self._tskBadge)
    isInLcCeaseMode = property(lambda s: False)
    isAborting = property(lambda s: False)
    _isInvalid = property(lambda s: False)

reads = []
class Card:
    isValid = True
    @property
    def _revisedPerLcMonCycleTotalProcTimespanMS(self):
        reads.append(1)
        return 10_000
    def _Clone(self):
        return self
    def CleanUp(self):
        pass

mon = _LcMonitorImpl(1, None, None)
rec = _LcTLB(Job(), badge(7), Card(), False)
rec.lcDynamicTLB._UpdateDynTLB(euRNumber_=3, tskState_=_JobCondition._EState.eRunning)
seen = [rec.isValid, rec._UpdateTLB(False, "report"), rec._UpdateTLB(False, None),
        len(reads), rec._LcTLB__as._lsAlarmCounter, any(m.endswith(".jobtimesheet") for m in sys.modules) == LOAD]
mon.CleanUpByOwnerRequest(1)
print(json.dumps(seen))
"""


@pytest.mark.parametrize("load", [False, True], ids=["module not loaded", "module loaded"])
def test_a_stand_in_card_is_asked_by_name(load):
    script = "LOAD = %r\n" % load + SCRIPT
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=PKG_ROOT, PYTHONSAFEPATH="1"))
    assert proc.returncode == 0, proc.stdout[-2000:] + proc.stderr[-3000:]
    assert json.loads(proc.stdout.splitlines()[-1]) == [True, "report", None, 2, 0, True]
