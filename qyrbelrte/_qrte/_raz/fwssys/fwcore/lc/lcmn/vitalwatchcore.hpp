// The lifecycle monitor. So far: the object as the task manager keeps it (it takes a
// monitor that is valid and not the dummy one), the wait budgets of the coordinated
// shutdown, the coordinated-shutdown state as the shutdown coordinator and the guard use
// it (enable, phase, gates and stop, each passed on to the run-state record given at
// construction), and its table of task lifecycle records: a task's record is made on the
// task's first request and the main task's record is kept apart. No sweep and no
// cease-record lists yet.
//
// Its construction links the monitor to the dynamic and cease record classes and makes the
// shared dummy record; the owner's clean-up of the monitor linked last undoes both and
// cleans up the records of its table. An owner-protected object that is valid until its
// owner cleans it up; an invalid monitor answers false and none and changes nothing. The
// members are virtual: a Python subclass (a test's scripted monitor) overrides them, also
// where C++ asks them. Lock order: the state mutex and the data mutex are never held
// together; the data mutex is taken after a task's data mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _LcMonitorImpl : public _RunVitalityDriver {
 public:
  // The coordinated-shutdown state, one bit each.
  enum class _ELcMonStateFlag : int32_t {
    ebfIdle = 0,
    ebfCoordSDByMR = 1,
    ebfCoordSDMode = 2,
    ebfCoordSDRunning = 4,
    ebfCeasingGate = 8,
    ebfPreShutdownGate = 16,
    ebfShutdownGate = 32,
  };

  // The wait budgets of the coordinated shutdown, in milliseconds.
  static constexpr int64_t _GetPerSingleStepWaitTimespanMS() { return 20; }
  static constexpr int64_t _GetPerOpenGateWaitTimespanMS() { return 200; }
  static constexpr int64_t _GetPerShutdownRequestWaitTimespanMS() { return 1000; }
  static constexpr int64_t _GetPerShutdownPhaseWaitTimespanMS() { return 10000; }
  static constexpr int64_t _GetPerShutdownPhaseFwcWaitTimespanMS() { return 1000; }

  // `rst_` the run-state record; `xhist_` the execution-phase history is not kept yet.
  _LcMonitorImpl(std::optional<int64_t> ppass_, py::object rst_);
  ~_LcMonitorImpl() override;
  // The last construction step, once the monitor has its Python object `self_`: it
  // becomes the monitor of the process and links itself to the record classes.
  void Link(py::handle self_);

  bool isValid() const { return !_isCleanedUp(); }
  virtual bool _isDummyMonitor() const { return false; }
  virtual bool _isCsdsEnabled() const { return HasState(_ELcMonStateFlag::ebfCoordSDMode); }
  virtual bool _isCsdsRunning() const { return HasState(_ELcMonStateFlag::ebfCoordSDRunning); }
  virtual bool _isCsdsManagedByMR() const { return HasState(_ELcMonStateFlag::ebfCoordSDByMR); }
  // The main runnable has armed the coordinated shutdown.
  virtual bool _isCsdsByMR() const { return HasState(_ELcMonStateFlag::ebfCoordSDByMR); }
  virtual bool _isCsdsPreShutdownGateOpened() const { return HasState(_ELcMonStateFlag::ebfPreShutdownGate); }
  virtual bool _isCsdsShutdownGateOpened() const { return HasState(_ELcMonStateFlag::ebfShutdownGate); }
  // The current shutdown phase (`_ELcSDRequest`), none while none was taken.
  virtual py::object _hpDivAC() const;
  // The main task's record, none while it has none.
  virtual py::object _mainTLB() const;
  // The counter the guard samples: none without a main-task record.
  virtual py::object _GetAliveCounter();
  // The cease records of the framework and application tasks, none for a group without
  // records: (none, none) without task records.
  virtual py::object _GetCeaseTLBLists(py::handle cstate_, bool bRSorted_);
  virtual void _OpenCoordinatedGate(py::handle bfLcMonState_);
  virtual void _StopCoordinatedShutdown(bool bDueToUnexpectedError_ = false);
  // `bManagedByMR_` empty: driven by the main runnable only when it armed the shutdown
  // (it never does yet).
  virtual void _EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_ = std::nullopt);
  virtual void _HMDivCD(py::handle sdPhase_);

  // The task's lifecycle record: the one filed under the badge's task id, else a new one
  // (filed when valid; VFE_00418 when not); none when refused.
  py::object _CreateTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_);
  // A new cease record of the task filed under `tskID_`, attached to its lifecycle record
  // (VFE_00419 when not valid); none when refused.
  py::object _CreateCeaseTLB(py::handle tskID_, py::handle md_, py::handle bEnding_);
  // The record table (task id to record), in filing order.
  py::dict _table() const;

  // The state mask as it is.
  int32_t _stateMask() const;

  std::string _ToString() override { return "_LcMonitorImpl"; }
  void _CleanUpByOwnerRequest() override;

 private:
  bool HasState(_ELcMonStateFlag f_) const;
  // The run-state update with the given keyword arguments (API mutex held).
  void UpdateRunState(const py::kwargs& kw_) const;

  mutable _RecursiveLockNoGil ma_;  // the API mutex; the run-state record's lock comes inside
  int32_t sm_ = 0;                  // under ma_
  pyx::RefFields<2> f_;                  // the run-state record and the current phase
  static constexpr size_t kRunState = 0, kPhase = 1;
  mutable _RecursiveLockNoGil md_;  // the data mutex: the record table and the main record
  std::vector<std::pair<int64_t, pyx::AnyThreadRef>> tt_;  // under md_, in filing order
  pyx::AnyThreadRef mt_;                                   // under md_
};

// Trampoline: a Python subclass's members answer for C++ callers too.
template <class T = _LcMonitorImpl>
class PyLcMonitorImplT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;
  bool _isDummyMonitor() const override {
    if (std::optional<bool> v = FlagOverride("_isDummyMonitor")) return *v;
    return T::_isDummyMonitor();
  }
  bool _isCsdsEnabled() const override {
    if (std::optional<bool> v = FlagOverride("_isCsdsEnabled")) return *v;
    return T::_isCsdsEnabled();
  }
  bool _isCsdsRunning() const override {
    if (std::optional<bool> v = FlagOverride("_isCsdsRunning")) return *v;
    return T::_isCsdsRunning();
  }
  bool _isCsdsManagedByMR() const override {
    if (std::optional<bool> v = FlagOverride("_isCsdsManagedByMR")) return *v;
    return T::_isCsdsManagedByMR();
  }
  bool _isCsdsByMR() const override {
    if (std::optional<bool> v = FlagOverride("_isCsdsByMR")) return *v;
    return T::_isCsdsByMR();
  }
  bool _isCsdsPreShutdownGateOpened() const override {
    if (std::optional<bool> v = FlagOverride("_isCsdsPreShutdownGateOpened")) return *v;
    return T::_isCsdsPreShutdownGateOpened();
  }
  bool _isCsdsShutdownGateOpened() const override {
    if (std::optional<bool> v = FlagOverride("_isCsdsShutdownGateOpened")) return *v;
    return T::_isCsdsShutdownGateOpened();
  }
  py::object _hpDivAC() const override {
    py::object ov = pyx::PropertyOverride<T>(this, "_hpDivAC");
    return ov ? ov : T::_hpDivAC();
  }
  py::object _mainTLB() const override {
    py::object ov = pyx::PropertyOverride<T>(this, "_mainTLB");
    return ov ? ov : T::_mainTLB();
  }
  py::object _GetAliveCounter() override { PYX_OVERRIDE_OBJECT(T, "_GetAliveCounter", T::_GetAliveCounter()); }
  py::object _GetCeaseTLBLists(py::handle cstate_, bool bRSorted_) override {
    PYX_OVERRIDE_OBJECT(T, "_GetCeaseTLBLists", T::_GetCeaseTLBLists(cstate_, bRSorted_), cstate_, bRSorted_);
  }
  void _OpenCoordinatedGate(py::handle bfLcMonState_) override {
    if (!Call("_OpenCoordinatedGate", bfLcMonState_)) T::_OpenCoordinatedGate(bfLcMonState_);
  }
  void _StopCoordinatedShutdown(bool bDueToUnexpectedError_) override {
    if (!Call("_StopCoordinatedShutdown", py::arg("bDueToUnexpectedError_") = bDueToUnexpectedError_))
      T::_StopCoordinatedShutdown(bDueToUnexpectedError_);
  }
  void _EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_) override {
    if (!Call("_EnableCoordinatedShutdown", py::arg("bManagedByMR_") = bManagedByMR_))
      T::_EnableCoordinatedShutdown(bManagedByMR_);
  }
  void _HMDivCD(py::handle sdPhase_) override {
    if (!Call("_HMDivCD", sdPhase_)) T::_HMDivCD(sdPhase_);
  }

 private:
  std::optional<bool> FlagOverride(const char* name_) const {
    py::object ov = pyx::PropertyOverride<T>(this, name_);
    if (!ov) return std::nullopt;
    return pyx::Truth(ov);
  }
  template <class... A>
  bool Call(const char* name_, A&&... args_) {
    py::function ov = py::get_override(static_cast<const T*>(this), name_);
    if (!ov) return false;
    ov(std::forward<A>(args_)...);
    return true;
  }
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_LcMonitorImpl::_ELcMonStateFlag)
