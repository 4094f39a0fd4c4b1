// Child-process state: the five states of a child process's life (`_EPState`, with its
// predicates) and the record `_ForkCondition` that keeps the current state of one child
// together with the host process object that runs it, under a runtime mutex of its own or
// one that its owner lends it. The record stores any member it is given (its owner makes
// the order of the states); it checks only the member's type.
//
// Lock order: the record's mutex, then its counter's lock (a leaf). Under the mutex run the
// type check's report and the host process's liveness query, nothing else. The detach of
// the host process takes the mutex too, so that a reader in progress has finished with the
// process object before its owner closes it. The clean-up takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

enum class _EPState : int32_t { ePInitialized = 30, ePRunning = 31, ePDone = 32, ePFailed = 33, ePTermByCmd = 34 };

namespace forkcondition {
inline bool IsPStarted(_EPState s) { return s > _EPState::ePInitialized; }
inline bool IsPRunning(_EPState s) { return s == _EPState::ePRunning; }
inline bool IsPDone(_EPState s) { return s == _EPState::ePDone; }
inline bool IsPFailed(_EPState s) { return s == _EPState::ePFailed; }
inline bool IsPTerminated(_EPState s) { return s > _EPState::ePRunning; }
inline bool IsPTerminatedByCmd(_EPState s) { return s == _EPState::ePTermByCmd; }
}  // namespace forkcondition

class _ForkCondition : public _AbsSlotsObject {
 public:
  // The reference fields, in the order of the class's attribute list; the two flags after
  // them (`__bM`, `__bA`) are C++ fields that answer none once the record is cleaned up.
  enum Field : size_t { kSt, kMa, kH, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__st", "__ma", "__h"};

  // `xpState_` an `_EPState` member (none: ePInitialized), `hostProc_` a host process object
  // or none, `mtx_` a runtime mutex to share or none (a new one of its own). A value of the
  // wrong type is reported by the type check and leaves the record invalid and cleaned up.
  // Needs the GIL.
  _ForkCondition(py::handle xpState_, py::handle hostProc_, py::handle mtx_);

  bool isValid() const { return !f_.IsNone(kMa); }
  // The current state; none while invalid.
  py::object GetPStateID();
  // Stores the state (an `_EPState` member, anything else refused with the type check's
  // report) and answers the state after the store; none while invalid or refused.
  py::object SetGetPStateID(py::handle eNewStateID_);
  void _UnsetHostProcess();
  // The state and the host process's liveness (false without one), under the mutex.
  py::tuple GetStateAndLiveness();
  // Keeps the mismatch latch: set while the liveness disagrees with the state's.
  void CheckAM(bool alive_, _EPState cur_);

  py::object FieldValue(Field i_) const { return f_.Get(i_); }
  // The liveness-mismatch latch (`__bM`) and whether the mutex is the record's own (`__bA`).
  py::object MismatchFlag() const { return FlagObject(bM_.load()); }
  py::object OwnMutexFlag() const { return FlagObject(bA_.load()); }

  void _CleanUp() override;
  // No text form of its own.
  std::string _ToString() override { return std::string(); }

 private:
  // Under the mutex (held by the caller): the stored state and the liveness. An empty
  // state when the record was cleaned up meanwhile.
  std::pair<std::optional<_EPState>, bool> ReadState();

  // -1: none (not set up, or cleaned up), else 0 or 1.
  static py::object FlagObject(int8_t v_) { return v_ < 0 ? py::object(py::none()) : py::object(py::bool_(v_ == 1)); }

  pyx::RefFields<kFieldCount> f_;
  std::atomic<int8_t> bM_{-1}, bA_{-1};
};

namespace forkcondition {
// The enumeration class and its member for a state (the binding registers the class).
py::object StateObject(_EPState s_);
}  // namespace forkcondition

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EPState)
