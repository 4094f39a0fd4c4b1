// The lifecycle state: its vocabulary (state bit flags, transition requests, the pre-check
// result of a transition, failure root-cause records and their list) and the state object
// `_Vitality`, one bit mask and one failure list under one recursive lock.
//
// The lifecycle guard creates the one state object with its owner pass, is the only caller
// of `_SetVitality` and cleans the object up with the same pass; everyone else reads it
// through `_IVitality`. A transition holds the state lock from its pre-check to the end of
// its publication to the process-wide failure record; a query holds it for its one test.
// Lock order: the guard's lock, the state lock, then (one at a time) a fatal error entry's
// instance lock, the failure record's lock and the logging locks.
//
// Misuse (refused requests and arguments) is reported through `_Vitality::_RaiseException`:
// with the plain logging front's system-exit switch on it raises the host's SystemExit
// with the message (a py::error_already_set through C++), otherwise it logs VFE_00413 and
// the refusing operation answers false or none. Every lock is released on the way out.
// All members need the GIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalfreecount.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/vitalcausepane.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// ---- state bit flags ---------------------------------------------------------------------

// Started flags in bits 0-7, stopped flags in bits 8-15 (components in reverse order),
// failed flags in bits 16-23 (the started flag shifted by 16).
#define QYR_EVITALITYFLAG_MEMBERS(X) \
  X(ebfIdle, 0)                      \
  X(ebfLcStarted, 1u << 0)           \
  X(ebfTMgrStarted, 1u << 1)         \
  X(ebfFwCompStarted, 1u << 2)       \
  X(ebfCoreHeadStarted, 1u << 3)     \
  X(ebfUThreadStarted, 1u << 4)      \
  X(ebfXTaskStarted, 1u << 5)        \
  X(ebfMainXTaskStarted, 1u << 6)    \
  X(ebfMiscCompStarted, 1u << 7)     \
  X(ebfMiscCompStopped, 1u << 8)     \
  X(ebfMainXTaskStopped, 1u << 9)    \
  X(ebfXTaskStopped, 1u << 10)       \
  X(ebfUThreadStopped, 1u << 11)     \
  X(ebfCoreHeadStopped, 1u << 12)    \
  X(ebfFwCompStopped, 1u << 13)      \
  X(ebfTMgrStopped, 1u << 14)        \
  X(ebfLcStopped, 1u << 15)          \
  X(ebfLcFailed, 1u << 16)           \
  X(ebfTMgrFailed, 1u << 17)         \
  X(ebfFwCompFailed, 1u << 18)       \
  X(ebfCoreHeadFailed, 1u << 19)     \
  X(ebfUThreadFailed, 1u << 20)      \
  X(ebfXTaskFailed, 1u << 21)        \
  X(ebfMainXTaskFailed, 1u << 22)    \
  X(ebfMiscCompFailed, 1u << 23)
QYR_ENUM(_EVitalityFlag, uint32_t, QYR_EVITALITYFLAG_MEMBERS);

namespace vflag {
using F = _EVitalityFlag;
constexpr uint32_t V(F f) { return static_cast<uint32_t>(f); }
constexpr bool IsSet(uint32_t mask, F f) { return (mask & V(f)) != 0; }
// Any failed flag: the failed flags lie above every started and stopped flag.
constexpr bool IsAnyFailed(uint32_t mask) { return mask >= V(F::ebfLcFailed); }
// ebfLcStarted | ebfTMgrStarted | ebfCoreHeadStarted: one of them makes the core operable.
constexpr uint32_t kCoreStarted = V(F::ebfLcStarted) | V(F::ebfTMgrStarted) | V(F::ebfCoreHeadStarted);
// "0x" and lower-case hexadecimal digits, as the host writes an integer to base 16.
std::string Hex(uint32_t mask);
// The members with their names, in declaration order.
struct Member {
  F flag;
  const char* name = nullptr;
};
extern const Member kMembers[25];
}  // namespace vflag

// The static operations of the Python enumeration `_EVitalityFlag`, on any Python values
// (bad masks and flags are reported as `_EBitMask` reports them).
struct _EVitalityFlagOps {
  static bool IsLcIdle(py::handle eLcBitMask_);
  // One of the sixteen tests IsLcStarted .. IsMiscCompFailed: is `flag_` set in the mask.
  static bool IsFlag(py::handle eLcBitMask_, _EVitalityFlag flag_);
  static py::object LcDefaultMask();
  static py::object AddLcBitFlag(py::handle eLcBitMask_, py::handle eLcBitFlag_);
  static py::object RemoveLcBitFlag(py::handle eLcBitMask_, py::handle eLcBitFlag_);
  static bool IsLcBitFlagSet(py::handle eLcBitMask_, py::handle eLcBitFlag_);
  static bool IsLcBitMaskExclusive(py::handle eLcBitMask_);
  // The host's type error for a value that cannot be ordered against an integer.
  static bool IsAnyFailedBitFlagSet(py::handle eLcBitMask_);
};

// ---- transition requests -----------------------------------------------------------------

// Per component group: failed = the head's id, started = its negation, stopped = started - 1.
#define QYR_EVITALITYTRANSREQ_MEMBERS(X)                          \
  X(eLcFailed, static_cast<int32_t>(_ELcCompID::eVitalChief))     \
  X(eLcStarted, -eLcFailed)                                       \
  X(eLcStopped, eLcStarted - 1)                                   \
  X(eTMgrFailed, static_cast<int32_t>(_ELcCompID::eTMgr))         \
  X(eTMgrStarted, -eTMgrFailed)                                   \
  X(eTMgrStopped, eTMgrStarted - 1)                               \
  X(eFwSrvFailed, static_cast<int32_t>(_ELcCompID::eFwSrv))       \
  X(eFwSrvStarted, -eFwSrvFailed)                                 \
  X(eFwSrvStopped, eFwSrvStarted - 1)                             \
  X(eXTaskFailed, static_cast<int32_t>(_ELcCompID::eXTask))       \
  X(eXTaskStarted, -eXTaskFailed)                                 \
  X(eXTaskStopped, eXTaskStarted - 1)                             \
  X(eMiscCompFailed, static_cast<int32_t>(_ELcCompID::eMiscComp)) \
  X(eMiscCompStarted, -eMiscCompFailed)                           \
  X(eMiscCompStopped, eMiscCompStarted - 1)
QYR_ENUM(_EVitalityTransReq, int32_t, QYR_EVITALITYTRANSREQ_MEMBERS);

namespace vtrans {
using R = _EVitalityTransReq;
constexpr bool IsStart(R r) { return pyx::Value(r) > 0 && pyx::Value(r) % 10 == 1; }
constexpr bool IsStop(R r) { return pyx::Value(r) > 0 && pyx::Value(r) % 10 == 0; }
constexpr bool IsFailure(R r) { return pyx::Value(r) < 0; }
// The request of a component: bStartStopFailFlag_ true (started), false (stopped) or none
// (failed).
constexpr R FromLcCompID(_ELcCompID c, std::optional<bool> bStartStopFailFlag_) {
  const int32_t failed = pyx::Value(lccomp::GroupID(c));
  if (!bStartStopFailFlag_) return static_cast<R>(failed);
  return static_cast<R>(*bStartStopFailFlag_ ? -failed : -failed - 1);
}
// The short display name (one text look-up each call).
std::string CompactName(R r);
// The members with their names and short-name text identifiers, in declaration order.
struct Member {
  R req;
  const char* name = nullptr;
  _ECoreWordingKey text{};
};
extern const Member kMembers[15];
}  // namespace vtrans

// ---- the pre-check result of one transition ----------------------------------------------

// Thirteen values stored as given, read back through read-only properties.
class _TransReqPreCheckResult {
 public:
  // In the order of the constructor's parameters a1_ .. a13_.
  enum Field : int {
    kAbsTask, kFatalError, kLcTrans, kLcCompID, kParamsStr, kParamsCurStateStr, kRequest, kCpFailed, kCpStopped,
    kRequestInv, kStopSeeded, kFailSeeded, kRequestSeeded, kCount
  };
  explicit _TransReqPreCheckResult(std::vector<py::object> values_) : v_(std::move(values_)) { v_.resize(kCount); }

  py::object Get(Field f_) const { return v_[f_]; }
  // The stored values as C++ values; a value of another kind throws py::cast_error.
  _EVitalityTransReq lcTrans() const { return v_[kLcTrans].cast<_EVitalityTransReq>(); }
  _EVitalityFlag ebfRequest() const { return v_[kRequest].cast<_EVitalityFlag>(); }
  std::optional<_EVitalityFlag> ebfRequestInv() const;
  bool Flag(Field f_) const { return pyx::Truth(v_[f_]); }
  std::string paramsCurStateStr() const { return pyx::Str(v_[kParamsCurStateStr]); }

  // The private fields as Python sees them (`_TransReqPreCheckResult__c`, ...).
  struct PrivateField {
    const char* name = nullptr;
    Field field{};
  };
  static const PrivateField kPrivateFields[13];

 private:
  std::vector<py::object> v_;
};

// ---- failure root-cause records ----------------------------------------------------------

namespace vitality {
// An instance of the abstract framework task whose `isValid` is true.
bool IsValidCoreJob(py::handle atask_);
}  // namespace vitality

// How a failure was reported.
#define QYR_EFRCRECTASKTYPE_MEMBERS(X)                           \
  X(eByHThrd, 0) /* without a valid task: a plain host thread */ \
  X(eByThrd, 1) /* a framework thread */                         \
  X(eByTsk, 2) /* a framework task */
QYR_ENUM(_EFrcRecTaskType, int32_t, QYR_EFRCRECTASKTYPE_MEMBERS);

// One reported failure: the component, a clone of its fatal error, who reported it. A
// record reported by a plain host thread is adopted (once) by the first framework task or
// thread that matches it on that host thread. A valid task without host thread counts as
// no task. No lock: the state object uses records under its lock.
class _FrcRecord : public _VitalCausePane {
 public:
  _FrcRecord(py::handle cid_, py::handle ferr_, py::handle atask_);

  // None while invalid.
  py::object Hash() const;
  bool _IsMatching(py::handle cid_, py::handle atask_);
  std::shared_ptr<_VitalCausePane> _CloneFrcView() const;
  // hash(hash(compactName of cid_) + tuid_).
  static py::object _GetHash(py::handle cid_, py::handle tuid_);

  // The task a record refers to: a valid framework task with a host thread, else none.
  static py::object ReportingTask(py::handle atask_);

 private:
  static Args ArgsOf(py::handle cid_, py::handle ferr_, py::handle atask_);
};

// The ordered records of a state object; the first is the root cause. No lock of its own
// guards its callers' use (the state object's lock does); a leaf lock keeps the sequence
// whole when Python code runs meanwhile on other threads.
class _FrcRecMgr : public std::enable_shared_from_this<_FrcRecMgr> {
 public:
  using Record = std::shared_ptr<_FrcRecord>;

  size_t size() const;
  Record firstFrcRecord() const;
  // The last record that matches (every record is asked, so each may be adopted).
  Record FindFrcRecord(py::handle cid_, py::handle atask_);
  // False (reported) for no component id, an error that is no cloned fatal error, or no
  // task for an error tied to a task.
  bool AddFrcRecord(py::handle cid_, py::handle ferr_, py::handle atask_);
  // None while the list holds no record.
  std::optional<std::string> ToString() const;
  void CleanUp();
  // The records, oldest first; none when there is no sequence.
  std::optional<std::vector<Record>> Records() const;

  // Takes `rec_` out again (and cleans it up) when it is the last record: a transition
  // refused after it booked the record leaves the list as it found it.
  void _DropLast(const Record& rec_);

 private:
  mutable std::mutex m_;  // leaf: moves record references only
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  std::optional<std::vector<Record>> ar_;
};

// ---- the state object --------------------------------------------------------------------

class _Vitality : public _IVitality {
 public:
  explicit _Vitality(std::optional<int64_t> ppass_);

  bool isLcOperable() override;
  bool isLcCoreOperable() override;
  bool isLcStarted() override { return Test(_EVitalityFlag::ebfLcStarted, false); }
  bool isTaskManagerStarted() override { return Test(_EVitalityFlag::ebfTMgrStarted, false); }
  bool isCoreHeadStarted() override { return Test(_EVitalityFlag::ebfCoreHeadStarted, false); }
  bool isMainXTaskStarted() override { return Test(_EVitalityFlag::ebfMainXTaskStarted, false); }
  bool isLcStopped() override { return Test(_EVitalityFlag::ebfLcStopped, true); }
  bool isTaskManagerStopped() override { return Test(_EVitalityFlag::ebfTMgrStopped, false); }
  bool isCoreHeadStopped() override { return Test(_EVitalityFlag::ebfCoreHeadStopped, true); }
  bool isMainXTaskStopped() override { return Test(_EVitalityFlag::ebfMainXTaskStopped, true); }
  bool isLcFailed() override { return Test(_EVitalityFlag::ebfLcFailed, true); }
  bool isTaskManagerFailed() override { return Test(_EVitalityFlag::ebfTMgrFailed, false); }
  bool isFwCompFailed() override { return Test(_EVitalityFlag::ebfFwCompFailed, true); }
  bool isCoreHeadFailed() override { return Test(_EVitalityFlag::ebfCoreHeadFailed, true); }
  bool isUThreadFailed() { return Test(_EVitalityFlag::ebfUThreadFailed, false); }
  bool isXTaskFailed() override { return Test(_EVitalityFlag::ebfXTaskFailed, false); }
  bool isMainXTaskFailed() override { return Test(_EVitalityFlag::ebfMainXTaskFailed, false); }
  bool isMiscCompFailed() override { return Test(_EVitalityFlag::ebfMiscCompFailed, false); }
  bool isLcStartedExclusive();
  bool hasLcAnyFailureState() override;
  bool _isLcIdle();
  py::object vitalCausePane() override;
  bool HasLcCompFRC(py::object lcCID_, py::object atask_) override;
  py::object GetLcCompFrcView(py::object lcCID_, py::object atask_) override;

  // The misuse report (see the file comment).
  static void _RaiseException(py::handle xcpMsg_);
  static void _RaiseException(const std::string& xcpMsg_);

  // The checked transition; the lifecycle guard is its one caller.
  bool _SetVitality(py::handle lcCID_, py::handle bStartStopFailFlag_, py::handle frcError_ = py::none(),
                    py::handle atask_ = py::none());

  // The text form: none while invalid; the compact form leaves the failure list out while
  // no failed flag is set.
  std::optional<std::string> _ToString(bool bCompact_);
  std::string _ToString() override { return _ToString(false).value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;

  bool _isInvalid() const { return m_.load(std::memory_order_acquire) < 0; }
  std::shared_ptr<_FrcRecord> _firstFrcRecord() const;
  // The fields as Python sees them: the lock (none after clean-up), the mask, the list.
  std::shared_ptr<_RecursiveLockNoGil> _lockField() const;
  py::object _maskField() const;
  std::shared_ptr<_FrcRecMgr> _listField() const;

  // The five rule checks of a transition (run under the state lock).
  _EExecutionCmdID _CheckRuleViolation__LcAlreadyStopped(const _TransReqPreCheckResult& pcr_);
  _EExecutionCmdID _CheckRuleViolation__StartTransition(const _TransReqPreCheckResult& pcr_);
  _EExecutionCmdID _CheckRuleViolation__StopTransition(const _TransReqPreCheckResult& pcr_);
  _EExecutionCmdID _CheckRuleViolation__UnsupportStartStopTransition(const _TransReqPreCheckResult& pcr_);
  _EExecutionCmdID _CheckRuleViolation__ResetSameTransition(const _TransReqPreCheckResult& pcr_);
  // One rule check run alone, under the state lock as a transition runs it.
  template <class Rule>
  _EExecutionCmdID RunRule(Rule rule_, const _TransReqPreCheckResult& pcr_) {
    Guard g(*l_);
    return (this->*rule_)(pcr_);
  }

 private:
  using Lock = std::shared_ptr<_RecursiveLockNoGil>;
  using Guard = std::lock_guard<_RecursiveLockNoGil>;
  static constexpr int64_t kInvalid = -1;

  // A query: the invalid answer without the lock, else the test of the mask under it.
  bool Test(_EVitalityFlag flag_, bool invalidAnswer_);
  template <class F>
  auto UnderLock(F&& f_, decltype(f_(0u)) invalidAnswer_) -> decltype(f_(0u));

  // The steps of one transition (vitality_transition.cpp).
  std::shared_ptr<_TransReqPreCheckResult> PreCheck(py::handle lcCID_, py::handle bStartStopFailFlag_,
                                                    py::handle frcError_, py::handle atask_);
  bool Apply(const _TransReqPreCheckResult& pcr_);
  uint32_t Mask() const { return static_cast<uint32_t>(m_.load(std::memory_order_acquire)); }
  void SetMask(uint32_t m_new) {
    m_.store(m_new, std::memory_order_release);
    lcfreecount::Bump();
  }
  void RestoreMask(uint32_t old_);

  // The lock stays for the object's life (a holder may still use it while the clean-up
  // runs); the clean-up only hides it. The mask is -1 once cleaned up; it and the list
  // change under the lock.
  const Lock l_;
  std::atomic<bool> lShown_{true};
  std::atomic<int64_t> m_;
  std::shared_ptr<_FrcRecMgr> rm_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EVitalityFlag)
QYR_PY_ENUM_CASTER(qyr::_EVitalityTransReq)
QYR_PY_ENUM_CASTER(qyr::_EFrcRecTaskType)
