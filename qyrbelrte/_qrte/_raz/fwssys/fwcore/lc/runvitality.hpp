// Lifecycle execution phases and failure record of a run:
//  * `_ERunVitality`: the execution-state flags of one run (start-up phases, end phases,
//    completion marks, the two failure kinds); `_ELcKpiID`: the key-performance time
//    points of start-up and shut-down; `_RunVitalityDriver`: the marker base of the
//    objects that may write the phase flags of a run's history;
//  * `_RunVitalityHistory`: the phase mask of one run under its own recursive lock,
//    owner-protected (runvitality.cpp);
//  * `_LcSetupFailure`: code and message of a set-up failure, normalised; the view handed
//    to the front end (`_LcFailureIFImpl`, a subclass of the front end's `ILcFailure`,
//    made by the binding) (runvitality_setup.cpp);
//  * `_LcFailure`: the process-wide record of the first lifecycle failure of a run, its
//    class-level state (current state text and root-cause view, installed history,
//    silent mode) and the set-up failure booking (runvitality_record.cpp), and the
//    one-time result banner (runvitality_banner.cpp).
//
// Lock order: the lifecycle state machine's lock (a caller of _SetCurrentVitality), then
// the class lock of `_LcFailure` (held across a booking, the constructor's test and
// registration, the record part of _SetCurrentVitality and _ClearInstance), then one at a
// time a record's lock or the history's lock, then the plain logging front. The history's
// lock is the last of these: under it nothing else is taken but the logging front.
// Everything here needs the GIL unless it says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/kpikinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// ----------------------------------------------------------------------------------------
// Execution-state flags, key-performance ids, driver marker
// ----------------------------------------------------------------------------------------

// The execution-state flags of a run; a run's state is one combination. The eight
// start-up phases (bits 0..7) ascend in the order a run passes them.
#define QYR_ERUNVITALITY_MEMBERS(X) \
  X(eIdle, 0)                       \
  X(ePreConfigPhase, 1u << 0)       \
  X(eConfigPhase, 1u << 1)          \
  X(eSemiBoostPhase, 1u << 2)       \
  X(eFullBoostPhase, 1u << 3)       \
  X(eCustomSetupPhase, 1u << 4)     \
  X(eRuntimePhase, 1u << 5)         \
  X(eMxtAutoStartPhase, 1u << 6)    \
  X(eMxtPostStartPhase, 1u << 7)    \
  X(eJoinPhase, 1u << 8)            \
  X(eStopPhase, 1u << 9)            \
  X(eShutdownPhase, 1u << 10)       \
  X(eSetupPassed, 1u << 16)         \
  X(eMxtStartPassed, 1u << 17)      \
  X(eShutdownPassed, 1u << 18)      \
  X(eStopPassed, 1u << 19)          \
  X(eJoinPassed, 1u << 20)          \
  X(eLcSetupFailure, 1u << 28)      \
  X(eLcRuntimeFailure, 1u << 29)
QYR_ENUM(_ERunVitality, uint32_t, QYR_ERUNVITALITY_MEMBERS);

// Masks of execution-state flags as plain integers (a value of `_ERunVitality` may hold
// bits that no member names).
namespace runvit {
using Mask = uint64_t;
constexpr Mask M(_ERunVitality f) { return static_cast<Mask>(f); }
// The bit test of the bit-mask helpers: (mask AND flag) != 0, so a flag without bits is
// never set and a combination counts as set when any of its bits is.
constexpr bool IsSet(Mask m, Mask f) { return (m & f) != 0; }
constexpr bool IsSet(Mask m, _ERunVitality f) { return IsSet(m, M(f)); }
constexpr bool IsFailureFree(Mask m) {
  return !IsSet(m, _ERunVitality::eLcSetupFailure) && !IsSet(m, _ERunVitality::eLcRuntimeFailure);
}
// Exactly one of the two failure kinds: only these need no driver.
constexpr bool IsFailureState(Mask m) {
  return m == M(_ERunVitality::eLcSetupFailure) || m == M(_ERunVitality::eLcRuntimeFailure);
}
constexpr bool IsTransitionalMxtStartPhase(Mask m) {
  return m == M(_ERunVitality::eMxtAutoStartPhase) || m == M(_ERunVitality::eMxtPostStartPhase);
}
}  // namespace runvit

// `_ELcKpiID`: types/kpikinds.hpp.

// The pass of the objects that may add and remove the phase flags of a run's history
// (the lifecycle monitor and the lifecycle manager derive from it). Adds nothing to the
// owner-protected base: a plain CleanUp() does nothing.
class _RunVitalityDriver : public _ProtAbsSlotsObject {
 public:
  using _ProtAbsSlotsObject::_ProtAbsSlotsObject;
};

// ----------------------------------------------------------------------------------------
// Execution-phase history
// ----------------------------------------------------------------------------------------

// The phase mask of one run; starts at ePreConfigPhase. Only drivers write the flags that
// are not exactly one failure kind. The owner's clean-up makes it invalid for good: every
// query then answers false, except isFailureFree (true). The lock lives as long as the
// history, so a thread inside or waiting finds it invalid afterwards. Any thread; the
// reports take the GIL.
class _RunVitalityHistory : public _ProtAbsSlotsObject {
 public:
  // The eight start-up phases.
  static constexpr runvit::Mask _SSATSM = 0xFF;

  explicit _RunVitalityHistory(std::optional<int64_t> ppass_);

  bool isValid() const { return valid_.load(std::memory_order_acquire); }
  bool isFailureFree() const;
  bool hasReachedRuntimePhase() const { return Has(_ERunVitality::eRuntimePhase); }
  bool hasPassedConfigPhase() const { return _HasPassedTransitionalExecutionState(_ERunVitality::eConfigPhase); }
  bool hasPassedBoostPhase() const { return _HasPassedTransitionalExecutionState(_ERunVitality::eFullBoostPhase); }
  bool hasPassedCustomSetupPhase() const {
    return _HasPassedTransitionalExecutionState(_ERunVitality::eCustomSetupPhase);
  }
  bool hasPassedSetupPhase() const { return Has(_ERunVitality::eSetupPassed); }
  bool hasPassedMxtStartPhase() const { return Has(_ERunVitality::eMxtStartPassed); }
  bool hasPassedTeardownPhase() const;
  bool hasLcSetupFailure() const { return !isFailureFree() && Has(_ERunVitality::eLcSetupFailure); }
  bool hasLcRuntimeFailure() const { return !isFailureFree() && Has(_ERunVitality::eLcRuntimeFailure); }

  // The bit test of the mask (any bit of a combination counts).
  bool IsLcExecutionStateSet(runvit::Mask flags_) const;
  bool IsLcExecutionStateSet(_ERunVitality flag_) const { return IsLcExecutionStateSet(runvit::M(flag_)); }
  // bDriver_: the caller handed over a `_RunVitalityDriver`. A flag that is not exactly a
  // failure kind needs one (else VFE_00325 / VFE_00326, which may raise the plain
  // logging front's system exit).
  void _AddExecutionState(runvit::Mask flags_, bool bDriver_) { Change(flags_, bDriver_, true); }
  void _RemoveExecutionState(runvit::Mask flags_, bool bDriver_) { Change(flags_, bDriver_, false); }
  void _AddExecutionState(_ERunVitality flag_, const _RunVitalityDriver* driver_ = nullptr) {
    Change(runvit::M(flag_), driver_ != nullptr, true);
  }
  void _RemoveExecutionState(_ERunVitality flag_, const _RunVitalityDriver* driver_ = nullptr) {
    Change(runvit::M(flag_), driver_ != nullptr, false);
  }
  // Has the run passed the start-up phase given (a value of 2..255, else VFE_00327)?
  bool _HasPassedTransitionalExecutionState(runvit::Mask flags_) const;
  bool _HasPassedTransitionalExecutionState(_ERunVitality flag_) const {
    return _HasPassedTransitionalExecutionState(runvit::M(flag_));
  }

  // The mask, none once invalid (Python: the private `__m`).
  std::optional<runvit::Mask> _mask() const;
  std::shared_ptr<_RecursiveLockNoGil> _lock() const { return l_; }

  std::string _ToString() override { return std::string(); }
  void _CleanUpByOwnerRequest() override;

 private:
  bool Has(_ERunVitality f) const { return IsLcExecutionStateSet(runvit::M(f)); }
  void Change(runvit::Mask flags_, bool bDriver_, bool add_);

  const std::shared_ptr<_RecursiveLockNoGil> l_;
  std::atomic<bool> valid_{true};
  runvit::Mask m_ = runvit::M(_ERunVitality::ePreConfigPhase);  // under l_, while valid
};

// ----------------------------------------------------------------------------------------
// Set-up failure
// ----------------------------------------------------------------------------------------

// Code and message of a set-up failure, normalised by _Update: a member of the error code
// table becomes its signed number, a code that the logging definitions reject the signed
// number of FE_LCSF_999; a missing or blank message "-". No lock; the record serialises
// its own use.
class _LcSetupFailure {
 public:
  _LcSetupFailure() = default;

  bool isValid() const { return !f_.IsNone(kC); }
  py::object errorCode() const { return f_.Get(kC); }
  py::object errorMessage() const { return f_.Get(kM); }
  // The reports (FE_LCSF_999, VFE_00328, VFE_00329) come before either field is written;
  // one that raises leaves both fields as they were.
  void _Update(py::handle errCode_, py::handle errMsg_);
  void _ClearLcFailure();
  // The text of a valid set-up failure, shown under `className_` without its first
  // character; none when not valid.
  py::object ToString(const std::string& className_) const;

 private:
  static constexpr size_t kM = 0, kC = 1;
  pyx::RefFields<2> f_;
};

// ----------------------------------------------------------------------------------------
// Failure record
// ----------------------------------------------------------------------------------------

// The record of the first lifecycle failure of a run: a set-up failure record (holds a
// `_LcSetupFailure`, count 0) or a run-time failure record (count of failure root causes
// above 0). At most one record is registered; the class operations below keep the
// class-level state of the process.
class _LcFailure : public std::enable_shared_from_this<_LcFailure> {
 public:
  // The constructor: a new record, registered and valid when every check passed
  // (`lcFailure_`: a `_LcSetupFailure` or an integer above 0), else reported
  // (VFE_00332..VFE_00335) and left invalid.
  static std::shared_ptr<_LcFailure> _New(py::handle lcFailure_, bool bIgnoreHist_ = false);

  bool isValid() const { return Lock() != nullptr; }
  // The text form: the set-up failure's text, or the current state text for a run-time
  // record; empty while invalid.
  py::str ToString() const;
  bool _isLcSetupFailure() const;
  void _ClearLcFailure();
  // Usable for run-time updates: valid with a count above 0.
  bool _IsRuntimeRecord() const;
  // The private fields (Python: `__l`, `__sf`, `__nrf`).
  std::shared_ptr<_RecursiveLockNoGil> Lock() const;
  py::object SetupFailure() const;
  py::object Count() const;

  // ---- class operations ----------------------------------------------------------------
  static bool IsLcErrorFree();
  // The same answer; `keepable_` false when it came through a look-up that a kept answer
  // cannot follow (a history of another kind).
  static bool IsLcErrorFreeKeepable(bool& keepable_);
  // Without a history false, also when a record is registered.
  static bool IsLcNotErrorFree();
  static bool IsConfigPhasePassed();
  static bool IsSetupPhasePassed();
  static py::str AsStr();
  // Books the run's first set-up failure. `errMsg_`: none (a default text), a text
  // identifier or a text. Under the class lock from start to end.
  static void CheckSetLcSetupFailure(py::handle errCode_, py::handle errMsg_ = py::none(), bool bForce_ = false);
  static void CheckSetLcSetupFailure(_EFwErrorCode errCode_, std::optional<std::string> errMsg_ = std::nullopt,
                                     bool bForce_ = false);
  // A new failure view for the front end, or none.
  static py::object _GetLcFailure();
  static void _PrintLcResult(bool bForcePrint_ = false);
  static void _ClearInstance();
  static py::object _GetCurrentLcFRC();
  static py::object _GetCurrentVitality();
  // What the lifecycle state machine publishes with every applied transition: its text
  // form, the view of its first failure root cause (or none) and the number of root
  // causes. The first root cause makes the run-time failure record.
  static void _SetCurrentVitality(py::handle curVitality_, py::handle lcFRC_, py::handle numFRC_);
  static void _SetCurrentVitality(py::handle curVitality_, py::handle lcFRC_, int64_t numFRC_ = 0);
  // The installed history (its Python object), or none.
  static py::object _GetRunVitalityHistory();
  // Installs a `_RunVitalityHistory`; anything else is ignored.
  static void _SetRunVitalityHistory(py::handle eExecStateHistory_);
  static void _DepInjection(py::handle dinjCmd_, py::handle bSM_);
  static std::shared_ptr<_LcFailure> _GetInstance();

  // The class-level fields (Python: the private class attributes); writable for callers
  // that set the class up as a new process has it.
  static bool _IsSilentMode();
  static void _SetSilentMode(bool bSM_);
  static bool _IsResultPrinted();
  static void _SetResultPrinted(bool bPrinted_);
  static void _SetCurrentVitalityText(py::object curVitality_);
  static void _SetCurrentLcFRC(py::object lcFRC_);
  static void _SetInstance(std::shared_ptr<_LcFailure> rec_);
  // A history or none (no history installed); anything else is a TypeError.
  static void _SetHistoryField(py::handle h_);

  _LcFailure() = default;

 private:
  mutable std::mutex fm_;  // leaf: guards the references below, never held across a call
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eFree};
  std::shared_ptr<_RecursiveLockNoGil> l_;
  pyx::RefFields<2> f_;  // the set-up failure, the count
  static constexpr size_t kSf = 0, kNrf = 1;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ERunVitality)
