// The records that the lifecycle monitor keeps for every task. So far: the cease states and
// gate flags, the dynamic record (the task's life signs and its handle on the monitor), the
// shared dummy record, and the cease record with its state machine and gates. The monitor links itself to both record classes;
// until then the records are invalid and answer neutral values. The monitor is reached by
// attribute (`isValid`, `_isDummyMonitor`, `_isCsdsEnabled`, `_isCsdsRunning`, `_CreateTLB`,
// `_CreateCeaseTLB`), so any object offering these may stand in for it. Members need the GIL.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

enum class _ELcCeaseTLBState : int32_t {
  eNone = 0,
  eEndingCease = 85490,
  eRFTPrepareCeasing = 85491,
  eEnterCeasing = 85492,
  ePreShutdownPhase = 85493,
  eShutdownPhase = 85494,
  eDeceased = 85495,
};

namespace ceasestate {
using C = _ELcCeaseTLBState;
constexpr int32_t V(C c) { return static_cast<int32_t>(c); }
constexpr bool IsNone(C c) { return c == C::eNone; }
constexpr bool IsEndingCease(C c) { return c == C::eEndingCease; }
constexpr bool IsPrepareCeasing(C c) { return c == C::eRFTPrepareCeasing; }
constexpr bool IsEnterCeasing(C c) { return c == C::eEnterCeasing; }
constexpr bool IsDeceased(C c) { return c == C::eDeceased; }
constexpr bool IsCeasing(C c) { return V(C::eEnterCeasing) < V(c) && V(c) < V(C::eDeceased); }
}  // namespace ceasestate

// The gates of a task's cease record, one bit each; a mask is any combination.
enum class _ELcCeaseGateFlag : int32_t {
  ebfNone = 0,
  ebfCeasingGate = 1,
  ebfPreShutdownGate = 2,
  ebfShutdownGate = 4,
};

// A class-wide link to the monitor: set and read as a whole (each use reads it once).
class _LcMonitorLink {
 public:
  py::object Get() const;
  void Set(py::object monitor_);
  // The linked monitor when it answers `isValid`, else none.
  py::object Usable() const;

 private:
  pyx::RefFields<1> p_;
};

class _LcDynamicTLB : public _AbsSlotsObject {
 public:
  explicit _LcDynamicTLB(py::object lcStatTLB_);

  bool isValid() const;
  bool isCleanedUp() const;
  bool isRunning() const;
  bool isTerminated() const;
  py::object lcStaticTLB() const { return Get(kStatic); }
  py::object xrNumber() const { return Get(kRunNumber); }
  py::object jobCondition() const { return Get(kState); }
  py::object taskXPhase() const { return Get(kPhase); }
  py::object updateTime() const { return Get(kTime); }
  bool _isDummyTLB() const;
  bool _isCsdsEnabled() const;
  bool _isCsdsRunning() const;
  py::object _lcMonitor() const { return Link().Usable(); }

  // Records what is given (empty or none: unchanged) and renews the update time; nothing
  // once the record is cleaned up or invalid or the coordinated shutdown is enabled.
  void _UpdateDynTLB(py::object euRNumber_, py::object xphaseID_, py::object tskState_, py::object bCleanedUp_);
  py::object _CreateCeaseTLB(py::handle md_, py::handle bEnding_);

  static py::object _CreateTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_);
  static py::object _GetDummyTLB();
  static void _SetLcMonitorImpl(py::object vitalWatchCore_) { Link().Set(std::move(vitalWatchCore_)); }

  // The text form; none while invalid.
  std::optional<std::string> Text() const;
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

 protected:
  static _LcMonitorLink& Link();
  // The dummy held by the class (none while there is none).
  static pyx::RefFields<1>& Dummy();

 private:
  static constexpr size_t kState = 0, kCleanedUp = 1, kTime = 2, kStatic = 3, kRunNumber = 4, kPhase = 5, kCount = 6;
  py::object Get(size_t i) const;
  // The recorded state as a task state, empty when there is none.
  std::optional<int32_t> StateValue() const;

  pyx::RefFields<kCount> f_;
};

// The one record shared by the tasks that the monitor does not watch; invalid for its life.
class _LcDummyDynamicTLB : public _LcDynamicTLB {
 public:
  _LcDummyDynamicTLB() : _LcDynamicTLB(py::none()) {}
  static void _CreateDummyTLB();
  static void _CleanUpDummyTLB();
};

class _LcCeaseTLB : public _AbsSlotsObject {
 public:
  _LcCeaseTLB(py::object lcStatTLB_, py::handle md_, bool bEnding_);

  bool isValid() const;
  py::object lcStaticTLB() const;
  py::object updateTime() const;
  // Read under the data mutex; eNone while invalid.
  _ELcCeaseTLBState ceaseState() const;
  std::optional<int64_t> ceaseAliveCounter() const;
  bool _isEndingCease() const { return ceasestate::IsEndingCease(ceaseState()); }
  bool _isDeceased() const { return ceasestate::IsDeceased(ceaseState()); }
  // A ceasing state while the coordinated shutdown runs (the monitor is asked under the
  // data mutex).
  bool _isCeasing() const;
  bool _isCsdsEnabled() const { return MonitorFlag("_isCsdsEnabled"); }
  bool _isCsdsRunning() const { return MonitorFlag("_isCsdsRunning"); }
  bool _isCsdsShutdownGateOpened() const { return MonitorFlag("_isCsdsShutdownGateOpened"); }
  py::object _lcMonitor() const { return Link().Usable(); }
  // True without a usable monitor, while no coordinated shutdown runs, or once it has
  // reached its shutdown phase: an ending task may be let go.
  bool _hpDivAA() const;

  // The cease state machine; each does nothing on an invalid record.
  void UpdateCeaseState(bool bEnding_);
  void HopToNextCeaseState(bool bEnding_ = false);
  // The new count, none for an invalid record.
  std::optional<int64_t> IncrementCeaseAliveCounter();

  // The gates: an invalid record counts every gate as open; an opener with a time-out
  // leaves the gate closed when the data mutex is not had in time.
  bool _isCeasingGateOpened() const { return GateOpened(_ELcCeaseGateFlag::ebfCeasingGate); }
  bool _isPreShutdownGateOpened() const { return GateOpened(_ELcCeaseGateFlag::ebfPreShutdownGate); }
  bool _isShutdownGateOpened() const { return GateOpened(_ELcCeaseGateFlag::ebfShutdownGate); }
  void _OpenCeasingGate(py::handle timeout_ = py::none()) { OpenGate(_ELcCeaseGateFlag::ebfCeasingGate, timeout_); }
  void _OpenPreShutdownGate(py::handle timeout_ = py::none()) {
    OpenGate(_ELcCeaseGateFlag::ebfPreShutdownGate, timeout_);
  }
  void _OpenShutdownGate(py::handle timeout_ = py::none()) { OpenGate(_ELcCeaseGateFlag::ebfShutdownGate, timeout_); }

  static void _SetLcMonitorImpl(py::object vitalWatchCore_) { Link().Set(std::move(vitalWatchCore_)); }

  std::optional<std::string> Text() const;
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

 private:
  static _LcMonitorLink& Link();
  std::shared_ptr<_Mutex> Mutex() const;
  bool MonitorFlag(const char* name_) const;
  bool GateOpened(_ELcCeaseGateFlag gate_) const;
  void OpenGate(_ELcCeaseGateFlag gate_, py::handle timeout_);

  mutable std::mutex m_;  // leaf: guards the fields below
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  pyx::AnyThreadRef ut_, tst_;
  std::shared_ptr<_Mutex> md_;
  std::optional<_ELcCeaseTLBState> cst_;
  std::optional<int64_t> cac_;
  std::optional<int32_t> cgf_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcCeaseTLBState)
QYR_PY_ENUM_CASTER(qyr::_ELcCeaseGateFlag)
