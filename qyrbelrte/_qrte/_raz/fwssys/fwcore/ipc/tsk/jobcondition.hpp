// Task state machine: the seventeen ordered task states, their range predicates and the
// state holder of a framework task, guarded by the task's state mutex.
//
// Lock order: the task's state mutex, then the holder's own field lock (a leaf that only
// moves references). The state value itself is an atomic integer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

class _JobCondition : public _AbsSlotsObject {
 public:
  // The order of the values is part of the contract: the predicates test ranges of it.
  #define QYR_ESTATE_MEMBERS(X)    \
    X(eInitialized, 0)             \
    X(ePendingRun, 1)              \
    X(eRunning, 2)                 \
    X(eDone, 3)                    \
    X(eCanceled, 4)                \
    X(eFailed, 5)                  \
    X(ePendingStopRequest, 6)      \
    X(ePendingCancelRequest, 7)    \
    X(eProcessingCanceled, 8)      \
    X(eProcessingStopped, 9)       \
    X(eFailedByXCmdReturn, 10)     \
    X(eRunProgressAborted, 11)     \
    X(ePreRunAborted, 12)          \
    X(eSetupAborted, 13)           \
    X(eProcessingAborted, 14)      \
    X(eTeardownAborted, 15)        \
    X(eTimerProcessingAborted, 16)
  QYR_ENUM(_EState, int32_t, QYR_ESTATE_MEMBERS);
  static constexpr int kNumStates = 17;

  // The holder as Python constructs it: `taskInst_` the owning task (not tested; an
  // `_AbsCoreJob`, or any object offering its members by name); `mtx_` the task's state
  // mutex; `eStateID_` the initial state (none: eInitialized). A state or mutex of the
  // wrong kind is reported (FE_00103) and leaves the holder invalid.
  static std::shared_ptr<_JobCondition> Create(py::handle taskInst_, py::handle mtx_, py::handle eStateID_);
  // The same for a state mutex that C++ holds (the runtime's own, without a Python object),
  // starting at eInitialized; through Create where the lock kit's mutex class is another.
  // `job_`: the task's C++ object where the caller is the task itself (none looked up).
  static std::shared_ptr<_JobCondition> CreateHeld(py::handle taskInst_, std::shared_ptr<_Mutex> mtx_,
                                                   _AbsCoreJob* job_ = nullptr);

  bool isValid() const;
  // The current state after the alive-mismatch correction; none for an invalid holder.
  // Without the state mutex where the answer cannot differ (ReadUnlocked).
  std::optional<_EState> _GetStateID();
  // The state value as stored, read without the state mutex and without the correction
  // (for a forked child, where the mutex may stay held by a thread left in the parent);
  // none for an invalid holder.
  std::optional<_EState> _PeekState() const;
  // Requests a state and answers the resulting one; a request that is no state (reported)
  // and a request to an invalid holder are answered unchanged.
  py::object _SetGetStateID(py::handle eNewStateID_);
  // The request of _SetGetStateID by a caller that holds `held_` already: false (nothing
  // read or written) unless that is this valid holder's own state mutex. Otherwise the state
  // is read once, as _GetStateID reads it, into `before_`, and `want_` written by the same
  // rule; the resulting state goes into `after_`.
  bool SetHeld(const _LockKitBase* held_, _EState want_, _EState& before_, _EState& after_);
  std::string _ToString() override;
  void _CleanUp() override;

  // The current state (after the correction) and whether the host thread is alive;
  // (none, none) for an invalid holder (Python: `_JobCondition__GetState`).
  std::pair<std::optional<_EState>, std::optional<bool>> _GetState();
  // Writes a state without the set rule; the native id goes to the badge on eRunning
  // (Python: `_JobCondition__UpdateState`). The caller holds the state mutex.
  void _UpdateState(_EState newState_);
  // The owning task and the task's state mutex; none for an invalid holder (Python:
  // `_JobCondition__t`, `_JobCondition__ma`).
  py::object _Task() const { return TaskRef().obj; }
  std::shared_ptr<_Mutex> _StateMutex() const { return Mutex(); }
  // The state value in the type the class's own code gives it, read once; none for an
  // invalid holder (Python: `_JobCondition__ai`).
  std::shared_ptr<_AtomicInteger> _StateValue() const;

  // Use Create(); public for std::make_shared.
  _JobCondition() = default;

 private:
  struct Task {
    py::object obj;             // the task as given (none when the holder is invalid)
    _AbsCoreJob* job = nullptr;  // its C++ part when it is a framework task, kept by `obj`
    py::object dHThrd() const;
    py::object dxUnit() const;
    bool isEnclosingPyThread() const;
    py::object jobEmblem() const;
  };
  std::shared_ptr<_Mutex> Mutex() const;
  Task TaskRef() const;
  // The state read with its correction; the caller holds the state mutex. Without
  // `bAlive_` the host thread is asked only where the state read depends on it (the
  // second answer is none otherwise).
  std::pair<std::optional<_EState>, std::optional<bool>> ReadLocked(bool bAlive_ = true);
  // The state read without the state mutex where that is the locked read's answer (into
  // `out_`, none for an invalid holder); false where only the locked read can tell.
  bool ReadUnlocked(std::optional<_EState>& out_) const;

  mutable pyx::BriefLock fm_;  // leaf: guards the references below (a few moves)
  pyx::ForkLock<pyx::BriefLock> fmFork_{fm_, pyx::EForkLock::eFree};
  pyx::AnyThreadRef t_;
  _AbsCoreJob* tj_ = nullptr;
  std::shared_ptr<_Mutex> ma_;
  std::atomic<int32_t> ai_{0};
  // The last task class asked whether it keeps the host thread queries, with its version
  // tag and the answer (read and written under the GIL).
  mutable PyTypeObject* keepsType_ = nullptr;
  mutable unsigned int keepsTag_ = 0;
  mutable bool keeps_ = false;
  // The task is filed as running (for its stop at interpreter exit) since its last start:
  // the changes until its end file it once (written with the state, under the GIL).
  bool runFiled_ = false;
};

// The state predicates: range tests over the order of the states.
namespace taskstate {
using S = _JobCondition::_EState;
constexpr bool IsStarted(S s) { return pyx::Value(s) > pyx::Value(S::eInitialized); }
constexpr bool IsPendingRun(S s) { return s == S::ePendingRun; }
constexpr bool IsRunning(S s) { return s == S::eRunning; }
constexpr bool IsDone(S s) { return s == S::eDone; }
constexpr bool IsCanceled(S s) { return s == S::eCanceled; }
constexpr bool IsFailed(S s) { return s == S::eFailed; }
constexpr bool IsTerminated(S s) { return pyx::Value(S::eRunning) < pyx::Value(s) && pyx::Value(s) < pyx::Value(S::ePendingStopRequest); }
constexpr bool IsTerminating(S s) { return pyx::Value(s) > pyx::Value(S::eFailed); }
constexpr bool IsPendingStopRequest(S s) { return s == S::ePendingStopRequest; }
constexpr bool IsPendingCancelRequest(S s) { return s == S::ePendingCancelRequest; }
constexpr bool IsStopping(S s) { return pyx::Value(S::eFailed) < pyx::Value(s) && pyx::Value(s) < pyx::Value(S::eFailedByXCmdReturn); }
constexpr bool IsCanceling(S s) { return pyx::Value(S::ePendingStopRequest) < pyx::Value(s) && pyx::Value(s) < pyx::Value(S::eProcessingStopped); }
constexpr bool IsAborting(S s) { return pyx::Value(s) > pyx::Value(S::eProcessingStopped); }

// The thirteen predicates by name, in their declaration order.
inline constexpr std::pair<const char*, bool (*)(S)> kPredicates[] = {
    {"isStarted", IsStarted},
    {"isPendingRun", IsPendingRun},
    {"isRunning", IsRunning},
    {"isDone", IsDone},
    {"isCanceled", IsCanceled},
    {"isFailed", IsFailed},
    {"isTerminated", IsTerminated},
    {"isTerminating", IsTerminating},
    {"isPendingStopRequest", IsPendingStopRequest},
    {"isPendingCancelRequest", IsPendingCancelRequest},
    {"isStopping", IsStopping},
    {"isCanceling", IsCanceling},
    {"isAborting", IsAborting},
};

// The position of a predicate in kPredicates, found when compiled (another name does not
// compile).
consteval std::size_t PredicateAt(std::string_view name_) {
  for (std::size_t i = 0; i < std::size(kPredicates); ++i)
    if (std::string_view(kPredicates[i].first) == name_) return i;
  throw "no state predicate of that name";
}

// The member's name ("eRunning") and its compact name ("Running").
const char* Name(S s);
inline const char* CompactName(S s) { return Name(s) + 1; }
}  // namespace taskstate

namespace jobcondition {
// What the host's `is_alive` of `host_` would answer where that is certain without running
// it (the host's own method on a thread that runs, has been marked stopped or never
// started); empty where only `is_alive` itself can tell (it does the bookkeeping of a
// thread that has just ended). Needs the GIL; runs no interpreted code.
std::optional<bool> KnownAlive(py::handle host_);
}  // namespace jobcondition

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_JobCondition::_EState)
