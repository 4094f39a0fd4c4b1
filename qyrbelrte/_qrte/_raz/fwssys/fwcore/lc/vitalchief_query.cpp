// The lifecycle manager's API queries. Each reads the API lock once: a manager cleaned up
// meanwhile (no lock, or no longer registered) answers as an unregistered one.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"

namespace qyr {

using namespace vitalchief_detail;

namespace {

constexpr const char* kTsk = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobroster";

// The task's badge drives an application task.
bool DrivesXTask(py::handle task_) {
  if (task_.is_none()) return false;
  py::object badge = task_.attr("jobEmblem");
  return Flag(badge, "isDrivingXTask");
}

// The application's task object behind a framework task's connection, or none.
py::object XTaskOf(py::handle conn_) {
  if (conn_.is_none()) return py::none();
  py::object agent = conn_.attr("_utAgent");
  if (agent.is_none()) return py::none();
  return agent.attr("_xtInst");
}

}  // namespace

bool _LcManager::_IsLcErrorFree() {
  if (__hpDivBD()) return _LcFailure::IsLcErrorFree();
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return _LcFailure::IsLcErrorFree();
  HostLockHold hold(lock);
  bool res = _LcFailure::IsLcErrorFree();
  py::object gi = f_.Get(kGi);
  if (res && !gi.is_none()) res = !Flag(gi, "hasLcAnyFailureState");
  return res;
}

py::object _LcManager::_GetLcFailure() {
  if (__hpDivBD()) return _LcFailure::_GetLcFailure();
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return _LcFailure::_GetLcFailure();
  HostLockHold hold(lock);
  py::object res = _LcFailure::_GetLcFailure();
  py::object gi = f_.Get(kGi);
  if (res.is_none() && !gi.is_none()) {
    py::object pane = gi.attr("vitalCausePane");
    if (!pane.is_none())
      res = LcAttr("runvitality", "_LcFailureIFImpl")(pane.attr("ToString")(), pane.attr("errorMessage"),
                                                      pane.attr("errorCode"));
  }
  return res;
}

bool _LcManager::_IsXTaskRunning(py::handle xtUID_) {
  if (__hpDivBD()) return false;
  py::object predef = pyx::ImportAttr("qyrbelrte.api", "EXmsgPredefinedID");
  if (pyx::IsInstance(xtUID_, predef) && pyx::Equal(xtUID_, predef.attr("MainTask"))) {
    py::object mxt = __GetMainXTask();
    return !mxt.is_none() && pyx::Truth(mxt.attr("isRunning"));
  }
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return false;
  HostLockHold hold(lock);
  py::object tm = pyx::ImportAttr(kTsk, "_JobRoster")();
  py::object pi = f_.Get(kPi);
  if (__hpDivBC() || tm.is_none() || pi.is_none() || !pyx::Truth(pi.attr("_PxyIsVitalBrokerModeNormal")())) return false;
  py::object task = tm.attr("GetTask")(xtUID_, py::arg("bDoWarn_") = false);
  if (!DrivesXTask(task)) return false;
  py::object conn = task.attr("_utConn");
  return !conn.is_none() && pyx::Truth(conn.attr("_isRunning"));
}

namespace {
// The availability check of the task look-ups: the framework in normal operation.
bool LookUpAvailable(py::handle rs_, py::handle tm_, py::handle pi_) {
  if (!rs_.is_none() && pyx::Truth(rs_.attr("_HMLZAG")())) return false;
  if (tm_.is_none() || pi_.is_none()) return false;
  return pyx::Truth(pi_.attr("_PxyIsVitalBrokerModeNormal")());
}
}  // namespace

py::object _LcManager::_GetXTask(py::handle xtUID_) {
  py::object ts = f_.Get(kTs);
  if (ts.is_none() || !Flag(ts, "isIPC")) return py::none();
  if (__hpDivBD()) return py::none();
  if (pyx::Equal(xtUID_, py::int_(0))) return _GetCurXTask(false)[py::int_(0)];
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return py::none();
  HostLockHold hold(lock);
  py::object tm = pyx::ImportAttr(kTsk, "_JobRoster")();
  if (!LookUpAvailable(f_.Get(kRs), tm, f_.Get(kPi))) {
    journalface::_LogWarning(
        pyx::Str(_CoreWordingVault::FormatTextPy(WK::eLogMsg_LcManager_TID_045, {py::reinterpret_borrow<py::object>(xtUID_)})));
    return py::none();
  }
  py::object task = tm.attr("GetTask")(xtUID_, py::arg("bDoWarn_") = false);
  if (!DrivesXTask(task)) return py::none();
  py::object xt = XTaskOf(task.attr("_utConn"));
  if (!xt.is_none() && Flag(xt, "isDetachedFromFW")) return py::none();
  return xt;
}

py::tuple _LcManager::_GetCurXTask(bool bRcTask_) {
  const py::tuple none = py::make_tuple(py::none(), py::none());
  if (__hpDivBD()) return none;
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return none;
  HostLockHold hold(lock);
  py::object tm = pyx::ImportAttr(kTsk, "_TJobRoster")();
  if (!LookUpAvailable(f_.Get(kRs), tm, f_.Get(kPi))) {
    journalface::_LogWarning(_CoreWordingVault::GetText(WK::eLogMsg_LcManager_TID_001));
    return none;
  }
  py::object task = tm.attr("_GetCurTask")(py::arg("bAutoEncl_") = true);
  if (!DrivesXTask(task)) return none;
  if (bRcTask_ && !Flag(task.attr("jobEmblem"), "isRcTask")) return none;
  py::object conn = task.attr("_utConn");
  py::object xt = XTaskOf(conn);
  if (xt.is_none()) return none;
  py::object cfg = conn.attr("_taskConfig");
  py::object rc = cfg.is_none() ? py::object(py::none()) : py::object(cfg.attr("_rcTaskInst"));
  if (Flag(xt, "isDetachedFromFW")) xt = py::none();
  return py::make_tuple(xt, rc);
}

py::object _LcManager::_GetCurRcTask() { return _GetCurXTask(true)[py::int_(1)]; }

}  // namespace qyr
