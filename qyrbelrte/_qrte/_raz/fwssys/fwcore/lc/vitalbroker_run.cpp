// The lifecycle proxy: operational state and failure notification, main task start,
// set-up finalisation and join, shutdown requests.
#include <algorithm>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

using namespace vitalbroker;

// ---- the API lock of a failure notice ------------------------------------------------------

namespace {
// A take of the API lock by a failure notice on this thread, until a failure request takes
// it over or the notice ends. Notices may nest (a notice from inside a request).
struct NoticeTake {
  const _VitalBroker* owner = nullptr;
  _VitalBroker::LockPtr lock;
  bool takenOver = false;
};
thread_local std::vector<NoticeTake*> tNoticeTakes;
}  // namespace

// Takes the API lock for a failure notice; releases it at the end of the notice unless a
// failure request on this thread has taken it over. The lock released is the one taken,
// also once the proxy has dropped its field.
class _VitalBroker::NoticeHold {
 public:
  NoticeHold(const _VitalBroker* owner_, LockPtr lock_) : t_{owner_, std::move(lock_), false} {
    t_.lock->lock();
    tNoticeTakes.push_back(&t_);
  }
  ~NoticeHold() {
    for (auto it = tNoticeTakes.end(); it != tNoticeTakes.begin();) {
      if (*--it == &t_) {
        tNoticeTakes.erase(it);
        break;
      }
    }
    if (!t_.takenOver) t_.lock->ReleaseIfOwner();
  }
  NoticeHold(const NoticeHold&) = delete;
  NoticeHold& operator=(const NoticeHold&) = delete;

 private:
  NoticeTake t_;
};

// The API lock of a shutdown request: taken over from the failure notice of this thread
// when the request is its reply (or, without such a notice, one level the thread holds
// already), else taken; released once on every way out.
class _VitalBroker::RequestHold {
 public:
  RequestHold(const _VitalBroker* owner_, LockPtr la_, bool bPrvRequestReply_) {
    if (bPrvRequestReply_) {
      for (auto it = tNoticeTakes.rbegin(); it != tNoticeTakes.rend(); ++it) {
        if ((*it)->owner == owner_ && !(*it)->takenOver) {
          (*it)->takenOver = true;
          lock_ = (*it)->lock;
          return;
        }
      }
      if (la_ && la_->IsOwnedByCaller()) {
        lock_ = std::move(la_);
        return;
      }
    }
    if (!la_) return;
    la_->lock();
    lock_ = std::move(la_);
  }
  ~RequestHold() { Release(); }
  void Release() {
    if (!lock_) return;
    lock_->ReleaseIfOwner();
    lock_.reset();
  }
  RequestHold(const RequestHold&) = delete;
  RequestHold& operator=(const RequestHold&) = delete;

 private:
  LockPtr lock_;
};

// ---- operational state and failure notification ------------------------------------------

py::object _VitalBroker::_PxySetLcOperationalState(py::object lcCID_, py::object bStartStopFlag_, py::object atask_) {
  if (!pyx::Truth(_PxyIsLcCoreOperable())) return py::bool_(false);
  if (!pyx::EnumMemberOf<_ELcCompID>(lcCID_)) {
    report::Fatal(_EFwErrorCode::VFE_00387);
    return py::bool_(false);
  }
  if (!pyx::IsInstance(atask_, Bound("_AbsCoreJob")) || jobhops::Badge(atask_).is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00389);
    return py::bool_(false);
  }
  py::object g = f_.Get(kG);
  if (g.is_none()) return py::bool_(false);
  return vitalhops::GuardSetOpState(g, lcCID_, bStartStopFlag_, atask_);
}

py::object _VitalBroker::_PxyNotifyLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_) {
  LockPtr la = ApiLock();
  if (!la) return py::none();
  if (!pyx::EnumMemberOf<_ELcCompID>(failedCompID_)) {
    report::Fatal(_EFwErrorCode::VFE_00390);
    return py::none();
  }
  py::object g = f_.Get(kG);
  if (g.is_none()) return py::none();
  const bool csds = vitalhops::MonFlag(f_.Get(kMni), vitalhops::MonQ::kCsdsEnabled);
  std::optional<NoticeHold> hold;
  if (!csds) hold.emplace(this, la);
  vitalhops::GuardSetFailure(g, failedCompID_, frcError_, atask_, csds);
  return py::none();
}

// ---- main task start, set-up finalisation, join ---------------------------------------------

namespace {
// A binary semaphore created taken, for a main task that does not enclose a running thread.
py::object NewHandOff(py::handle m_) {
  if (!m_.is_none() && jobhops::TaskFlag(m_, jobhops::TaskQ::kEnclosing)) return py::none();
  return Bound("_BinarySemaphore")(py::arg("take_") = true);
}

void EndHandOff(py::handle sem_) {
  hopkit::CleanUpIfAny(sem_);
}
}  // namespace

bool _VitalBroker::_PxyStartCoreHead() {
  using namespace shortnames;
  py::object m = f_.Get(kM);
  std::optional<EC> refused;
  if (_LcFailure::IsLcNotErrorFree())
    refused = EC::FE_LCSF_076;
  else if (isUnavailable() || m.is_none())
    refused = EC::FE_LCSF_079;
  if (refused) {
    _LcFailure::CheckSetLcSetupFailure(*refused);
    return false;
  }
  py::object sem = NewHandOff(m);
  bool result = false;
  try {
    result = vitalhops::HeadStart(m, sem);
  } catch (...) {
    EndHandOff(sem);
    throw;
  }
  EndHandOff(sem);
  result = result && jobhops::State(m, "isRunning");
  if (!result) {
    _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_081);
    report::UserError(EC::VUE_00036);
    return false;
  }
  UpdateLcOpBM(static_cast<int32_t>(_ELcOpModeBitFlag::ebfLcNormal));
  return true;
}

bool _VitalBroker::_PxyFinalizeSetup() {
  py::object m = f_.Get(kM), g = f_.Get(kG);
  // A proxy cleaned up has no main task to finalise.
  if (m.is_none() || g.is_none()) return false;
  const bool result = vitalhops::HeadFinalizeSetup(m);
  if (result) return result;
  report::UserError(_EFwErrorCode::VUE_00035);
  if (!_LcFailure::IsLcErrorFree()) return result;
  const std::string message = _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_VitalBroker_TID_001);
  py::object error = Bound("_CreateLogImplErrorEC")(pyx::EnumObject(_EFwErrorCode::FE_00375), message);
  if (!error.is_none()) {
    vitalhops::GuardSetFailure(g, pyx::EnumObject(_ELcCompID::eCoreHead), error, m, true);
  }
  if (_LcFailure::IsLcErrorFree()) _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode::FE_LCSF_005, message);
  return result;
}

py::list _VitalBroker::_PxyJoinCoreHead(py::handle mainXtUID_) {
  py::object g = f_.Get(kG), tm = f_.Get(kTm), m = f_.Get(kM);
  if (isInvalid() || g.is_none() || tm.is_none() || m.is_none()) return py::list();
  // Read once, without the guard's lock; none when the guard gives none.
  py::object state = vitalhops::GuardVitality(g, true);

  vitalhops::TmInject(tm, py::none());
  if (jobhops::State(m, "isRunning")) {
    py::object sem = NewHandOff(m);
    try {
      vitalhops::HeadStop(m, sem);
    } catch (...) {
      EndHandOff(sem);
      throw;
    }
    EndHandOff(sem);
  }
  // The final states of the application's main task and of the main task. A state that
  // the guard does not give is skipped: what it would tell cannot be read.
  auto record = [&](_ELcCompID comp_, py::handle error_, const char* started_) {
    py::object c = pyx::EnumObject(comp_);
    // The task's error record belongs to the error handling: read by its names.
    if (!error_.is_none() && pyx::Attr(error_, "isFatalError", pyx::truthIfGiven)) {
      vitalhops::GuardSetFailure(g, c, pyx::Attr(error_, "_currentErrorEntry"_n), py::none(), true);
    } else if (!state.is_none() && vitalhops::VitalityFlag(state, started_)) {
      vitalhops::GuardSetOpState(g, c, py::bool_(false), py::none());
    }
  };
  if (!mainXtUID_.is_none() && !vitalhops::VitalityFlag(g, "isMainXTaskFailed")) {
    record(_ELcCompID::eMainXTask, vitalhops::TmTaskError(tm, mainXtUID_), "isMainXTaskStarted");
  }
  if (!state.is_none() && !vitalhops::VitalityFlag(state, "isCoreHeadFailed")) {
    record(_ELcCompID::eCoreHead, taskview::TaskErrorOf(m), "isCoreHeadStarted");
  }
  if (!MainTaskEnclosesStartup(m)) {
    // Bounded by one phase budget: a main task that does not end is named and fails the run;
    // the other tasks are stopped all the same.
    const int64_t budget = _VitalSentry::PhaseBudgetMS(f_.Get(kMni));
    std::shared_ptr<_Timeout> timeout = _Timeout::CreateTimeoutMS(std::max<int64_t>(1, budget));
    MainTaskJoin(m, timeout ? py::cast(timeout) : py::object(py::none()));
    if (timeout) timeout->CleanUp();
    if (jobhops::TaskFlag(m, jobhops::TaskQ::kValid) && !jobhops::TaskFlag(m, jobhops::TaskQ::kTerminated)) {
      const std::string text = "lifecycle proxy: the main task '" + pyx::Str(py::str(MainTaskName(m))) + "' (" +
                               pyx::Str(py::str(MainTaskUID(m))) + ") did not end within " +
                               std::to_string(budget) + " ms of the final stop; left behind running";
      if (py::isinstance<_VitalSentry>(g)) g.cast<_VitalSentry&>().BookLeftBehind(_ELcCompID::eCoreHead, text, m);
      else report::UrgentWarning(text, true);
    }
  }
  py::list skip;
  skip.append(MainTaskUID(m));
  if (!mainXtUID_.is_none()) skip.append(mainXtUID_);
  py::object stopped = vitalhops::TmStopAll(tm, skip);
  if (py::isinstance<py::list>(stopped)) return py::reinterpret_borrow<py::list>(stopped);
  return stopped.is_none() ? py::list() : py::list(stopped);
}

// ---- shutdown requests ----------------------------------------------------------------------

std::optional<_ELcSDRequest> _VitalBroker::RequestOf(py::handle sdRequest_) {
  std::optional<_ELcSDRequest> r = pyx::EnumMemberOf<_ELcSDRequest>(sdRequest_);
  if (r && *r == _ELcSDRequest::eRLcFailure) r = _ELcSDRequest::eRPreShutdown;
  return r;
}

bool _VitalBroker::_PxyOnProcSDRequest(py::handle sdRequest_, py::handle failedCompID_, py::handle frcError_,
                                       py::handle atask_, bool bPrvRequestReply_) {
  using R = _ELcSDRequest;
  LockPtr la = ApiLock();
  if (!la) return false;
  std::optional<R> req = pyx::EnumMemberOf<R>(sdRequest_);
  if (req == R::eRLcFailure && failedCompID_.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00391);
    if (bPrvRequestReply_) RequestHold(this, la, true).Release();
    return false;
  }
  RequestHold hold(this, la, bPrvRequestReply_);
  const ModeTriple mode = DecodeCurOpBM();
  if (!mode[0] || !req) return false;
  const bool normal = *mode[0], pre = *mode[1], shutdown = *mode[2];
  enum class Take { ePass, eRefuse, eIgnore } take = Take::ePass;
  switch (*req) {
    case R::eRLcFailure:
      take = normal ? Take::ePass : ((pre || shutdown) ? Take::eIgnore : Take::eRefuse);
      break;
    case R::eRPreShutdown:
      take = Take::ePass;
      break;
    case R::eRShutdown:
      take = pre ? Take::ePass : (shutdown ? Take::eIgnore : Take::eRefuse);
      break;
  }
  if (take == Take::eRefuse) {
    hold.Release();
    report::Fatal(_EFwErrorCode::VFE_00392);
    return false;
  }
  if (take == Take::eIgnore) return false;
  py::object mni = f_.Get(kMni), m = f_.Get(kM);
  if (!vitalhops::MonFlag(mni, vitalhops::MonQ::kCsdsByMR) || m.is_none()) return false;
  return vitalhops::HeadShutdownAction(m, sdRequest_, failedCompID_, frcError_, atask_);
}

bool _VitalBroker::CheckSDRequest(_ELcSDRequest request_) {
  LockPtr la = ApiLock();
  py::object mni = f_.Get(kMni);
  // A proxy cleaned up has no phase to compare with.
  if (!la || mni.is_none()) return false;
  std::lock_guard<_RecursiveLockNoGil> hold(*la);
  std::optional<_ELcSDRequest> current = pyx::EnumMemberOf<_ELcSDRequest>(vitalhops::MonPhase(mni));
  if (!current) return true;
  const int32_t r = static_cast<int32_t>(request_), c = static_cast<int32_t>(*current);
  if (r < c) {
    if (vitalhops::MonFlag(mni, vitalhops::MonQ::kCsdsEnabled)) report::Fatal(_EFwErrorCode::VFE_00995);
    return false;
  }
  return r != c;
}

bool _VitalBroker::_PxyCheckSDRequest(py::handle sdRequest_) {
  std::optional<_ELcSDRequest> req = RequestOf(sdRequest_);
  return req && CheckSDRequest(*req);
}

void _VitalBroker::_PxyCheckSetCurSDPhase(py::handle sdRequest_, py::handle /*failedCompID_*/) {
  LockPtr la = ApiLock();
  py::object mni = f_.Get(kMni);
  std::optional<_ELcSDRequest> req = RequestOf(sdRequest_);
  if (!la || mni.is_none() || !req) return;
  std::lock_guard<_RecursiveLockNoGil> hold(*la);
  const _ELcOpModeBitFlag flag =
      *req == _ELcSDRequest::eRPreShutdown ? _ELcOpModeBitFlag::ebfLcPreShutdown : _ELcOpModeBitFlag::ebfLcShutdown;
  if (CheckSDRequest(*req)) vitalhops::MonSetPhase(mni, pyx::EnumObject(*req));
  UpdateLcOpBM(static_cast<int32_t>(flag));
}

}  // namespace qyr
