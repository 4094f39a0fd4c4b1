// The framework thread's thread body, start, stop and join.
#include <optional>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitwatch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobglance.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"

namespace qyr {

using namespace coreworker_detail;
using namespace corejobkit;
using taskstate::PredicateAt;

namespace {

void ReleaseLockKits(py::handle taskID_) {
  if (taskID_.is_none()) return;
  if (std::shared_ptr<_LockKitGuard> g = _LockKitGuard::_GetInstance())
    g->ReleaseAcquiredLockKits(pyx::IndexAsInt64(taskID_));
}

}  // namespace

// ---- start hand-off ---------------------------------------------------------------------

namespace {
// A hand-off read from Python is no longer the start's own: the guard is told of it from now on.
py::object Seen(py::object sem_) {
  if (_LockKitBase* s = sem_ && !sem_.is_none() ? pyx::As<_LockKitBase>(sem_) : nullptr) s->_EndQuiet(true);
  return sem_;
}
}  // namespace

py::object _CoreWorker::startStopSem_() {
  if (_isInvalid()) return py::none();
  _LockKitHold t(StateMutexRes());
  return Seen(f_.Get(kS));
}

py::object _CoreWorker::StartSemField() { return Seen(f_.Get(kS)); }

py::object _CoreWorker::TakeStartSem() { return TakeStartSem(_LkThreadID()); }

py::object _CoreWorker::TakeStartSem(int64_t tid_) {
  _LockKitHold t(StateMutexRes(), tid_);
  py::object sem = f_.Exchange(kS, py::none());
  return sem ? sem : py::object(py::none());
}

void _CoreWorker::GiveSem(py::handle sem_) {
  if (!sem_ || sem_.is_none()) return;
  // By name, as before, without a bound method made for the one call.
  PyObject* args[] = {sem_.ptr()};
  PyObject* r = PyObject_VectorcallMethod(PYX_INTERNED("Give"), args, 1, nullptr);
  if (!r) throw py::error_already_set();
  Py_DECREF(r);
}

void _CoreWorker::CompleteRuntimeIDs() { CompleteRuntimeIDs(_LkThreadID()); }

void _CoreWorker::CompleteRuntimeIDs(int64_t tid_) {
  // Both ids of the runtime's own badge read in one step, each by its attribute otherwise.
  static pyx::KeepsCpp<2> ids({"threadUID", "threadNID"});
  const bool nidSupported = _JobKit::IsNativeThreadIdSupported();
  auto filed = [nidSupported](py::handle uid_, py::handle nid_) {
    return !uid_.is_none() && (!nid_.is_none() || !nidSupported);
  };
  // Both the starter and the task's thread ask, and the second finds both ids filed: the
  // runtime's own badge tells so without running code, and nothing is left to do under
  // the mutex then.
  if (py::object badge = jobEmblem(); !badge.is_none())
    if (const _JobEmblem* b = ids.Typed<_JobEmblem>(badge); b && filed(b->threadUID(), b->threadNID())) return;
  _LockKitHold d(LockKitResOf(_tdMtx()), tid_);
  py::object badge = jobEmblem();
  if (badge.is_none()) return;
  py::object uid, nid;
  if (const _JobEmblem* b = ids.Typed<_JobEmblem>(badge)) {
    uid = b->threadUID();
    nid = b->threadNID();
  } else {
    uid = pyx::Attr(badge, "threadUID");
    nid = pyx::Attr(badge, "threadNID");
  }
  if (filed(uid, nid)) return;
  py::object host = dHThrd();
  if (uid.is_none()) uid = _JobKit::GetPyThreadUID(host);
  if (nid.is_none() && nidSupported) nid = _JobKit::GetPyThreadNID(host);
  static const pyx::Hop<_JobEmblem> update("_UpdateRuntimeIDs");
  if (_JobEmblem* e = update.Native(badge); e && !pyx::OnInstance(badge, update.name().get())) {
    e->_UpdateRuntimeIDs(uid, nid);
  } else {
    pyx::Attr(badge, update.name())(py::arg("threadUID_") = uid, py::arg("threadNID_") = nid);
  }
}

// ---- thread body ------------------------------------------------------------------------

void _CoreWorker::HostThreadBody() {
  // The task id is read now: the lock kits go back even when the task is cleaned up first.
  py::object taskID = BadgeValue("dtaskUID");
  py::object sem = py::none();
  bool given = false;
  auto giveOnce = [&] {
    if (given) return;
    given = true;
    GiveSem(sem);
  };
  // A runtime semaphore whose give is its own is given in C++ (as its binding would). On the
  // task's own thread, with the manager's own look-up, the guard's notice needs no look-up:
  // a hand-off still the start's own keeps it as a give by a task without a booking, any
  // other books it against the task the thread's key files (what the look-up would answer).
  auto giveOwn = [&] {
    if (given) return;
    static pyx::KeepsCpp<2> ownGive({"Give", "_Give"});
    _BinarySemaphore* own = sem.is_none() ? nullptr : pyx::As<_BinarySemaphore>(sem, pyx::exactly);
    if (PyObject** dict = own ? _PyObject_GetDictPtr(sem.ptr()) : nullptr; dict && *dict && PyDict_GET_SIZE(*dict) != 0)
      own = nullptr;
    if (!own || !own->_NativeHooks() || !ownGive(Py_TYPE(sem.ptr()))) {
      giveOnce();
      return;
    }
    given = true;
    py::object self = Self(), host = dHThrd();
    const bool here = _LockKitBase::_IsLockKitGuardEnabled() && _JobRosterCore::OwnLookUpHere(self, host);
    // A hand-off still the start's own: this task holds no booking of it, whoever it is.
    if (here && own->_IsQuiet()) {
      own->_GiveUnbooked();
      return;
    }
    std::optional<_LkCurTaskScope> scope;
    if (here)
      if (std::optional<std::optional<int64_t>> uid = _JobRosterCore::OwnThreadGuardUID(self, host)) scope.emplace(*uid);
    own->Give();
  };
  // Answers whether the lock kits go back.
  auto body = [&] {
    // A start hand-off found by a guard is still given: the starter never waits for ever.
    if (!StateInAny({PredicateAt("isStarted")})) {
      report::Fatal(EC::VFE_00222);
      sem = TakeStartSem();
      giveOnce();
      return false;
    }
    if (isEnclosingPyThread()) {
      report::Fatal(EC::VFE_00223);
      sem = TakeStartSem();
      giveOnce();
      return false;
    }
    // The thread's id read once for both holds.
    const int64_t tid = _LkThreadID();
    sem = TakeStartSem(tid);
    if (sem.is_none()) {
      report::Fatal(EC::VFE_00224);
      return true;
    }
    CompleteRuntimeIDs(tid);
    _CheckSetJobCondition(StateObj(S::eRunning), false);
    const bool driving = EmblemTruth(jobEmblem(), "isDrivingXTask");
    if (driving) FileLcTLB();
    giveOwn();
    // Given once and for all: the starter finds the hand-off held by nobody else, so it is
    // kept for the next start rather than made again for each one while this task runs.
    sem = py::none();
    _JobKit::_HMVPR();
    if (driving) {
      _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
      std::optional<jobtally::Run> tally;
      jobglance::OpenRun(tally, taskID, _utConn());
      ExecuteXTask_();
      jobglance::CloseRun(tally, *this);
    } else {
      RunTarget();
    }
    return true;
  };
  auto failed = [&] {
    giveOnce();
    EndFailed();
    ReleaseLockKits(taskID);
  };
  if (OnFailure(body, failed)) ReleaseLockKits(taskID);
}

void _CoreWorker::EndFailed() {
  // What escaped the task's code ends the task failed, so that no join waits for it; the
  // exception itself goes on to the host or the caller.
  try {
    if (!_isInvalid() && StateInAny({PredicateAt("isStarted")}) && !StateInAny({PredicateAt("isTerminated")}))
      _CheckSetJobCondition(StateObj(S::eFailed), false);
  } catch (const py::error_already_set&) {
  }
}

void _CoreWorker::RunTarget() {
  py::object prof = dthreadProfile_();
  py::object args = pyx::Attr(prof, "args", pyx::orValue(py::none())), kwargs = pyx::Attr(prof, "kwargs", pyx::orValue(py::none()));
  py::object target = pyx::Attr(prof, "threadTarget", pyx::orValue(py::none()));
  _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eRunningNonDrivingXTaskASyncThread));
  if (!target.is_none()) CallWith(target, args, kwargs);
  std::optional<S> next;
  if (StateInAny({PredicateAt("isTerminated")})) {
    next.reset();
  } else if (StateInAny({PredicateAt("isAborting")})) {
    next = S::eFailed;
  } else if (StateInAny({PredicateAt("isCanceling")})) {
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
  // The starter's id read once for its holds.
  const int64_t tid = _LkThreadID();
  {
    _LockKitHold ma(ApiMutex(), tid);
    if (encl && !semStart_.is_none()) {
      report::Fatal(EC::VFE_00213);
      return py::bool_(false);
    }
    static const jobhops::ModuleMember semCls("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit", "_BinarySemaphore");
    if (!encl && !pyx::IsInstance(semStart_, semCls.Get())) {
      report::Fatal(EC::VFE_00214);
      return py::bool_(false);
    }
    // The task manager's verdict of this start, where it still stands, instead of a second
    // decision on the same state (the pre-check's own steps: the enclosing query first).
    std::optional<bool> res;
    if (tskOpPCheck_.is_none() && _JobActsPreCheck::OwnUseKept()) {
      (void)isEnclosingPyThread();  // asked as before (an override runs)
      py::object state = _tskState(), host = _dHThrd();
      std::optional<_EJobActsCTID> v = jobacts::KeptStart::Take(Self().ptr(), state, host);
      if (!v) v = _JobActsPreCheck::Verdict(_EJobActsID::eStart, state, host, true);
      if (v && (jobacts::IsNotApplicable(*v) || jobacts::IsIgnorable(*v))) res = jobacts::IsIgnorable(*v);
    } else {
      res = PreCheck(*this, _EJobActsID::eStart, tskOpPCheck_).Settled();
    }
    if (res) {
      // No host thread will give it: the caller's take must return at once.
      if (*res && !semStart_.is_none()) GiveSem(semStart_);
      return py::bool_(*res);
    }
    if (!encl) {
      _LockKitHold t(StateMutexRes(), tid);
      f_.Set(kS, semStart_);
      _CheckSetJobCondition(StateObj(S::ePendingRun), false);
    }
  }
  py::object comp = _GetLcCompID();
  // The id's predicate in C++ while the enumeration keeps its own.
  static pyx::KeepsCpp<1> mainXKept({"isMainXtask"});
  std::optional<_ELcCompID> compv =
      !pyx::IsNone(comp) && mainXKept(Py_TYPE(comp.ptr())) ? pyx::EnumMemberOf<_ELcCompID>(comp) : std::nullopt;
  const bool mainX = compv ? lccomp::IsMainXtask(*compv) : pyx::Attr(comp, "isMainXtask", pyx::truthIfGiven);
  Bookmark bm(*this, curTask_);
  py::object self = Self();

  if (encl) {
    if (mainX && !_PcIsMainXTaskStarted()) _PcSetLcOperationalState(comp, py::bool_(true), self);
    bm.During(_EFwApiBookmarkID::eXTaskApiBeginActionStart, [this] { SyncStart_(); });
    if (_isInvalid() || _PcIsVitalBrokerModeShutdown()) return py::bool_(false);
    if (mainX && !StateInAny({PredicateAt("isFailed")}) && !_PcIsMainXTaskFailed() && !_PcIsMainXTaskStopped())
      _PcSetLcOperationalState(comp, py::bool_(false), self);
    return py::bool_(true);
  }

  bool started = false;
  std::optional<py::error_already_set> refusal;
  bm.During(_EFwApiBookmarkID::eXTaskApiBeginActionStart, [&] {
    _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
    // A Ctrl+C is the caller's, as is whatever came once the thread runs.
    started = _JobKit::StartTaskHThread(dHThrd(), refusal);
  });
  if (!started) {
    // The host thread does not run: the hand-off is taken back (the caller will not wait
    // on it) and the task ends failed, so that no join waits for it.
    TakeStartSem(tid);
    if (!StateInAny({PredicateAt("isTerminated")})) _CheckSetJobCondition(StateObj(S::eFailed), false);
    return py::bool_(false);
  }
  CompleteRuntimeIDs(tid);
  if (mainX) {
    if (StateInAny({PredicateAt("isFailed")}) || _PcIsMainXTaskFailed()) {
    } else if (StateInAny({PredicateAt("isDone")})) {
      if (!_PcIsMainXTaskStopped()) _PcSetLcOperationalState(comp, py::bool_(false), self);
    } else if (!_PcIsMainXTaskStarted()) {
      _PcSetLcOperationalState(comp, py::bool_(true), self);
    }
  }
  return py::bool_(true);
}

void _CoreWorker::SyncStart_() {
  _CheckSetJobCondition(StateObj(S::eRunning), false);
  if (!EmblemTruth(jobEmblem(), "isDrivingXTask")) {
    _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eRunningNonDrivingXTaskSyncThread));
    return;
  }
  const bool wasMainRun = std::exchange(syncMainRun_, _PyOS_IsMainThread() != 0);
  OnFailure(
      [this] {
        FileLcTLB();
        _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
        std::optional<jobtally::Run> tally;
        jobglance::OpenRun(tally, BadgeValue("dtaskUID"), _utConn());
        ExecuteXTask_();
        jobglance::CloseRun(tally, *this);
      },
      [this, wasMainRun] {
        syncMainRun_ = wasMainRun;
        EndFailed();
      });
  syncMainRun_ = wasMainRun;
}

// ---- stop -------------------------------------------------------------------------------

py::object _CoreWorker::_StopTask(py::object bCancel_, py::object /*semStop_*/, py::object tskOpPCheck_,
                                  py::object curTask_) {
  if (!tskOpPCheck_) tskOpPCheck_ = py::none();
  if (!curTask_) curTask_ = py::none();
  const bool cancel = bCancel_ && pyx::Truth(bCancel_);
  if (dHThrd().is_none()) return py::bool_(false);
  // A start hand-off still pending (read as the field's getter does, which tells nobody).
  const bool pending = [this] {
    if (_isInvalid()) return false;
    _LockKitHold t(StateMutexRes());
    return !f_.IsNone(kS);
  }();
  if (pending) {
    report::Fatal(EC::VFE_00218);
    return py::bool_(false);
  }
  _LockKitHold ma(ApiMutex());
  const _EJobActsID op = cancel ? _EJobActsID::eCancel : _EJobActsID::eStop;
  if (std::optional<bool> res = PreCheck(*this, op, tskOpPCheck_).Settled()) return py::bool_(*res);
  // The bookmark is set and put back under the data mutex, the request under the state mutex.
  Bookmark bm(*this, curTask_);
  bm.Mark(_tdMtx(), _EFwApiBookmarkID::eXTaskApiBeginActionStop);
  Always(
      [&] {
        _LockKitHold t(StateMutexRes());
        _CheckSetJobCondition(StateObj(cancel ? S::ePendingCancelRequest : S::ePendingStopRequest), false);
      },
      [&] { bm.Restore(_tdMtx()); });
  return py::bool_(true);
}

// ---- join -------------------------------------------------------------------------------

py::object _CoreWorker::_JoinTask(py::object timeout_, py::object tskOpPCheck_, py::object curTask_) {
  JoinReports reports{[this] { return logPrefix_(); },
                      [this] { return Fmt(K::eMisc_Shared_FmtStr_001, {Word(K::eMisc_Task), pyx::Str(dtaskName())}); },
                      EC::FE_00020, EC::VUE_00022, EC::VUE_00023};
  return JoinWith(timeout_, tskOpPCheck_, curTask_, ApiMutex(), reports, [] {});
}

}  // namespace qyr
