"""The failure cause view: its own clone of the fatal error, the reporter flags and the
compact and verbose text forms."""

import threading

import pytest

from errlogtools import ANON, EC, EI, LT, Task, W, _FatalLog, text
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID as CID
from _raz.fwssys.fwerrh.vitalcausepane import _VitalCausePane

pytestmark = pytest.mark.timeout(60)


def fatal(code=EC.VFE_00454, name="Worker", uid=12, msg="disk full"):
    e = _FatalLog(LT.FTL, code, name, uid, msg)
    e._Adapt(uniqueID_=77)
    e._SetErrorImpact(EI.eByFatalError)
    return e


def pane(ferr, bRTT=True, **kw):
    args = dict(cid_=CID.eXTask, ferr_=ferr, bFFE_=False, bRTT_=bRTT, thrdName_="Thread-9", thrdID_=4711)
    args.update(kw)
    return _VitalCausePane(**args)


def head(uid, code, name, tid):
    return text(W.eVitalCausePane_ToString_01, uid, CID.eXTask.compactName, code,
                text(W.eMisc_Shared_FmtStr_011, name, tid))


@pytest.mark.parametrize("ferr, uid, code_shown, name, tid", [
    (lambda: fatal(), 12, str(EC.VFE_00454), "Worker", 12),
    (lambda: fatal(code=-10454), 12, "-10454", "Worker", 12),
    (lambda: fatal(code=None), 12, "-", "Worker", 12),
    (lambda: fatal(code=ANON), 12, "-", "Worker", 12),
    # A thread that is no task: the entry names the thread, the label takes the host thread's id.
    (lambda: fatal(name=None, uid=None), None, str(EC.VFE_00454), threading.current_thread().name, 4711),
], ids=["member code", "signed code", "no code", "anonymous code", "plain host thread"])
def test_compact_and_verbose_texts(ferr, uid, code_shown, name, tid):
    v = pane(ferr())
    h = head(uid, code_shown, name, tid)
    assert v.asCompactString == h + text(W.eMisc_Shared_FmtStr_016, "disk full")
    assert v.asVerboseString == h + text(W.eMisc_Shared_FmtStr_012, str(v._feClone))
    assert v.ToString() == str(v) == v.asVerboseString == v._VitalCausePane__ToString()
    print("\ncompact:", v.asCompactString, "\nverbose:", v.asVerboseString)


def test_view_keeps_its_own_clone():
    e = fatal()
    v = pane(e)
    c = v._feClone
    assert c is not e and c.isClone and v._feClone is c
    e._ForceCleanUp()
    assert v.isValid and (v.dtaskUID, v.dtaskName, v.errorMessage, v.errorImpact) == (12, "Worker", "disk full",
                                                                                      EI.eByFatalError)
    assert v.errorCode == EC.VFE_00454 and pane(fatal(code=ANON)).errorCode is None
    v.CleanUp()
    assert c.isInvalid and v._feClone is None


@pytest.mark.parametrize("bRTT, pythread, corejob, coreworker", [
    (None, True, False, False), (True, False, True, False), (False, False, False, True)])
def test_reporter_flags(bRTT, pythread, corejob, coreworker):
    v = pane(fatal(), bRTT=bRTT, bFFE_=None)
    assert (v.isReportedByPyThread, v.isReportedByCoreJob, v.isReportedByCoreWorker) == (pythread, corejob, coreworker)
    assert v._isFFE is False and pane(fatal(), bFFE_=True)._isFFE is True


@pytest.mark.parametrize("ferr", [lambda: None, lambda: _FatalLog(LT.WNG)], ids=["none", "invalid fatal error"])
def test_invalid_view_answers_from_its_own_fields(ferr, reports):
    v = pane(ferr(), bRTT=None)
    assert not v.isValid and v._isInvalid
    assert (v.dtaskUID, v.dtaskName, v.errorMessage, v.errorCode, v.errorImpact) == (None,) * 5
    assert (v.asCompactString, v.asVerboseString, v.ToString()) == (None,) * 3 and str(v) == ""
    assert (v.lcCompID, v.hostThreadID, v.hostThreadName, v.isReportedByPyThread) == (CID.eXTask, 4711, "Thread-9", True)
    v.CleanUp()
    assert v.lcCompID is CID.eXTask
    v._UpdateTaskInfo(True, Task())
    assert v.isReportedByPyThread


def test_task_info_update():
    v = pane(fatal(name=None, uid=None), bRTT=None)
    v._UpdateTaskInfo(False, Task("Engine", 31))
    assert v.isReportedByCoreWorker and (v.dtaskUID, v.dtaskName) == (31, "Engine")
    v._UpdateTaskInfo(True, Task(None, None))
    assert v.isReportedByCoreJob and (v.dtaskUID, v.dtaskName) == (31, "Engine")
    v._UpdateTaskInfo(None, None)
    assert v.isReportedByPyThread


def test_task_info_update_goes_through_a_replaced_adapt(monkeypatch):
    v = pane(fatal(name=None, uid=None), bRTT=None)
    seen = []
    monkeypatch.setattr(type(v._feClone), "_Adapt", lambda self, **kw: seen.append(kw))
    v._UpdateTaskInfo(False, Task("Engine", 31))
    assert seen == [dict(taskName_="Engine", taskID_=31)] and v.dtaskUID is None


def test_clean_up_empties_the_view():
    v = pane(fatal())
    fields = lambda: [getattr(v, "_VitalCausePane__" + n) for n in ("cid", "c", "bF", "bR", "id", "n")]  # noqa: E731
    assert fields() == [CID.eXTask, v._feClone, False, True, 4711, "Thread-9"]
    v.CleanUp()
    assert fields() == [None] * 6
    assert not v.isValid and v.isReportedByPyThread and not v.isReportedByCoreJob and not v._isFFE
    assert (v.lcCompID, v.hostThreadID, v.hostThreadName) == (None, None, None)
    v.CleanUp()


def test_arguments_are_keyword_only():
    with pytest.raises(TypeError):
        _VitalCausePane(CID.eXTask, fatal())
