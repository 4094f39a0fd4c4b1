// Lifecycle definitions. So far: the lifecycle component ids, the proxy's operation modes,
// and the lifecycle proxy interface as far as the proxy clients use it.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// Lifecycle component ids: five groups whose heads lie 100 apart; the further members of a
// group count down from its head.
enum class _ELcCompID : int32_t {
  eVitalChief = -7311,
  eTMgr = -7411,
  eFwSrv = -7511,
  eXTask = -7611,
  eMiscComp = -7711,
  eLcDMgr = -7312,
  eLcPxy = -7313,
  eCoreHead = -7512,
  eFwDspr = -7513,
  eProcMgr = -7514,
  eFwLogRD = -7515,
  eTmrMgr = -7516,
  eUThrd = -7612,
  eMainXTask = -7613,
  eFwRbl = -7712,
  eUserRbl = -7713,
  eUTRbl = -7714,
  eFwThrd = -7715,
};

namespace lccomp {
constexpr bool IsMainXtask(_ELcCompID c) { return c == _ELcCompID::eMainXTask; }
constexpr bool IsXtask(_ELcCompID c) { return c == _ELcCompID::eXTask || c == _ELcCompID::eMainXTask; }
constexpr bool IsUThread(_ELcCompID c) { return c == _ELcCompID::eUThrd; }
}  // namespace lccomp

// The operation modes of the lifecycle proxy.
enum class _ELcOperationModeID : int32_t {
  eLcCeaseMode = -2,
  eIdle = -1,
  eLcNormal = 0,
  eLcPreShutdown = 1,
  eLcShutdown = 2,
};

// The lifecycle proxy interface: an owner-protected object whose operations all answer
// none until the proxy (a C++ subclass, or a Python subclass through the trampoline)
// overrides them. This form holds the operations that the proxy clients call.
class _IVitalBroker : public _ProtAbsSlotsObject {
 public:
  explicit _IVitalBroker(std::optional<int64_t> ppass_) : _ProtAbsSlotsObject(ppass_) {}

  virtual py::object _PxyIsVitalBrokerModeShutdown() { return py::none(); }
  virtual py::object _PxyGetVitalBrokerOperationMode() { return py::none(); }
  virtual py::object _PxyHasLcAnyFailureState() { return py::none(); }
  virtual py::object _PxyIsVitalBrokerModeNormal() { return py::none(); }
  virtual py::object _PxyGetCurProxyInfo() { return py::none(); }
  virtual py::object _PxyGetJobRoster() { return py::none(); }
  virtual py::object _PxyIsLcOperable() { return py::none(); }
  virtual py::object _PxyIsLcCoreOperable() { return py::none(); }
  virtual py::object _PxyIsMainXTaskStarted() { return py::none(); }
  virtual py::object _PxyIsMainXTaskStopped() { return py::none(); }
  virtual py::object _PxyIsMainXTaskFailed() { return py::none(); }
  virtual py::object _PxyIsJobRosterFailed() { return py::none(); }
  virtual py::object _PxyGetTJobRoster() { return py::none(); }
  virtual py::object _PxyHasLcCompAnyFailureState(py::object /*lcCID_*/, py::object /*atask_*/) { return py::none(); }
  virtual py::object _PxyGetLcCompFrcView(py::object /*lcCID_*/, py::object /*atask_*/) { return py::none(); }
  virtual py::object _PxySetLcOperationalState(py::object /*lcCID_*/, py::object /*bStartStopFlag_*/,
                                               py::object /*atask_*/) {
    return py::none();
  }
  virtual py::object _PxyNotifyLcFailure(py::object /*failedCompID_*/, py::object /*frcError_*/,
                                         py::object /*atask_*/) {
    return py::none();
  }

  std::string _ToString() override { return "_IVitalBroker"; }
};

template <class T = _IVitalBroker>
class PyIVitalBrokerT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;
  py::object _PxyIsVitalBrokerModeShutdown() override {
    PYBIND11_OVERRIDE_NAME(py::object, T, "_PxyIsVitalBrokerModeShutdown", _PxyIsVitalBrokerModeShutdown, );
  }
  py::object _PxyGetVitalBrokerOperationMode() override {
    PYBIND11_OVERRIDE_NAME(py::object, T, "_PxyGetVitalBrokerOperationMode", _PxyGetVitalBrokerOperationMode, );
  }
  py::object _PxyHasLcAnyFailureState() override {
    PYBIND11_OVERRIDE_NAME(py::object, T, "_PxyHasLcAnyFailureState", _PxyHasLcAnyFailureState, );
  }
  py::object _PxyIsVitalBrokerModeNormal() override {
    PYBIND11_OVERRIDE_NAME(py::object, T, "_PxyIsVitalBrokerModeNormal", _PxyIsVitalBrokerModeNormal, );
  }
  py::object _PxyGetCurProxyInfo() override {
    PYBIND11_OVERRIDE_NAME(py::object, T, "_PxyGetCurProxyInfo", _PxyGetCurProxyInfo, );
  }
  py::object _PxyGetJobRoster() override { PYBIND11_OVERRIDE_NAME(py::object, T, "_PxyGetJobRoster", _PxyGetJobRoster, ); }
  py::object _PxyIsLcOperable() override { PYX_OVERRIDE_OBJECT(T, "_PxyIsLcOperable", T::_PxyIsLcOperable()); }
  py::object _PxyIsLcCoreOperable() override {
    PYX_OVERRIDE_OBJECT(T, "_PxyIsLcCoreOperable", T::_PxyIsLcCoreOperable());
  }
  py::object _PxyIsMainXTaskStarted() override {
    PYX_OVERRIDE_OBJECT(T, "_PxyIsMainXTaskStarted", T::_PxyIsMainXTaskStarted());
  }
  py::object _PxyIsMainXTaskStopped() override {
    PYX_OVERRIDE_OBJECT(T, "_PxyIsMainXTaskStopped", T::_PxyIsMainXTaskStopped());
  }
  py::object _PxyIsMainXTaskFailed() override {
    PYX_OVERRIDE_OBJECT(T, "_PxyIsMainXTaskFailed", T::_PxyIsMainXTaskFailed());
  }
  py::object _PxyIsJobRosterFailed() override {
    PYX_OVERRIDE_OBJECT(T, "_PxyIsJobRosterFailed", T::_PxyIsJobRosterFailed());
  }
  py::object _PxyGetTJobRoster() override { PYX_OVERRIDE_OBJECT(T, "_PxyGetTJobRoster", T::_PxyGetTJobRoster()); }
  py::object _PxyHasLcCompAnyFailureState(py::object lcCID_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(T, "_PxyHasLcCompAnyFailureState", T::_PxyHasLcCompAnyFailureState(lcCID_, atask_), lcCID_,
                        py::arg("atask_") = atask_);
  }
  py::object _PxyGetLcCompFrcView(py::object lcCID_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(T, "_PxyGetLcCompFrcView", T::_PxyGetLcCompFrcView(lcCID_, atask_), lcCID_,
                        py::arg("atask_") = atask_);
  }
  py::object _PxySetLcOperationalState(py::object lcCID_, py::object bStartStopFlag_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(T, "_PxySetLcOperationalState", T::_PxySetLcOperationalState(lcCID_, bStartStopFlag_, atask_),
                        lcCID_, bStartStopFlag_, atask_);
  }
  py::object _PxyNotifyLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(T, "_PxyNotifyLcFailure", T::_PxyNotifyLcFailure(failedCompID_, frcError_, atask_),
                        failedCompID_, frcError_, py::arg("atask_") = atask_);
  }
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcCompID)
QYR_PY_ENUM_CASTER(qyr::_ELcOperationModeID)
