/*
 * Keeps the phase mask of one run under a recursive lock and supplies the helpers that report
 * error codes and build texts through Python. Adding and removing flags both end in Change, while
 * the queries test bits of the same mask under the same lock. Clean-up by the owner ends this for
 * good, since nothing here sets valid_ back to true.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalfreecount.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality_detail.hpp"

namespace qyr {

// ---- shared helpers --------------------------------------------------------------------

namespace runvitality_detail {

namespace {
constexpr const char* kFrontModule = "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface";
constexpr const char* kOwnModule = "qyrbelrte._qrte._raz.fwssys.fwcore.lc.runvitality";
}  // namespace

py::object Front(const char* name_) { return pyx::ImportAttr(kFrontModule, name_); }

void ReportCode(_EFwErrorCode code_) {
  pyx::GilAcquire gil;
  Front("_LogOEC")(true, py::cast(code_));
}

void ReportPair(_EFwErrorCode code_, py::handle text_) {
  pyx::GilAcquire gil;
  Front("_XLogFatalEC")(py::cast(code_), text_);
  Front("_LogOEC")(true, py::cast(code_));
}

// Takes the GIL before the other overload does, because Text and Format already build Python
// objects while the argument is evaluated.
void ReportPair(_EFwErrorCode code_, _ECoreWordingKey textID_, const std::vector<py::object>& args_) {
  pyx::GilAcquire gil;
  ReportPair(code_, args_.empty() ? Text(textID_) : Format(textID_, args_));
}

py::str Text(_ECoreWordingKey id_) { return py::str(_CoreWordingVault::GetText(id_)); }

py::str Format(_ECoreWordingKey id_, const std::vector<py::object>& args_) {
  return _CoreWordingVault::FormatTextPy(id_, args_);
}

py::object FailureViewClass() { return pyx::ImportAttr(kOwnModule, "_LcFailureIFImpl"); }

py::object RunVitalityClass() { return pyx::EnumClass<_ERunVitality>(); }

_RecursiveLockNoGil& ClassLock() {
  static auto* l = new _RecursiveLockNoGil();  // never destroyed: holders may outlive exit
  return *l;
}

}  // namespace runvitality_detail

using namespace runvitality_detail;
using runvit::Mask;
using E = _ERunVitality;

// ---- execution-phase history -----------------------------------------------------------

_RunVitalityHistory::_RunVitalityHistory(std::optional<int64_t> ppass_)
    : _ProtAbsSlotsObject(ppass_), l_(std::make_shared<_RecursiveLockNoGil>()) {}

bool _RunVitalityHistory::isFailureFree() const {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return !isValid() || runvit::IsFailureFree(m_);
}

// Tests the three marks one by one: IsSet on their combination would be true with a single one
// set. Validity is tested again because a clean-up may run between the set-up query and the lock.
bool _RunVitalityHistory::hasPassedTeardownPhase() const {
  if (!hasPassedSetupPhase()) return false;
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return isValid() && runvit::IsSet(m_, E::eStopPassed) && runvit::IsSet(m_, E::eShutdownPassed) &&
         runvit::IsSet(m_, E::eJoinPassed);
}

bool _RunVitalityHistory::IsLcExecutionStateSet(Mask flags_) const {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return isValid() && runvit::IsSet(m_, flags_);
}

void _RunVitalityHistory::Change(Mask flags_, bool bDriver_, bool add_) {
  if (!isValid()) return;
  if (!runvit::IsFailureState(flags_) && !bDriver_) {
    ReportCode(add_ ? _EFwErrorCode::VFE_00325 : _EFwErrorCode::VFE_00326);
    return;
  }
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  // A clean-up may have run while this thread waited for the lock; without this second test a flag
  // could be written into the cleared mask.
  if (!isValid()) return;
  const bool set = runvit::IsSet(m_, flags_);
  if (add_ && !set) m_ |= flags_;
  if (!add_ && set) m_ &= ~flags_;
  // True in just the two cases that wrote m_ above, so a repeated add or remove does not bump.
  if (add_ != set) lcfreecount::Bump();
}

bool _RunVitalityHistory::_HasPassedTransitionalExecutionState(Mask flags_) const {
  if (!isValid()) return false;
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  if (!isValid()) return false;
  if (flags_ <= runvit::M(E::ePreConfigPhase) || flags_ >= runvit::M(E::eJoinPhase)) {
    ReportCode(_EFwErrorCode::VFE_00327);
    return false;
  }
  // Reaching this phase already counts as passing it. The query locks l_ again, which works only
  // because the lock is recursive.
  if (flags_ == runvit::M(E::eRuntimePhase)) return hasReachedRuntimePhase();
  if (runvit::IsTransitionalMxtStartPhase(flags_)) return runvit::IsSet(m_, E::eMxtStartPassed);
  if (hasPassedSetupPhase()) return true;
  // Drops completion marks and failure flags, which would otherwise win as highest bit.
  const Mask startup = m_ & _SSATSM;
  if (startup == 0) return false;  // cannot arise: nobody takes ePreConfigPhase out
  // With startup 0b0111, clz is 61 and highest is 4: eConfigPhase (2) is passed, eSemiBoostPhase
  // (4) is not yet.
  Mask highest = Mask(1) << (63 - __builtin_clzll(startup));
  return highest > flags_;
}

std::optional<Mask> _RunVitalityHistory::_mask() const {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  if (!isValid()) return std::nullopt;
  return m_;
}

void _RunVitalityHistory::_CleanUpByOwnerRequest() {
  if (!isValid()) return;
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  // Pairs with the acquire load in isValid, which runs without the lock.
  valid_.store(false, std::memory_order_release);
  m_ = 0;
  lcfreecount::Bump();
}

}  // namespace qyr
