// The lifecycle manager's API queries. Each reads the API lock once: a manager cleaned up
// meanwhile (no lock, or no longer registered) answers as an unregistered one.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_querylock.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobview.hpp"

#include <typeinfo>

namespace qyr {

using namespace vitalchief_detail;
using vitalquery::ApiLockHold;

namespace {

constexpr const char* kTsk = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobroster";

// The look-ups below run on every message sent: the runtime's own task, badge and
// connection classes answer in C++ (jobhops, pyx hops), anything else by attribute.

// The task's badge drives an application task.
bool DrivesXTask(py::handle task_) {
  if (task_.is_none()) return false;
  py::object badge = jobhops::Badge(task_);
  return !badge.is_none() && jobhops::BadgeFlag(badge, jobhops::BadgeQ::kDrivingXTask);
}

// The application's task object behind a framework task's connection, or none.
py::object XTaskOf(py::handle conn_) {
  if (conn_.is_none()) return py::none();
  static pyx::Hop<_IUTaskConn> utAgent("_utAgent", pyx::HopKind::kVirtual);
  static const pyx::Name kXtInst{"_xtInst"};
  _IUTaskConn* link = utAgent.Native(conn_);
  py::object agent = link ? link->_utAgent() : pyx::Attr(conn_, utAgent.name());
  if (agent.is_none()) return py::none();
  return pyx::Attr(agent, kXtInst);
}

// The task manager (`_TJobRoster()` of its module, as a stand-in there answers).
py::object TaskManager() {
  static const pyx::Name kName{"_TJobRoster"};
  return pyx::Attr(pyx::Import(kTsk), kName)();
}

// The task manager's `_GetCurTask(bAutoEncl_=True)` and `GetTask(xtUID_, bDoWarn_=False)`.
py::object CurTask(py::handle tm_) {
  static pyx::Hop<_JobRosterCore> hop("_GetCurTask");
  if (_JobRosterCore* j = hop.Native(tm_)) return j->_GetCurTask(py::bool_(true));
  return pyx::Attr(tm_, hop.name())(py::arg("bAutoEncl_") = true);
}

py::object TaskByID(py::handle tm_, py::handle xtUID_) {
  static pyx::Hop<_TaskManager> hop("GetTask");
  if (_TaskManager* t = hop.Native(tm_)) return t->GetTask(py::reinterpret_borrow<py::object>(xtUID_), py::bool_(false));
  return pyx::Attr(tm_, hop.name())(xtUID_, py::arg("bDoWarn_") = false);
}

// The application task's own detachment query.
bool Detached(py::handle xt_) { return appjobview::IsDetached(xt_); }


}  // namespace

bool _LcManager::_IsLcErrorFree() {
  if (__hpDivBD()) return _LcFailure::IsLcErrorFree();
  // Asked per send: the answer kept while no write it reads was made since, and the API
  // lock is found free (a stop holding it is waited for below, as without a kept answer).
  const uint64_t count = lcfreecount::Read();
  if (const uint64_t kept = freeKept_.load(std::memory_order_relaxed);
      (kept >> 1) == count && ApiLockHold::FoundFree(freeLock_.ptr()) &&
      (!freeGuardCore_ || vitalquery::FoundFree(*freeGuardCore_)))
    return kept & 1;
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return _LcFailure::IsLcErrorFree();
  bool keepable = true;
  py::object guardLock;
  auto answer = [&] {
    bool res = _LcFailure::IsLcErrorFreeKeepable(keepable);
    py::object gi = f_.Get(kGi);
    if (res && !gi.is_none()) {
      // The guard's query by its own hop (asked on every send).
      static const pyx::Hop<_IVitality> failed("hasLcAnyFailureState", pyx::HopKind::kVirtual);
      _IVitality* v = failed.Native(gi);
      if (v && typeid(*v) == typeid(_VitalSentry)) {
        res = !static_cast<_VitalSentry*>(v)->HasAnyFailureOnSend(&guardLock);
        if (!guardLock.is_none() && !pyx::As<_LkRLockCore>(guardLock)) keepable = false;
      } else {
        res = !(v ? v->hasLcAnyFailureState() : pyx::Attr(gi, failed.name(), pyx::truth));
        keepable = false;  // a guard of another class answers by its own means
      }
    }
    return res;
  };
  // A free API lock is not taken.
  bool res;
  if (ApiLockHold::FoundFree(lock)) {
    res = answer();
  } else {
    ApiLockHold hold(lock);
    res = answer();
  }
  if (keepable) {
    freeGuardCore_ = guardLock ? pyx::As<_LkRLockCore>(guardLock) : nullptr;
    py::object oldLock = freeLock_.exchange(std::move(lock)), oldGuard = freeGuardLock_.exchange(std::move(guardLock));
    freeKept_.store((count << 1) | uint64_t(res), std::memory_order_relaxed);
  }
  return res;
}

py::object _LcManager::_GetLcFailure() {
  if (__hpDivBD()) return _LcFailure::_GetLcFailure();
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return _LcFailure::_GetLcFailure();
  ApiLockHold hold(lock);
  py::object res = _LcFailure::_GetLcFailure();
  py::object gi = f_.Get(kGi);
  if (res.is_none() && !gi.is_none()) {
    static const pyx::Hop<_IVitality> causeHop{"vitalCausePane", pyx::HopKind::kVirtual};
    _IVitality* v = causeHop.Native(gi);
    py::object pane = v ? v->vitalCausePane() : pyx::Attr(gi, causeHop.name());
    // The pane's view is read by its surface (any pane class answers these).
    if (!pane.is_none())
      res = LcAttr("runvitality", "_LcFailureIFImpl")(pyx::CallAttr(pane, "ToString"_n), pyx::Attr(pane, "errorMessage"_n),
                                                      pyx::Attr(pane, "errorCode"_n));
  }
  return res;
}

bool _LcManager::_IsXTaskRunning(py::handle xtUID_) {
  if (__hpDivBD()) return false;
  py::object predef = pyx::ImportAttr("qyrbelrte.api", "EXmsgPredefinedID");
  if (pyx::IsInstance(xtUID_, predef) && pyx::Equal(xtUID_, pyx::Attr(predef, "MainTask"_n))) {
    py::object mxt = __GetMainXTask();
    return !mxt.is_none() && pyx::Attr(mxt, "isRunning"_n, pyx::truth);
  }
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return false;
  ApiLockHold hold(lock);
  static const pyx::Name kJobRoster{"_JobRoster"};
  py::object tm = pyx::Attr(pyx::Import(kTsk), kJobRoster)();
  py::object pi = f_.Get(kPi);
  if (__hpDivBC() || tm.is_none() || pi.is_none() || !vitalhops::PxyAsk(pi, vitalhops::PxyQ::kModeNormal)) return false;
  py::object task = TaskByID(tm, xtUID_);
  if (!DrivesXTask(task)) return false;
  py::object conn = jobhops::UtConn(task);
  return !conn.is_none() && pyx::Attr(conn, "_isRunning"_n, pyx::truth);
}

namespace {
// The availability check of the task look-ups: the framework in normal operation.
bool LookUpAvailable(py::handle rs_, py::handle tm_, py::handle pi_) {
  if (!rs_.is_none() && vitalhops::RsAsk(rs_, vitalhops::RsQ::kAG)) return false;
  if (tm_.is_none() || pi_.is_none()) return false;
  return vitalhops::PxyAsk(pi_, vitalhops::PxyQ::kModeNormal);
}
}  // namespace

py::object _LcManager::_GetXTask(py::handle xtUID_) {
  py::object ts = f_.Get(kTs);
  if (ts.is_none() || !vitalhops::IsIPC(ts)) return py::none();
  if (__hpDivBD()) return py::none();
  if (pyx::Equal(xtUID_, py::int_(0))) return _GetCurXTask(false)[py::int_(0)];
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return py::none();
  ApiLockHold hold(lock);
  static const pyx::Name kJobRoster{"_JobRoster"};
  py::object tm = pyx::Attr(pyx::Import(kTsk), kJobRoster)();
  if (!LookUpAvailable(f_.Get(kRs), tm, f_.Get(kPi))) {
    journalface::_LogWarning(
        pyx::Str(_CoreWordingVault::FormatTextPy(K::eLogMsg_LcManager_TID_045, {py::reinterpret_borrow<py::object>(xtUID_)})));
    return py::none();
  }
  py::object task = TaskByID(tm, xtUID_);
  if (!DrivesXTask(task)) return py::none();
  py::object xt = XTaskOf(jobhops::UtConn(task));
  if (!xt.is_none() && Detached(xt)) return py::none();
  return xt;
}

py::tuple _LcManager::_GetCurXTask(bool bRcTask_) {
  const py::tuple none = py::make_tuple(py::none(), py::none());
  if (__hpDivBD()) return none;
  py::object lock = f_.Get(kLa);
  if (lock.is_none()) return none;
  ApiLockHold hold(lock);
  py::object tm = TaskManager();
  if (!LookUpAvailable(f_.Get(kRs), tm, f_.Get(kPi))) {
    journalface::_LogWarning(_CoreWordingVault::GetText(K::eLogMsg_LcManager_TID_001));
    return none;
  }
  py::object task = CurTask(tm);
  if (!DrivesXTask(task)) return none;
  if (bRcTask_) {
    py::object badge = jobhops::Badge(task);
    if (badge.is_none() || !jobhops::BadgeFlag(badge, jobhops::BadgeQ::kRcTask)) return none;
  }
  py::object conn = jobhops::UtConn(task);
  py::object xt = XTaskOf(conn);
  if (xt.is_none()) return none;
  static pyx::Hop<_IUTaskConn> taskConfig("_taskConfig", pyx::HopKind::kVirtual);
  static const pyx::Name kRcInst{"_rcTaskInst"};
  _IUTaskConn* link = taskConfig.Native(conn);
  py::object cfg = link ? link->_taskConfig() : pyx::Attr(conn, taskConfig.name());
  py::object rc = cfg.is_none() ? py::object(py::none()) : pyx::Attr(cfg, kRcInst);
  if (Detached(xt)) xt = py::none();
  return py::make_tuple(xt, rc);
}

py::object _LcManager::_GetCurRcTask() { return _GetCurXTask(true)[py::int_(1)]; }

}  // namespace qyr
