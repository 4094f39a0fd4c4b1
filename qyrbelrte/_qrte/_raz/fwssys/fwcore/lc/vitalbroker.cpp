// The lifecycle proxy: construction and clean-up, operation mode, queries, text form.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/taskviewport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

using namespace vitalbroker;

// ---- construction ---------------------------------------------------------------------------

_VitalBroker::_VitalBroker(std::optional<int64_t> ppass_) : _IVitalBroker(ppass_) {}

void _VitalBroker::EndSelf() { CleanUpByOwnerRequest(_myPPass()); }

// Runs in three stages: the checks, then the locks and fields, then the hand-over to the task
// manager and the log manager. The hand-over comes last because those parties receive the proxy
// itself and may query it from then on.
void _VitalBroker::Construct(py::handle self_, py::handle lcScope_, py::handle vitalSentry_, py::handle lcMon_,
                             py::handle startupCfg_, py::handle /*mainXT_*/) {
  using namespace shortnames;
  // The collaborators, the first failing check deciding.
  std::optional<EC> refused;
  // One proxy may be registered at a time. A second one is refused here, and ending it leaves the
  // first registered, since the clean-up acts on a valid proxy that is itself the registered one.
  if (!Registered().is_none()) {
    refused = EC::FE_LCSF_103;
  } else if (!pyx::EnumMemberOf<_ELcScope>(lcScope_)) {
    refused = EC::FE_LCSF_066;
  } else if (!py::isinstance<_IVitalSentry>(vitalSentry_)) {
    refused = EC::FE_LCSF_067;
  } else if (!pyx::IsInstance(lcMon_, Bound("_LcMonitorImpl"))) {
    refused = EC::FE_LCSF_068;
  } else if (!pyx::IsInstance(startupCfg_, Bound("_CoreBootSettings")) || !pyx::Attr(startupCfg_, "_isValid", pyx::truthIfGiven)) {
    refused = EC::FE_LCSF_069;
  }
  if (refused) {
    // No lock exists yet, so the proxy still counts as invalid and _CleanUpByOwnerRequest has
    // nothing to undo.
    EndSelf();
    _LcFailure::CheckSetLcSetupFailure(*refused);
    return;
  }
  py::object tm = Bound("_JobRoster")();
  if (!pyx::IsInstance(tm, Bound("_ITTMgr"))) {
    EndSelf();
    // A failure booked while the task manager was being built is more specific and is kept; this
    // general code fills in when there is none.
    if (_LcFailure::IsLcErrorFree()) _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_072);
    report::Fatal(EC::VFE_00386);
    return;
  }
  auto [m, mi] = CreateMainTask(tm, lcMon_);
  if (m.is_none()) {
    EndSelf();
    // CreateMainTask books its own code for each failure, so this one is a fallback.
    if (_LcFailure::IsLcErrorFree()) _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_073);
    return;
  }
  py::object self = py::reinterpret_borrow<py::object>(self_);
  // The clean-up needs both this registration and the API lock made below; once both stand,
  // EndSelf undoes the construction in full.
  SetRegistered(self);
  f_.Set(kG, py::reinterpret_borrow<py::object>(vitalSentry_));
  f_.Set(kM, m);
  f_.Set(kS, py::reinterpret_borrow<py::object>(lcScope_));
  {
    // The two locks appear in one hold of the leaf lock, so RepublishModeBits cannot find one of
    // them without the other while the proxy is being built.
    std::lock_guard<pyx::BriefLock> g(lf_);
    la_ = std::make_shared<_RecursiveLockNoGil>(_LockRank(ELockRank::eLcProxyApi));
    lm_ = std::make_shared<_RecursiveLockNoGil>(_LockRank(ELockRank::eLcProxyMode));
  }
  f_.Set(kMe, vitalhops::TaskInfoMutex(mi));
  f_.Set(kMi, mi);
  mm_.store(static_cast<int32_t>(_ELcOpModeBitFlag::ebfIdle));
  // Has to follow both the locks and the mask, because the published bits are worked out from all
  // three.
  RepublishModeBits();
  f_.Set(kTm, tm);
  mid_.store(static_cast<int32_t>(_ELcOperationModeID::eIdle));
  f_.Set(kMni, py::reinterpret_borrow<py::object>(lcMon_));

  // The manager gets the proxy after every field is filled. The log manager is looked at only if
  // this succeeds, and is created only if no instance exists yet.
  if (!pyx::Truth(vitalhops::TmInject(tm, self))) {
    _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_074);
  } else if (Bound("_AbsJournalHub").attr("GetInstance"_n)().is_none()) {
    if (Bound("_JournalHub").attr("_GetInstance"_n)(self, startupCfg_).is_none()) {
      _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_075);
      report::UserError(EC::VUE_00034);
    }
  }
  // A failure booked by anybody up to here ends the proxy fully.
  if (_LcFailure::IsLcNotErrorFree()) EndSelf();
}

namespace {
// `_AddTaskEntry(task_, bRemoveAutoEnclTE_=True)` of the task manager.
bool AddTaskEntry(py::handle tm_, py::handle task_) {
  static const pyx::Hop<_ITTMgr> hop("_AddTaskEntry", pyx::HopKind::kVirtual);
  // Both routes ask for the same thing, bRemoveAutoEnclTE_ set to true; the lookup by name serves
  // a manager for which the hop gives no native pointer.
  if (_ITTMgr* p = hop.Native(tm_)) return pyx::Truth(p->_AddTaskEntry(pyx::BorrowOrNone(task_), py::bool_(true)));
  return pyx::Truth(pyx::Attr(tm_, hop.name())(task_, py::arg("bRemoveAutoEnclTE_") = true));
}
}  // namespace

// Builds the task first and then tests it, since most tests read its badge. The flag `ok` carries
// the result: the first failing step books its code and the later steps are skipped. The caller
// gets either both objects or two nones, never one alone.
std::pair<py::object, py::object> _VitalBroker::CreateMainTask(py::handle tm_, py::handle lcMon_) {
  using namespace shortnames;
  py::object m = Bound("_CoreHead")(lcMon_);
  bool ok = pyx::IsInstance(tm_, Bound("_ITTMgr"));
  // Building the task may itself have booked a failure or logged a fatal error, so both are asked
  // before the badge is read.
  ok = ok && _LcFailure::IsLcErrorFree();
  ok = ok && !plainjournalface::_GetFirstFatalError();
  // The badge stays none when an earlier test failed. Such a case is therefore reported below as
  // the user error VUE_00037, and the fatal VFE_00396 is left for a badge that exists but is not
  // that of a core head and core job.
  py::object badge = ok ? jobhops::Badge(m) : py::object(py::none());
  ok = ok && !badge.is_none() && EmblemTruth(badge, "isCoreHead") && EmblemTruth(badge, "isCoreJob");
  if (!ok) {
    if (_LcFailure::IsLcErrorFree()) _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_082);
    if (badge.is_none())
      report::UserError(EC::VUE_00037);
    else
      report::Fatal(EC::VFE_00396);
  } else if (EmblemTruth(badge, "isEnclosingPyThread")) {
    // The main task must not be one that encloses an already existing Python thread.
    ok = false;
    _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_083);
    report::Fatal(EC::VFE_00397);
  } else if (!EmblemTruth(badge, "hasDieXcpTargetTaskRight") || !EmblemTruth(badge, "hasErrorObserverTaskRight") ||
             !EmblemTruth(badge, "hasDieExceptionDelegateTargetTaskRight")) {
    ok = false;
    _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_084);
    report::Fatal(EC::VFE_00398);
  } else if (!AddTaskEntry(tm_, m)) {
    // The entry is made in the condition itself, as the last link of the chain, so a task that
    // failed a badge test is never entered in the task manager.
    ok = false;
    _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_085);
    report::Fatal(EC::VFE_00399);
  }
  py::object mi = py::none();
  if (ok) {
    // The mutex is handed to the task info, and Construct fetches it back from there for its own
    // field.
    py::object mm = Bound("_Mutex")();
    std::shared_ptr<_TaskInfo> info = std::make_shared<_TaskInfo>(m, mm);
    mi = py::cast(info);
    if (info->_isInvalid()) {
      ok = false;
      // The info goes before the mutex it was built with; the task itself is dealt with at the
      // common exit below.
      info->CleanUp();
      hopkit::CleanUp(mm);
      _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_086);
      report::Fatal(EC::VFE_00400);
    }
  }
  if (ok) return {m, mi};
  if (_LcFailure::IsLcErrorFree()) _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_087);
  if (!plainjournalface::_GetFirstFatalError()) hopkit::CleanUp(m);
  return {py::none(), py::none()};
}

// Takes the proxy apart in a fixed order: registration, API lock, link from the task manager, main
// task and its info, and last the mode. Other threads may be inside a query meanwhile; they hold
// their own references and find an emptied field or kNone. A repeated call returns at once,
// because the API lock is gone.
void _VitalBroker::_CleanUpByOwnerRequest() {
  py::object reg = Registered();
  if (isInvalid() || reg.is_none() || !IsThis(reg, this)) return;
  SetRegistered(py::none());
  // The API lock first: from here on every query answers as on an invalid proxy.
  LockPtr la;
  {
    std::lock_guard<pyx::BriefLock> g(lf_);
    // The local keeps the lock object alive until this clean-up has run through, although the
    // field is empty from here on.
    la = std::move(la_);
    // Published in the same hold that drops the lock. A RepublishModeBits that comes later takes
    // the leaf lock too, sees no API lock and publishes no bits either.
    PublishModeBits(false, false);
  }
  py::object tm = f_.Take(kTm);
  // Injecting none makes the manager let go of the proxy before the main task is ended.
  if (!tm.is_none()) vitalhops::TmInject(tm, py::none());
  // Get rather than Take: the fields stay filled while the three clean-ups run, and are emptied
  // afterwards.
  py::object mi = f_.Get(kMi), m = f_.Get(kM), me = f_.Get(kMe);
  hopkit::CleanUpIfAny(mi);
  hopkit::CleanUpIfAny(m);
  hopkit::CleanUpIfAny(me);
  f_.Take(kG);
  f_.Take(kM);
  f_.Take(kS);
  {
    std::lock_guard<pyx::BriefLock> g(lf_);
    // The mode lock may go this late because the mode queries test the API lock first. A thread
    // already waiting on it has its own reference.
    lm_.reset();
  }
  f_.Take(kMe);
  f_.Take(kMi);
  // A thread that passed its validity test earlier meets kNone here and answers as on an invalid
  // proxy.
  mm_.store(kNone);
  mid_.store(kNone);
  RepublishModeBits();
  f_.Take(kMni);
  jobstate::Bump();  // a mode kept by a client is read again
}

// ---- fields -------------------------------------------------------------------------------

_VitalBroker::LockPtr _VitalBroker::ApiLock() const {
  // The leaf lock covers just the copying of the reference, never a wait for the recursive lock.
  // The caller's copy keeps that lock alive if the clean-up drops the field meanwhile.
  std::lock_guard<pyx::BriefLock> g(lf_);
  return la_;
}

_VitalBroker::LockPtr _VitalBroker::ModeLock() const {
  std::lock_guard<pyx::BriefLock> g(lf_);
  return lm_;
}

std::optional<int32_t> _VitalBroker::ModeMask() const {
  const int32_t v = mm_.load();
  return v == kNone ? std::nullopt : std::optional<int32_t>(v);
}

std::optional<_ELcOperationModeID> _VitalBroker::ModeID() const {
  const int32_t v = mid_.load();
  return v == kNone ? std::nullopt : std::optional<_ELcOperationModeID>(static_cast<_ELcOperationModeID>(v));
}

// ---- operation mode -------------------------------------------------------------------------

py::object _VitalBroker::_PxyIsVitalBrokerModeNormal() {
  // The reference is taken before the validity test, so a clean-up in between cannot pull the lock
  // away. The mask then reads kNone, which holds no mode bit, and the answer is false.
  LockPtr lm = ModeLock();
  if (isInvalid() || !lm) return py::bool_(false);
  std::lock_guard<_RecursiveLockNoGil> g(*lm);
  return py::bool_(HasMode(mm_.load(), _ELcOpModeBitFlag::ebfLcNormal));
}

py::object _VitalBroker::_PxyIsVitalBrokerModeShutdown() {
  LockPtr lm = ModeLock();
  if (isInvalid() || !lm) return py::bool_(false);
  std::lock_guard<_RecursiveLockNoGil> g(*lm);
  return py::bool_(HasMode(mm_.load(), _ELcOpModeBitFlag::ebfLcShutdown));
}

// This query can change the mode: it moves the id to cease mode when the monitor has the
// coordinated shutdown enabled. Without a valid proxy it answers idle.
py::object _VitalBroker::_PxyGetVitalBrokerOperationMode() {
  using M = _ELcOperationModeID;
  LockPtr lm = ModeLock();
  if (isInvalid() || !lm) return pyx::EnumObject(M::eIdle);
  std::lock_guard<_RecursiveLockNoGil> g(*lm);
  int32_t mid = mid_.load();
  if (mid == kNone) return pyx::EnumObject(M::eIdle);  // cleaned up meanwhile
  // Strictly between the two ids: a proxy already in cease mode does not ask the monitor again,
  // and one in pre-shutdown or beyond is never taken back to cease.
  if (static_cast<int32_t>(M::eLcCeaseMode) < mid && mid < static_cast<int32_t>(M::eLcPreShutdown)) {
    // Cease mode is entered at the first ask after the coordinated shutdown was enabled.
    // Asked after every callback: the runtime's own monitor in C++, anything else by name.
    static const pyx::Hop<_LcMonitorImpl> kCsds("_isCsdsEnabled");
    py::object mni = f_.Get(kMni);
    const _LcMonitorImpl* own = mni.is_none() ? nullptr : kCsds.Native(mni);
    if (!mni.is_none() && (own ? own->_LcMonitorImpl::_isCsdsEnabled() : pyx::Attr(mni, kCsds.name(), pyx::truth))) {
      const int32_t cease = static_cast<int32_t>(M::eLcCeaseMode);
      // Writes cease only if the id is still the one read. The clean-up stores kNone without
      // taking the mode lock, and that must not be overwritten.
      if (mid_.compare_exchange_strong(mid, cease)) {
        mid = cease;
        jobstate::Bump();  // a mode kept by a client is read again
      }
    }
  }
  return pyx::EnumObject(static_cast<M>(mid));
}

std::optional<_ELcOperationModeID> _VitalBroker::SettledModeNow() const {
  using M = _ELcOperationModeID;
  if (isInvalid()) return std::nullopt;
  const int32_t mm = mm_.load();
  if (mm == kNone) return std::nullopt;
  // Taken from the mask and not from the id, because UpdateLcOpBM stores the mask first: between
  // its two stores the id still names the older mode.
  if (HasMode(mm, _ELcOpModeBitFlag::ebfLcShutdown)) return M::eLcShutdown;
  const int32_t mid = mid_.load();
  if (mid == kNone) return std::nullopt;
  if (static_cast<int32_t>(M::eLcCeaseMode) < mid && mid < static_cast<int32_t>(M::eLcPreShutdown)) {
    static const pyx::Hop<_LcMonitorImpl> kCsds("_isCsdsEnabled");
    py::object mni = f_.Get(kMni);
    if (!mni.is_none()) {
      const _LcMonitorImpl* own = kCsds.Native(mni);
      // This read changes nothing, so it cannot enter cease mode itself. It gives no answer, and
      // the caller has to use _PxyGetVitalBrokerOperationMode, which can.
      if (!own || own->CsdsEnabledNow()) return std::nullopt;
    }
  }
  return static_cast<M>(mid);
}

void _VitalBroker::RepublishModeBits() {
  // Under the leaf lock: a change of the mask and the clean-up's drop of the locks publish
  // in the order they take it.
  std::lock_guard<pyx::BriefLock> g(lf_);
  // Both locks are tested because the clean-up drops the API lock well before the mode lock and
  // the mask. With either gone, 0 stands in and both bits are published as false.
  const int32_t mm = la_ && lm_ ? mm_.load() : 0;  // kNone holds no mode bit
  PublishModeBits(HasMode(mm, _ELcOpModeBitFlag::ebfLcNormal), HasMode(mm, _ELcOpModeBitFlag::ebfLcShutdown));
}

// Moves the mask to the requested mode and lets the id follow. From normal, a request for
// ebfLcPreShutdown clears the normal bit and sets its own; ebfLcShutdown then clears the
// pre-shutdown bit and sets its own.
void _VitalBroker::UpdateLcOpBM(int32_t eOpMode_) {
  using F = _ELcOpModeBitFlag;
  LockPtr lm = ModeLock();
  if (!lm) return;
  const int32_t normal = static_cast<int32_t>(F::ebfLcNormal);
  if (eOpMode_ < normal) return;
  std::lock_guard<_RecursiveLockNoGil> g(*lm);
  int32_t mm = mm_.load();
  if (mm == kNone) return;  // cleaned up meanwhile
  int32_t next = mm;
  bool changed = false;
  if (eOpMode_ > normal) {
    if (next & normal) {
      next &= ~normal;
      changed = true;
    }
    const int32_t pre = static_cast<int32_t>(F::ebfLcPreShutdown);
    if (eOpMode_ == static_cast<int32_t>(F::ebfLcShutdown) && (next & pre)) {
      next &= ~pre;
      changed = true;
    }
  }
  // A request for a mode already set changes nothing, so it ends below without publishing or
  // waking anybody.
  if ((next & eOpMode_) == 0) {
    next |= eOpMode_;
    changed = true;
  }
  // Writers of a mode hold the mode lock, so the exchange can fail only through a clean-up that
  // stored kNone; then nothing is published.
  if (!changed || !mm_.compare_exchange_strong(mm, next)) return;
  // The order counts: the mask is stored, its bits published, the id set, and the bump comes last,
  // so that whoever looks again finds the new mode complete.
  RepublishModeBits();
  const int32_t id = static_cast<int32_t>(lcopmode::ToLcOperationModeID(eOpMode_));
  int32_t mid = mid_.load();
  if (mid != kNone && mid != id) mid_.compare_exchange_strong(mid, id);
  jobstate::Bump();  // tasks and services that wait quietly look again
}

// An idle mask decodes to (false, false, false) and a normal one to (true, false, false). Three
// empty values mean something else: no mode could be read, or the bits contradict each other.
_VitalBroker::ModeTriple _VitalBroker::DecodeCurOpBM() {
  using F = _ELcOpModeBitFlag;
  ModeTriple none{};
  LockPtr lm = ModeLock();
  if (!lm) return none;
  std::lock_guard<_RecursiveLockNoGil> g(*lm);
  const int32_t mm = mm_.load();
  if (mm == kNone) return none;
  const bool normal = HasMode(mm, F::ebfLcNormal), shutdown = HasMode(mm, F::ebfLcShutdown),
             pre = HasMode(mm, F::ebfLcPreShutdown);
  if (normal && (pre || shutdown)) {
    report::Fatal(_EFwErrorCode::VFE_00402);
    return none;
  }
  // No mode bit at all is legal for exactly the idle mask; any other value without one is
  // reported.
  if (!normal && !pre && !shutdown && mm != static_cast<int32_t>(F::ebfIdle)) {
    report::Fatal(_EFwErrorCode::VFE_00403);
    return none;
  }
  // Pre-shutdown and shutdown exclude each other, as UpdateLcOpBM clears the first on entering the
  // second.
  if (!normal && pre && shutdown) {
    report::Fatal(_EFwErrorCode::VFE_00404);
    return none;
  }
  return {normal, pre, shutdown};
}

// ---- validity, the API lock switch ----------------------------------------------------------

bool _VitalBroker::isUnavailable() { return isInvalid() || pyx::Truth(_PxyIsVitalBrokerModeShutdown()); }

void _VitalBroker::LockAPI(std::optional<bool> bLock_, int64_t /*id_*/) {
  LockPtr la = ApiLock();
  if (!la || !bLock_) return;
  if (*bLock_)
    la->lock();
  else
    la->ReleaseIfOwner();
}

// ---- queries --------------------------------------------------------------------------------

namespace {
// GuardQuery uses either the name or the member pointer passed with it, depending on the guard's
// class, so the two must denote the same query. Note isTaskManagerFailed, which serves the proxy's
// _PxyIsJobRosterFailed.
const pyx::Name kGQ_isLcOperable{"isLcOperable"}, kGQ_isLcCoreOperable{"isLcCoreOperable"}, kGQ_isMainXTaskStarted{"isMainXTaskStarted"}, kGQ_isMainXTaskStopped{"isMainXTaskStopped"}, kGQ_isMainXTaskFailed{"isMainXTaskFailed"}, kGQ_isTaskManagerFailed{"isTaskManagerFailed"}, kGQ_hasLcAnyFailureState{"hasLcAnyFailureState"};
}  // namespace

// With bUnavailable_ set, shutdown mode also gives false. Of the callers below only isLcOperable
// asks for that; the others, such as the failure queries, still reach the guard during shutdown.
py::object _VitalBroker::GuardQuery(const pyx::Name& name_, bool bUnavailable_, bool (_IVitality::*query_)()) {
  if (bUnavailable_ ? isUnavailable() : isInvalid()) return py::bool_(false);
  py::object g = f_.Get(kG);
  if (g.is_none()) return py::bool_(false);
  // Asked by tasks in their cycles: the runtime's own guard in C++, anything else by name.
  if (_VitalSentry* s = pyx::As<_VitalSentry>(g, pyx::exactly)) return py::bool_((static_cast<_IVitality*>(s)->*query_)());
  return pyx::Attr(g, name_);
}

py::object _VitalBroker::_PxyIsLcMonShutdownEnabled() {
  // There is no separate validity test: the field decides. The clean-up empties it near its end,
  // and from then on the answer is false.
  py::object mni = f_.Get(kMni);
  if (mni.is_none()) return py::bool_(false);
  static const pyx::Hop<_LcMonitorImpl> hop("_isCsdsEnabled");
  if (const _LcMonitorImpl* p = hop.Native(mni)) return py::bool_(p->_LcMonitorImpl::_isCsdsEnabled());
  return pyx::Attr(mni, hop.name());
}

py::object _VitalBroker::_PxyIsLcOperable() { return GuardQuery(kGQ_isLcOperable, true, &_IVitality::isLcOperable); }
py::object _VitalBroker::_PxyIsLcCoreOperable() { return GuardQuery(kGQ_isLcCoreOperable, false, &_IVitality::isLcCoreOperable); }
py::object _VitalBroker::_PxyIsMainXTaskStarted() { return GuardQuery(kGQ_isMainXTaskStarted, false, &_IVitality::isMainXTaskStarted); }
py::object _VitalBroker::_PxyIsMainXTaskStopped() { return GuardQuery(kGQ_isMainXTaskStopped, false, &_IVitality::isMainXTaskStopped); }
py::object _VitalBroker::_PxyIsMainXTaskFailed() { return GuardQuery(kGQ_isMainXTaskFailed, false, &_IVitality::isMainXTaskFailed); }
py::object _VitalBroker::_PxyIsJobRosterFailed() { return GuardQuery(kGQ_isTaskManagerFailed, false, &_IVitality::isTaskManagerFailed); }
py::object _VitalBroker::_PxyHasLcAnyFailureState() { return GuardQuery(kGQ_hasLcAnyFailureState, false, &_IVitality::hasLcAnyFailureState); }

py::object _VitalBroker::_PxyGetVitalCausePane() {
  py::object g = isInvalid() ? py::object(py::none()) : f_.Get(kG);
  return g.is_none() ? g : vitalhops::VitalityPane(g);
}

py::object _VitalBroker::_PxyHasLcCompAnyFailureState(py::object lcCID_, py::object atask_) {
  py::object g = isInvalid() ? py::object(py::none()) : f_.Get(kG);
  if (g.is_none()) return py::bool_(false);
  return vitalhops::VitalityHasFrc(g, lcCID_, atask_);
}

bool _VitalBroker::FailureStateQueryInCpp() const {
  py::object g = isInvalid() ? py::object(py::none()) : f_.Get(kG);
  // No guard counts as C++ too, since _PxyHasLcCompAnyFailureState then returns false without
  // calling anything.
  return g.is_none() || vitalhops::VitalityFrcInCpp(g);
}

bool _VitalBroker::FailureStateQueryInCpp(py::handle self_) const {
  // A subclass could override the query, so an object that is not exactly of this class gets
  // false, as does any proxy other than this one.
  return pyx::As<_VitalBroker>(self_, pyx::exactly) == this && FailureStateQueryInCpp();
}

py::object _VitalBroker::_PxyGetLcCompFrcView(py::object lcCID_, py::object atask_) {
  LockPtr la = ApiLock();
  py::object g = la ? f_.Get(kG) : py::object(py::none());
  if (g.is_none()) return py::none();
  // The API lock is held for the whole making of the view. The guard is declared after `la` and so
  // releases the lock before that reference is dropped.
  std::lock_guard<_RecursiveLockNoGil> hold(*la);
  return vitalhops::VitalityFrcView(g, lcCID_, atask_);
}

py::object _VitalBroker::_PxyGetJobRoster() { return isUnavailable() ? py::object(py::none()) : f_.Get(kTm); }

py::object _VitalBroker::_PxyGetTJobRoster() { return _PxyGetJobRoster(); }

py::object _VitalBroker::_PxyIsJobRosterAvailable() { return RosterAvailability(_PxyGetJobRoster()); }

py::object _VitalBroker::JobRosterAvailableNow() const {
  // Reads the published shutdown bit; isUnavailable would take the mode lock for the same
  // question.
  return RosterAvailability(isInvalid() || ModeBitsNow().shutdown ? py::object(py::none()) : Field(kTm));
}

py::object _VitalBroker::RosterAvailability(py::handle tm_) {
  if (tm_.is_none()) return py::bool_(false);
  static const pyx::Hop<_TaskManager> hop("isTMgrAvailable");
  if (_TaskManager* p = hop.Native(tm_)) return p->isTMgrAvailable();
  return pyx::Attr(tm_, hop.name());
}

bool _VitalBroker::InfoAvailable(py::handle m_, py::handle mi_, bool bHeadMayHaveEnded_) {
  if (isUnavailable() || m_.is_none()) return false;
  // bHeadMayHaveEnded_ waives the demand for a running main task and nothing else: the badge must
  // still exist and the task info must still be responsive.
  if (jobhops::Badge(m_).is_none() || (!bHeadMayHaveEnded_ && !jobhops::State(m_, "isRunning"))) return false;
  return vitalhops::TaskInfoFlag(mi_, vitalhops::TiQ::kResponsive);
}

py::object _VitalBroker::_PxyIsVitalBrokerInfoAvailable() {
  return py::bool_(InfoAvailable(f_.Get(kM), f_.Get(kMi)));
}

py::object _VitalBroker::_PxyGetCurProxyInfo() { return CurProxyInfo(false); }

py::object _VitalBroker::EscapedXcpProxyInfo() { return CurProxyInfo(true); }

// Builds the pair of calling task and main task. Whoever receives it owns a fresh info object;
// when the calling task yields no task info, the half-built one is cleaned up here.
py::object _VitalBroker::CurProxyInfo(bool bHeadMayHaveEnded_) {
  if (isUnavailable()) return py::none();
  py::object m = f_.Get(kM), mi = f_.Get(kMi), tm = f_.Get(kTm), mni = f_.Get(kMni);
  const bool available = InfoAvailable(m, mi, bHeadMayHaveEnded_);
  // Tested again, because the proxy may have been cleaned up while the availability was worked out
  // from the fields read above.
  if (isInvalid() || tm.is_none()) return py::none();
  // A thread unknown to the task manager is enclosed whatever the availability.
  py::object task = vitalhops::TmCurTask(tm);
  if (!available) return py::none();
  if (task.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00401);
    return py::none();
  }
  std::shared_ptr<_ProxyInfo> info = _ProxyInfo::Make(task, mi, true);
  py::object cur = info->curTaskInfo();
  if (cur.is_none()) {
    info->CleanUp();
    return py::none();
  }
  // Once the coordinated shutdown is enabled, asking for this info also makes the calling task
  // create its cease record. The main task is exempt, and a task already marked as ceasing is
  // passed over.
  if (!vitalhops::TaskInfoFlag(cur, vitalhops::TiQ::kCoreHead) && vitalhops::MonFlag(mni, vitalhops::MonQ::kCsdsEnabled) &&
      !vitalhops::TaskInfoFlag(cur, vitalhops::TiQ::kCeasing)) {
    // The task's own cease record (a runnable's task or an application's): by its name.
    py::object t = vitalhops::TaskInfoTask(cur);
    // The record is told whether the task is aborting at this moment, through bEnding_.
    if (!t.is_none()) pyx::Attr(t, "_CreateCeaseTLB"_n)(py::arg("bEnding_") = pyx::Attr(t, "isAborting"_n));
  }
  return py::cast(info);
}

// ---- text form --------------------------------------------------------------------------------

std::string _VitalBroker::_ToString() {
  if (isUnavailable()) return std::string(_CommonDefines::_STR_EMPTY);
  py::object m = f_.Get(kM), s = f_.Get(kS), g = f_.Get(kG);
  // A clean-up may have emptied a field after the test above, so each is checked before the text
  // is built from them.
  if (m.is_none() || s.is_none() || g.is_none()) return std::string(_CommonDefines::_STR_EMPTY);
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eVitalBroker_ToString_01,
                                       {pyx::Str(MainTaskName(m)), pyx::Str(pyx::Attr(s, "compactName"_n)),
                                        pyx::Str(vitalhops::GuardVitality(g, std::nullopt)), curOpMode2Str()});
}

namespace {
// The runtime proxy's snapshot for an escaped exception (types/taskviewport.hpp).
py::object EscapedInfoOfProxy(py::handle proxy_) {
  if (auto* b = pyx::As<_VitalBroker>(proxy_)) return b->EscapedXcpProxyInfo();
  return py::none();
}
// Initialising this constant is what installs the function, so the task viewport reaches the proxy
// through a pointer. The value itself is never read, hence the attribute.
[[maybe_unused]] const bool kEscapedInfoPortFilled = [] {
  taskviewport::Get().escapedXcpInfo = &EscapedInfoOfProxy;
  return true;
}();
}  // namespace

}  // namespace qyr
