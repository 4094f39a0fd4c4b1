// The framework thread's thread body, start, stop and join.
#include <optional>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitwatch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"

namespace qyr {

using namespace coreworker_detail;

namespace {

// A precheck of an operation: the caller's, brought up to date, or a new one that the
// operation owns (cleaned up by `Done`).
class PreCheck {
 public:
  PreCheck(_AbsCoreJob& t_, _EJobActsID op_, py::handle given_) : own_(given_.is_none()) {
    py::object op = pyx::EnumObject(op_);
    if (own_) {
      pc_ = py::cast(_JobActsPreCheck::Create(op, t_._tskState(), t_._dHThrd(), py::bool_(t_.isEnclosingPyThread()),
                                              true));
    } else {
      pc_ = py::reinterpret_borrow<py::object>(given_);
      pc_.attr("Update")(py::arg("taskOpID_") = op, py::arg("bReportErr_") = true);
    }
  }
  // The answer of an operation that the precheck settles (not applicable: false,
  // ignorable: true), else empty; a precheck made here is cleaned up either way.
  std::optional<bool> Settled() {
    std::optional<bool> res;
    if (Flag(pc_, "isNotApplicable") || Flag(pc_, "isIgnorable")) res = Flag(pc_, "isIgnorable");
    if (own_ && pc_) pc_.attr("CleanUp")();
    pc_ = py::object();
    return res;
  }

 private:
  bool own_;
  py::object pc_;
};

// Runs `f_` with the calling task's bookmark set to `during_`, and gives the task its
// earlier bookmark back on every way out. Nothing is set without a saved bookmark.
template <class F>
void WithBookmark(py::handle curTask_, py::handle saved_, _EFwApiBookmarkID during_, F&& f_) {
  if (saved_.is_none()) {
    f_();
    return;
  }
  curTask_.attr("_SetFwApiBookmark")(pyx::EnumObject(during_));
  try {
    f_();
  } catch (...) {
    curTask_.attr("_SetFwApiBookmark")(saved_);
    throw;
  }
  curTask_.attr("_SetFwApiBookmark")(saved_);
}

// The calling task's bookmark while a thread that drives an application task is started,
// stopped or joined on its behalf; none otherwise.
py::object SavedBookmark(_AbsCoreJob& t_, py::handle curTask_) {
  if (curTask_.is_none() || !Flag(t_.jobEmblem(), "isDrivingXTask")) return py::none();
  return curTask_.attr("fwApiBookmarkID");
}

void ReleaseLockKits(py::handle taskID_) {
  if (taskID_.is_none()) return;
  if (std::shared_ptr<_LockKitGuard> g = _LockKitGuard::_GetInstance())
    g->ReleaseAcquiredLockKits(pyx::IndexAsInt64(taskID_));
}

}  // namespace

// ---- start hand-off ---------------------------------------------------------------------

py::object _CoreWorker::startStopSem_() {
  if (_isInvalid()) return py::none();
  Hold t(_tstMtx());
  return Field(kS);
}

py::object _CoreWorker::TakeStartSem() {
  py::object tst = _tstMtx();
  Hold t(tst);
  py::object sem = Exchange(kS, py::none());
  return sem ? sem : py::object(py::none());
}

void _CoreWorker::GiveSem(py::handle sem_) {
  if (sem_ && !sem_.is_none()) sem_.attr("Give")();
}

void _CoreWorker::CompleteRuntimeIDs() {
  Hold d(_tdMtx());
  py::object badge = jobEmblem();
  if (badge.is_none()) return;
  py::object uid = badge.attr("threadUID"), nid = badge.attr("threadNID");
  const bool nidSupported = _JobKit::IsNativeThreadIdSupported();
  if (!uid.is_none() && (!nid.is_none() || !nidSupported)) return;
  py::object host = dHThrd();
  if (uid.is_none()) uid = _JobKit::GetPyThreadUID(host);
  if (nid.is_none() && nidSupported) nid = AttrOrNone(host, "native_id");
  badge.attr("_UpdateRuntimeIDs")(py::arg("threadUID_") = uid, py::arg("threadNID_") = nid);
}

// ---- thread body ------------------------------------------------------------------------

void _CoreWorker::ThreadBody_() {
  // The task id is read now: the lock kits go back even when the task is cleaned up first.
  py::object taskID = BadgeValue("dtaskUID");
  py::object sem = py::none();
  bool given = false;
  auto giveOnce = [&] {
    if (given) return;
    given = true;
    GiveSem(sem);
  };
  try {
    // A start hand-off found by a guard is still given: the starter never waits for ever.
    if (!StatePredicate("isStarted")) {
      Fatal(EC::VFE_00222);
      sem = TakeStartSem();
      giveOnce();
      return;
    }
    if (isEnclosingPyThread()) {
      Fatal(EC::VFE_00223);
      sem = TakeStartSem();
      giveOnce();
      return;
    }
    sem = TakeStartSem();
    if (sem.is_none()) {
      Fatal(EC::VFE_00224);
      ReleaseLockKits(taskID);
      return;
    }
    CompleteRuntimeIDs();
    _CheckSetJobCondition(StateObj(S::eRunning), false);
    const bool driving = Flag(jobEmblem(), "isDrivingXTask");
    if (driving) CreateLcTLB();
    giveOnce();
    _JobKit::_HMVPR();
    if (driving) {
      _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
      ExecuteXTask_();
    } else {
      RunTarget();
    }
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;  // the host ends the thread at exit
#endif
  } catch (...) {
    giveOnce();
    EndFailed();
    ReleaseLockKits(taskID);
    throw;
  }
  ReleaseLockKits(taskID);
}

void _CoreWorker::EndFailed() {
  // What escaped the task's code ends the task failed, so that no join waits for it; the
  // exception itself goes on to the host or the caller.
  try {
    if (!_isInvalid() && StatePredicate("isStarted") && !StatePredicate("isTerminated"))
      _CheckSetJobCondition(StateObj(S::eFailed), false);
  } catch (const py::error_already_set&) {
  }
}

void _CoreWorker::RunTarget() {
  py::object prof = dthreadProfile_();
  py::object args = AttrOrNone(prof, "args"), kwargs = AttrOrNone(prof, "kwargs");
  py::object target = AttrOrNone(prof, "threadTarget");
  _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eRunningNonDrivingXTaskASyncThread));
  if (!target.is_none()) CallWith(target, args, kwargs);
  std::optional<S> next;
  if (StatePredicate("isTerminated")) {
    next.reset();
  } else if (StatePredicate("isAborting")) {
    next = S::eFailed;
  } else if (StatePredicate("isCanceling")) {
    next = S::eCanceled;
  } else {
    next = S::eDone;
  }
  if (next) _CheckSetJobCondition(StateObj(*next), false);
}

// ---- start ------------------------------------------------------------------------------

py::object _CoreWorker::_StartTask(py::object semStart_, py::object tskOpPCheck_, py::object curTask_) {
  if (!semStart_) semStart_ = py::none();
  if (!tskOpPCheck_) tskOpPCheck_ = py::none();
  if (!curTask_) curTask_ = py::none();
  if (dHThrd().is_none()) return py::bool_(false);
  if (!_PcIsLcOperable()) return py::bool_(false);
  const bool encl = isEnclosingPyThread();
  {
    Hold ma(Field(kMa));
    if (encl && !semStart_.is_none()) {
      Fatal(EC::VFE_00213);
      return py::bool_(false);
    }
    if (!encl && !pyx::IsInstance(semStart_, pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit",
                                                             "_BinarySemaphore"))) {
      Fatal(EC::VFE_00214);
      return py::bool_(false);
    }
    if (std::optional<bool> res = PreCheck(*this, _EJobActsID::eStart, tskOpPCheck_).Settled()) {
      // No host thread will give it: the caller's take must return at once.
      if (*res && !semStart_.is_none()) GiveSem(semStart_);
      return py::bool_(*res);
    }
    if (!encl) {
      Hold t(_tstMtx());
      SetField(kS, semStart_);
      _CheckSetJobCondition(StateObj(S::ePendingRun), false);
    }
  }
  py::object comp = _GetLcCompID();
  const bool mainX = Flag(comp, "isMainXtask");
  py::object saved = SavedBookmark(*this, curTask_);
  py::object self = Self();

  if (encl) {
    if (mainX && !_PcIsMainXTaskStarted()) _PcSetLcOperationalState(comp, py::bool_(true), self);
    WithBookmark(curTask_, saved, _EFwApiBookmarkID::eXTaskApiBeginActionStart, [this] { SyncStart_(); });
    if (_isInvalid() || _PcIsVitalBrokerModeShutdown()) return py::bool_(false);
    if (mainX && !StatePredicate("isFailed") && !_PcIsMainXTaskFailed() && !_PcIsMainXTaskStopped())
      _PcSetLcOperationalState(comp, py::bool_(false), self);
    return py::bool_(true);
  }

  bool started = false;
  WithBookmark(curTask_, saved, _EFwApiBookmarkID::eXTaskApiBeginActionStart, [&] {
    _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
    try {
      started = _JobKit::_StartHThread(dHThrd());
    } catch (const py::error_already_set&) {
      started = false;
    }
  });
  if (!started) {
    // The host thread does not run: the hand-off is taken back (the caller will not wait
    // on it) and the task ends failed, so that no join waits for it.
    TakeStartSem();
    if (!StatePredicate("isTerminated")) _CheckSetJobCondition(StateObj(S::eFailed), false);
    return py::bool_(false);
  }
  CompleteRuntimeIDs();
  if (mainX) {
    if (StatePredicate("isFailed") || _PcIsMainXTaskFailed()) {
    } else if (StatePredicate("isDone")) {
      if (!_PcIsMainXTaskStopped()) _PcSetLcOperationalState(comp, py::bool_(false), self);
    } else if (!_PcIsMainXTaskStarted()) {
      _PcSetLcOperationalState(comp, py::bool_(true), self);
    }
  }
  return py::bool_(true);
}

void _CoreWorker::SyncStart_() {
  _CheckSetJobCondition(StateObj(S::eRunning), false);
  if (!Flag(jobEmblem(), "isDrivingXTask")) {
    _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eRunningNonDrivingXTaskSyncThread));
    return;
  }
  try {
    CreateLcTLB();
    _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
    ExecuteXTask_();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    EndFailed();
    throw;
  }
}

// ---- stop -------------------------------------------------------------------------------

py::object _CoreWorker::_StopTask(py::object bCancel_, py::object /*semStop_*/, py::object tskOpPCheck_,
                                  py::object curTask_) {
  if (!tskOpPCheck_) tskOpPCheck_ = py::none();
  if (!curTask_) curTask_ = py::none();
  const bool cancel = bCancel_ && pyx::Truth(bCancel_);
  if (dHThrd().is_none()) return py::bool_(false);
  if (!startStopSem_().is_none()) {
    Fatal(EC::VFE_00218);
    return py::bool_(false);
  }
  Hold ma(Field(kMa));
  const _EJobActsID op = cancel ? _EJobActsID::eCancel : _EJobActsID::eStop;
  if (std::optional<bool> res = PreCheck(*this, op, tskOpPCheck_).Settled()) return py::bool_(*res);
  py::object saved = SavedBookmark(*this, curTask_);
  if (!saved.is_none()) {
    Hold d(_tdMtx());
    curTask_.attr("_SetFwApiBookmark")(pyx::EnumObject(_EFwApiBookmarkID::eXTaskApiBeginActionStop));
  }
  {
    Hold t(_tstMtx());
    _CheckSetJobCondition(StateObj(cancel ? S::ePendingCancelRequest : S::ePendingStopRequest), false);
  }
  if (!saved.is_none()) {
    Hold d(_tdMtx());
    curTask_.attr("_SetFwApiBookmark")(saved);
  }
  return py::bool_(true);
}

// ---- join -------------------------------------------------------------------------------

bool _CoreWorker::JoinWait(py::handle timeout_, bool& bCsds_) {
  auto ended = [this] { return _isInvalid() || StatePredicate("isTerminated"); };
  auto csds = [this] {
    py::object dyn = _lcDynTLB();
    return !dyn.is_none() && Flag(dyn, "_isCsdsRunning");
  };
  if (isEnclosingPyThread()) {
    std::optional<_TimeAlert> alert;
    if (!timeout_.is_none()) {
      alert.emplace(timeout_.cast<_Timeout&>().toNSec().value_or(0));
      alert->_CheckAlert();
    }
    for (;;) {
      if (ended()) return true;
      if (csds()) {
        bCsds_ = true;
        return false;
      }
      _JobKit::SleepMS(static_cast<int64_t>(10));
      // A task that ended meanwhile has ended, whatever the alert says.
      if (ended()) return true;
      if (alert && alert->_CheckAlert()) return false;
    }
  }
  int64_t tmoMS = timeout_.is_none() ? 0 : timeout_.cast<_Timeout&>().toMSec().value_or(0);
  int64_t slice = _JobTimeSheet::_GetLcMonitorCyclicRunPauseTimespanMS().value_or(100);
  if (tmoMS > 0 && tmoMS < slice) slice = tmoMS;
  int64_t waited = 0;
  py::float_ sliceSec(static_cast<double>(slice) / 1000.0);
  for (;;) {
    py::object host = dHThrd();
    if (host.is_none()) return false;
    _JobKit::JoinPyThread(host, sliceSec);
    waited += slice;
    // The end of the task is tested before the time-out: a task that ended within the
    // last slice has been joined.
    if (ended()) return true;
    // A host thread that reports itself ended while its task has not (the host marks a
    // thread stopped when a join of it is interrupted) returns each join at once: the
    // slice is waited out instead of spinning.
    if (!pyx::Truth(host.attr("is_alive")())) {
      _JobKit::SleepMS(slice);
      if (ended()) return true;
    }
    if (tmoMS > 0 && waited >= tmoMS) return false;
    if (csds()) {
      bCsds_ = true;
      return false;
    }
  }
}

py::object _CoreWorker::_JoinTask(py::object timeout_, py::object tskOpPCheck_, py::object curTask_) {
  if (!timeout_) timeout_ = py::none();
  if (!tskOpPCheck_) tskOpPCheck_ = py::none();
  if (!curTask_) curTask_ = py::none();
  if (_isInvalid() || dHThrd().is_none()) return py::bool_(false);
  py::object tmo = timeout_;
  if (!tmo.is_none()) {
    if (!_Timeout::IsTimeout(tmo, true)) return py::bool_(false);
    if (tmo.cast<_Timeout&>().isInfiniteTimeout()) tmo = py::none();
  }
  const std::string taskText = Fmt(K::eMisc_Shared_FmtStr_001, {Word(K::eMisc_Task), pyx::Str(dtaskName())});
  const std::string prefix = logPrefix_();
  py::object dyn = _lcDynTLB();
  if (!dyn.is_none() && Flag(dyn, "_isCsdsRunning")) return py::bool_(false);
  {
    Hold ma(Field(kMa));
    if (std::optional<bool> res = PreCheck(*this, _EJobActsID::eJoin, tskOpPCheck_).Settled()) return py::bool_(*res);
  }
  py::object saved = SavedBookmark(*this, curTask_);
  bool result = false, bCsds = false;
  py::object caught;
  WithBookmark(curTask_, saved, _EFwApiBookmarkID::eXTaskApiBeginActionJoin, [&] {
    try {
      result = JoinWait(tmo, bCsds);
    } catch (py::error_already_set& e) {
      py::object taskXcp = pyx::ImportAttr("qyrbelrte.api", "ITaskException");
      if (pyx::IsInstance(e.value(), taskXcp) || qyrfault::IsRuntimeXcp(e.value())) {
        // dropped
      } else if (e.matches(PyExc_KeyboardInterrupt)) {
        std::string msg = Fmt(K::eLogMsg_CoreJob_TID_002, {taskText});
        corecommons::_BookKBI(Fmt(K::eMisc_Shared_KeyboardInterrupt, {prefix, msg}));
      } else {
        caught = e.value();
      }
    }
  });
  if (caught) journalface::_LogUnhandledQyrBaseXcpEC(EC::FE_00020, caught);
  if (result || bCsds) return py::bool_(result);
  UserError(tmo.is_none() ? EC::VUE_00023 : EC::VUE_00022);
  return py::bool_(false);
}

}  // namespace qyr
