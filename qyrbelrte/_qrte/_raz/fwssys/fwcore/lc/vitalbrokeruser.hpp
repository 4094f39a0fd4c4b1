// Lifecycle proxy client: the mix-in through which tasks, services and runnables reach the
// lifecycle proxy (`_IVitalBroker`). This form holds the proxy and the operation mode seen
// last, the queries and the failure notification that tasks and runnables ask of the
// proxy, the hooks a client class overrides and the mode evaluation built on them. Every
// query answers false (or none) while no proxy is set. Members need the GIL.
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
  bool _PcIsLcCoreOperable();
  bool _PcHasLcCompAnyFailureState(py::handle lcCID_, py::handle atask_ = py::none());
  // The failure root-cause view of the component (or task), none when the lifecycle holds
  // none; the receiver releases it with its CleanUp().
  py::object _PcGetLcCompFrcView(py::handle lcCID_, py::handle atask_ = py::none());
  void _PcNotifyLcFailure(py::handle failedCompID_, py::handle frcError_, py::handle atask_ = py::none());

  // Hooks of a client class. Defaults: the class name; not monitoring; eScrOK while a
  // proxy is set, else eScrStop; eStopOrNOK for every mode.
  virtual py::object _PcClientName();
  virtual bool _PcIsMonitoringLcModeChange() { return false; }
  virtual _ETaskSelfCheckResultID _PcSelfCheck();
  virtual _EExecutionCmdID _HMPKME(py::handle nm_);

  // The mode evaluation: with a proxy set and the client monitoring, a proxy mode that
  // differs from the one seen last is stored and answered through _HMPKME; every other
  // case answers eContinueOrOK. Takes no lock of the client.
  _EExecutionCmdID _HMPKMU();

  // The stored proxy, null while none; the operation mode seen when it was stored.
  std::shared_ptr<_IVitalBroker> _vitalBroker() const;
  py::object _lastSeenMode() const;

  // The client behind a Python object; null for anything else.
  static _VitalBrokerUser* FromPy(py::handle obj_);

  void _CleanUp() override;
  std::string _ToString() override { return "_VitalBrokerUser"; }

 private:
  void Store(std::shared_ptr<_IVitalBroker> p_, py::object mode_);
  void StoreMode(py::object mode_);

  mutable std::mutex m_;  // leaf: only moves the two references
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
    if (py::function ov = py::get_override(static_cast<const T*>(this), "_HMPKME"))
      return xcmd::ConvertFrom(ov(nm_));
    return T::_HMPKME(nm_);
  }
};

}  // namespace qyr
