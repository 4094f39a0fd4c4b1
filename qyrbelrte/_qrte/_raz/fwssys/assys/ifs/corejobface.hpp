// The framework-task interface: how the task manager, the lifecycle side, the services and
// the runnable see a task. No state; each property answers its neutral value and each
// operation none until a task class (in C++, or in Python through the trampoline)
// supplies it. The operations with arguments receive them positionally, in their order.
#pragma once

#include <string>
#include <type_traits>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _ICoreJob {
 public:
  _ICoreJob() = default;
  virtual ~_ICoreJob();
  _ICoreJob(const _ICoreJob&) = delete;
  _ICoreJob& operator=(const _ICoreJob&) = delete;

  // Read-only properties.
  virtual bool isAborting() { return false; }
  virtual py::object dtaskName() { return py::none(); }
  virtual py::object dJobConditionID() { return py::none(); }
  virtual py::object taskError() { return py::none(); }
  virtual py::object sendOperator() { return py::none(); }
  virtual bool _isInvalid() { return true; }
  virtual bool _isCoreWorker() { return false; }
  virtual bool _isAlive() { return false; }
  virtual bool _isAutoStartEnclHThrdEnabled() { return false; }
  virtual bool _hpKA() { return false; }
  virtual py::object _daprofile() { return py::none(); }
  virtual py::object _xcard() { return py::none(); }
  virtual py::object _dxUnit() { return py::none(); }
  virtual py::object _tdMtx() { return py::none(); }
  virtual py::object _tstMtx() { return py::none(); }
  virtual py::object _utConn() { return py::none(); }
  virtual py::object _xrNumber() { return py::int_(-1); }

  // Operations. An empty object stands for an argument left out.
  virtual py::object _IncEuRNumber() { return py::none(); }
  virtual py::object _GetTaskXPhase() { return py::none(); }
  virtual py::object _GetTaskApiContext() { return py::none(); }
  virtual py::object _SelfCheckTask() { return py::none(); }
  virtual py::object _SetGetJobCondition(py::object /*newSt_*/) { return py::none(); }
  virtual py::object _CheckSetJobCondition(py::object /*newState_*/, bool /*bSetOnly_*/) { return py::none(); }
  virtual py::object _CheckNotifyLcFailure() { return py::none(); }
  virtual py::object _HandleXcp(py::object /*xcp_*/, bool /*bCaughtByApiXtor_*/) { return py::none(); }
  virtual py::object _StartTask(py::object /*semStart_*/, py::object /*tskOpPCheck_*/, py::object /*curTask_*/) {
    return py::none();
  }
  virtual py::object _StopTask(py::object /*bCancel_*/, py::object /*semStop_*/, py::object /*tskOpPCheck_*/,
                               py::object /*curTask_*/) {
    return py::none();
  }
  virtual py::object _JoinTask(py::object /*timeout_*/, py::object /*tskOpPCheck_*/, py::object /*curTask_*/) {
    return py::none();
  }
  virtual py::object _GetLcCompID() { return py::none(); }
  virtual py::object _PropagateVitalBroker(py::object /*vitalBroker_*/) { return py::none(); }
  // The text form; the empty text stands for none.
  virtual std::string _ToString() { return std::string(); }
};

// Trampoline of the interface's members for any class that derives from it: a Python
// subclass supplies a property as a property or a plain class attribute, an operation as
// a method. `Bound` is the bound class whose Python object the look-ups start from. An
// operation's parameters reach the override by keyword, as the interface's callers pass
// them; an override keeps the names and may add trailing parameters.
template <class Base, class Bound = Base>
class PyICoreJobHooksT : public Base {
 public:
  using Base::Base;

  bool isAborting() override { return Flag("isAborting", [this] { return Base::isAborting(); }); }
  py::object dtaskName() override { return Prop("dtaskName", [this] { return Base::dtaskName(); }); }
  py::object dJobConditionID() override { return Prop("dJobConditionID", [this] { return Base::dJobConditionID(); }); }
  py::object taskError() override { return Prop("taskError", [this] { return Base::taskError(); }); }
  py::object sendOperator() override { return Prop("sendOperator", [this] { return Base::sendOperator(); }); }
  bool _isInvalid() override { return Flag("_isInvalid", [this] { return Base::_isInvalid(); }); }
  bool _isCoreWorker() override { return Flag("_isCoreWorker", [this] { return Base::_isCoreWorker(); }); }
  bool _isAlive() override { return Flag("_isAlive", [this] { return Base::_isAlive(); }); }
  bool _isAutoStartEnclHThrdEnabled() override {
    return Flag("_isAutoStartEnclHThrdEnabled", [this] { return Base::_isAutoStartEnclHThrdEnabled(); });
  }
  bool _hpKA() override { return Flag("_hpKA", [this] { return Base::_hpKA(); }); }
  py::object _daprofile() override { return Prop("_daprofile", [this] { return Base::_daprofile(); }); }
  py::object _xcard() override { return Prop("_xcard", [this] { return Base::_xcard(); }); }
  py::object _dxUnit() override { return Prop("_dxUnit", [this] { return Base::_dxUnit(); }); }
  py::object _tdMtx() override { return Prop("_tdMtx", [this] { return Base::_tdMtx(); }); }
  py::object _tstMtx() override { return Prop("_tstMtx", [this] { return Base::_tstMtx(); }); }
  py::object _utConn() override { return Prop("_utConn", [this] { return Base::_utConn(); }); }
  py::object _xrNumber() override { return Prop("_xrNumber", [this] { return Base::_xrNumber(); }); }

  py::object _IncEuRNumber() override { PYX_OVERRIDE_OBJECT(Bound, "_IncEuRNumber", Base::_IncEuRNumber()); }
  py::object _GetTaskXPhase() override { PYX_OVERRIDE_OBJECT(Bound, "_GetTaskXPhase", Base::_GetTaskXPhase()); }
  py::object _GetTaskApiContext() override {
    PYX_OVERRIDE_OBJECT(Bound, "_GetTaskApiContext", Base::_GetTaskApiContext());
  }
  py::object _SelfCheckTask() override { PYX_OVERRIDE_OBJECT(Bound, "_SelfCheckTask", Base::_SelfCheckTask()); }
  py::object _SetGetJobCondition(py::object newSt_) override {
    PYX_OVERRIDE_OBJECT(Bound, "_SetGetJobCondition", Base::_SetGetJobCondition(newSt_),
                        py::arg("newSt_") = newSt_);
  }
  py::object _CheckSetJobCondition(py::object newState_, bool bSetOnly_) override {
    PYX_OVERRIDE_OBJECT(Bound, "_CheckSetJobCondition", Base::_CheckSetJobCondition(newState_, bSetOnly_),
                        py::arg("newState_") = newState_, py::arg("bSetOnly_") = bSetOnly_);
  }
  py::object _CheckNotifyLcFailure() override {
    PYX_OVERRIDE_OBJECT(Bound, "_CheckNotifyLcFailure", Base::_CheckNotifyLcFailure());
  }
  py::object _HandleXcp(py::object xcp_, bool bCaughtByApiXtor_) override {
    PYX_OVERRIDE_OBJECT(Bound, "_HandleXcp", Base::_HandleXcp(xcp_, bCaughtByApiXtor_),
                        py::arg("xcp_") = xcp_, py::arg("bCaughtByApiXtor_") = bCaughtByApiXtor_);
  }
  py::object _StartTask(py::object semStart_, py::object tskOpPCheck_, py::object curTask_) override {
    PYX_OVERRIDE_OBJECT(Bound, "_StartTask", Base::_StartTask(semStart_, tskOpPCheck_, curTask_),
                        py::arg("semStart_") = semStart_, py::arg("tskOpPCheck_") = tskOpPCheck_,
                        py::arg("curTask_") = curTask_);
  }
  py::object _StopTask(py::object bCancel_, py::object semStop_, py::object tskOpPCheck_,
                       py::object curTask_) override {
    PYX_OVERRIDE_OBJECT(Bound, "_StopTask", Base::_StopTask(bCancel_, semStop_, tskOpPCheck_, curTask_),
                        py::arg("bCancel_") = bCancel_, py::arg("semStop_") = semStop_,
                        py::arg("tskOpPCheck_") = tskOpPCheck_, py::arg("curTask_") = curTask_);
  }
  py::object _JoinTask(py::object timeout_, py::object tskOpPCheck_, py::object curTask_) override {
    PYX_OVERRIDE_OBJECT(Bound, "_JoinTask", Base::_JoinTask(timeout_, tskOpPCheck_, curTask_),
                        py::arg("timeout_") = timeout_, py::arg("tskOpPCheck_") = tskOpPCheck_,
                        py::arg("curTask_") = curTask_);
  }
  py::object _GetLcCompID() override { PYX_OVERRIDE_OBJECT(Bound, "_GetLcCompID", Base::_GetLcCompID()); }
  py::object _PropagateVitalBroker(py::object vitalBroker_) override {
    if (py::function ov = pyx::Override(static_cast<const Bound*>(this), "_PropagateVitalBroker")) {
      // Left out, the argument is not passed: the override answers with its own default.
      if (!vitalBroker_ || vitalBroker_.is_none()) return ov();
      return ov(py::arg("vitalBroker_") = vitalBroker_);
    }
    return Base::_PropagateVitalBroker(std::move(vitalBroker_));
  }
  std::string _ToString() override {
    if constexpr (std::is_base_of_v<_AORoot, Bound>) {
      return Base::_ToString();  // the object base's trampoline serves it
    } else {
      if (py::function ov = pyx::Override(static_cast<const Bound*>(this), "_ToString")) {
        py::object r = ov();
        return PyUnicode_Check(r.ptr()) ? r.template cast<std::string>() : std::string();
      }
      return Base::_ToString();
    }
  }

 protected:
  template <class F>
  py::object Prop(const char* name, F fallback) {
    if (py::object v = pyx::PropertyOverride<Bound>(static_cast<const Bound*>(this), name)) return v;
    return fallback();
  }
  template <class F>
  bool Flag(const char* name, F fallback) {
    if (py::object v = pyx::PropertyOverride<Bound>(static_cast<const Bound*>(this), name)) return pyx::Truth(v);
    return fallback();
  }
};

template <class T = _ICoreJob>
using PyICoreJobT = PyICoreJobHooksT<T, T>;

}  // namespace qyr
