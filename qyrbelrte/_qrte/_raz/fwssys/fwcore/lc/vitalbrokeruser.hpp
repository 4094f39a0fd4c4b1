// Lifecycle proxy client: the mix-in through which tasks, services and runnables reach the
// lifecycle proxy (`_IVitalBroker`). This form holds the proxy and the last operation mode
// seen, the queries and reports that the error handler, the log manager and the framework
// tasks use, the mode-change detection, the client's self check, and the hooks through
// which a framework task sets its state, reports its failure and hands over an exception.
// Every query answers false (or none) while no proxy is set. Members need the GIL.
#pragma once

#include <memory>
#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"

namespace qyr {

class _VitalBrokerUser : public _AbsSlotsObject {
 public:
  _VitalBrokerUser() = default;

  // Stores the proxy (or the proxy of another client); none removes it only with
  // bForceUnset_. A proxy already stored stays. Refused: no proxy (VFE_00381), a proxy in
  // shutdown mode (VFE_00382).
  virtual void _PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_ = false);
  virtual bool _PcIsVitalBrokerSet() const { return _vitalBroker() != nullptr; }
  virtual bool _PcHasLcAnyFailureState();
  virtual bool _PcIsVitalBrokerModeShutdown();
  bool _PcIsVitalBrokerModeNormal() const;
  bool _PcHasLcCompAnyFailureState(py::handle lcCID_, py::handle atask_ = py::none()) const;
  py::object _PcGetCurProxyInfo() const;
  py::object _PcGetJobRoster() const;
  py::object _PcGetTJobRoster() const;
  // Nothing happens without a proxy; the proxy's answer is dropped.
  void _PcNotifyLcFailure(py::handle failedCompID_, py::handle frcError_, py::handle atask_ = py::none()) const;
  bool _PcIsLcOperable() const { return Ask(&_IVitalBroker::_PxyIsLcOperable); }
  bool _PcIsLcCoreOperable() const { return Ask(&_IVitalBroker::_PxyIsLcCoreOperable); }
  bool _PcIsMainXTaskStarted() const { return Ask(&_IVitalBroker::_PxyIsMainXTaskStarted); }
  bool _PcIsMainXTaskStopped() const { return Ask(&_IVitalBroker::_PxyIsMainXTaskStopped); }
  bool _PcIsMainXTaskFailed() const { return Ask(&_IVitalBroker::_PxyIsMainXTaskFailed); }
  bool _PcIsJobRosterFailed() const { return Ask(&_IVitalBroker::_PxyIsJobRosterFailed); }
  // The failure root-cause view of a component, none without one (or without a proxy).
  py::object _PcGetLcCompFrcView(py::handle lcCID_, py::handle atask_ = py::none()) const;
  bool _PcSetLcOperationalState(py::handle lcCID_, py::handle bStartStopFlag_, py::handle atask_) const;

  // Hooks of a client class: whether it looks for mode changes (no), its name towards the
  // lifecycle (its class name), and its reaction to a new operation mode (stop).
  virtual bool _PcIsMonitoringLcModeChange() { return false; }
  virtual py::object _PcClientName();
  virtual _EExecutionCmdID _HMPKME(py::handle nm_);
  // The mode evaluation: with a proxy set and the client monitoring, a proxy mode that
  // differs from the one seen last is stored and answered through _HMPKME; every other
  // case answers eContinueOrOK. Takes no lock of the client while calling the hook.
  _EExecutionCmdID _HMPKMU();
  // The stored proxy as Python sees it, or none.
  py::object _PcGetVitalBroker() const;
  // eScrOK while a proxy is stored, else eScrStop; task classes may check more.
  virtual _ETaskSelfCheckResultID _PcSelfCheck();

  // The hooks of a framework task `self_`, whose members they read by attribute (so that
  // a task class written in Python answers alike). The state setter runs under the task's
  // state mutex and answers the state reached (none for an invalid task); the failure
  // hook answers whether it handed a failure to the proxy; the exception hook answers the
  // execution command with which the task goes on.
  static py::object _HMPKUSTZ(py::handle self_, py::handle newState_, bool bSetOnly_ = false);
  static bool _HMPKUSLF(py::handle self_);
  static py::object _HMPKBA(py::handle self_, py::handle xcp_, bool bCaughtByApiXtor_ = true);

  // The stored proxy, null while none; the operation mode seen when it was stored.
  std::shared_ptr<_IVitalBroker> _vitalBroker() const;
  py::object _lastSeenMode() const;

  // The client behind a Python object; null for anything else.
  static _VitalBrokerUser* FromPy(py::handle obj_);

  void _CleanUp() override;
  std::string _ToString() override { return "_VitalBrokerUser"; }

 private:
  void Store(std::shared_ptr<_IVitalBroker> p_, py::object mode_);
  bool Ask(py::object (_IVitalBroker::*q_)()) const;

  mutable std::mutex m_;  // leaf: only moves the two references
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  std::shared_ptr<_IVitalBroker> px_;
  pyx::AnyThreadRef md_;
};

// Trampoline of the client hooks, on top of the trampoline `Base` of the bound class T:
// Python subclasses override the hooks by defining them.
template <class T, class Base = PyAbsSlotsObjectT<T>>
class PyVitalBrokerUserT : public Base {
 public:
  using Base::Base;
  py::object _PcClientName() override {
    if (py::function ov = py::get_override(static_cast<const T*>(this), "_PcClientName")) return ov();
    return T::_PcClientName();
  }
  bool _PcIsMonitoringLcModeChange() override {
    if (py::function ov = py::get_override(static_cast<const T*>(this), "_PcIsMonitoringLcModeChange"))
      return pyx::Truth(ov());
    return T::_PcIsMonitoringLcModeChange();
  }
  _ETaskSelfCheckResultID _PcSelfCheck() override {
    if (py::function ov = py::get_override(static_cast<const T*>(this), "_PcSelfCheck"))
      return ov().template cast<_ETaskSelfCheckResultID>();
    return T::_PcSelfCheck();
  }
  _EExecutionCmdID _HMPKME(py::handle nm_) override {
    if (py::function ov = py::get_override(static_cast<const T*>(this), "_HMPKME")) return xcmd::ConvertFrom(ov(nm_));
    return T::_HMPKME(nm_);
  }
};

}  // namespace qyr
