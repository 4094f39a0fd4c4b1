// Subsystem deputies: the base `_VitalWardDelegate`. A deputy stands for one subsystem up
// to a highest lifecycle scope; for each scope step that the supervisor hands it, the base
// derives at most one dependency-injection command and hands it to the hook
// `_ProcDeputyCmd`, which carries it out on the subsystem's class-level state, and keeps
// the outcome as the deputy state. No lock: the one thread that walks the lifecycle scopes
// calls the deputies one after another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

class _VitalWardDelegate : public _ProtAbsSlotsObject {
 public:
  #define QYR_EVITALWARDDELEGATESTATE_MEMBERS(X) \
    X(eSSysDFailed, -1)                          \
    X(eIdle, 0)                                  \
    X(eInjected, 1)                              \
    X(eReInjected, 2)                            \
    X(eDeInjected, 3)
  QYR_ENUM(_EVitalWardDelegateState, int32_t, QYR_EVITALWARDDELEGATESTATE_MEMBERS);

  explicit _VitalWardDelegate(std::optional<int64_t> ppass_) : _ProtAbsSlotsObject(ppass_) {}
  // The checks of the subsystem id and the highest scope; a refusal is reported and cleans
  // the deputy up with `ppass_`.
  void Construct(py::handle ppass_, py::handle eSSysID_, py::handle highestScope_);

  py::object deputyID() const { return f_.Get(kSid); }
  py::object highestScope() const { return f_.Get(kHs); }
  py::object _deputyState() const;
  bool isDeputyIdle() const { return Has(_EVitalWardDelegateState::eIdle); }
  bool isDeputyFailed() const { return Has(_EVitalWardDelegateState::eSSysDFailed); }

  py::object ProcLcScopeUpdateRequest(py::handle tgtScope_, py::handle srcScope_, py::handle subsysCfg_,
                                      bool bForceReinject_ = false, bool bFinalize_ = false);
  // The hook: true when the command was carried out. The base's does nothing.
  virtual py::object _ProcDeputyCmd(py::object /*tgtScope_*/, py::object /*dinjCmd_*/, py::object /*subsysCfg_*/) {
    return py::bool_(true);
  }
  void _SetInjected() { SetState(_EVitalWardDelegateState::eInjected); }
  void _SetReInjected() { SetState(_EVitalWardDelegateState::eReInjected); }
  void _SetDeInjected() { SetState(_EVitalWardDelegateState::eDeInjected); }
  void _SetFailed() { SetState(_EVitalWardDelegateState::eSSysDFailed); }

  void _CleanUpByOwnerRequest() override;
  std::string _ToString() override { return std::string(); }

 protected:
  // The command of a step, none for a scope argument of the wrong kind (reported).
  std::optional<_EDepInjCmd> DecideCmd(py::handle tgtScope_, py::handle srcScope_, bool bForceReinject_,
                                       bool bFinalize_) const;

 private:
  static constexpr int32_t kNoState = INT32_MIN;
  bool Has(_EVitalWardDelegateState s_) const { return st_ == static_cast<int32_t>(s_); }
  void SetState(_EVitalWardDelegateState s_) { st_ = static_cast<int32_t>(s_); }

  static constexpr size_t kSid = 0, kHs = 1;
  pyx::RefFields<2> f_;
  int32_t st_ = kNoState;
};

template <class T = _VitalWardDelegate>
class PyVitalWardDelegateT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;
  py::object _ProcDeputyCmd(py::object tgtScope_, py::object dinjCmd_, py::object subsysCfg_) override {
    PYX_OVERRIDE_OBJECT(T, "_ProcDeputyCmd", T::_ProcDeputyCmd(tgtScope_, dinjCmd_, subsysCfg_),
                        py::arg("tgtScope_") = tgtScope_, py::arg("dinjCmd_") = dinjCmd_,
                        py::arg("subsysCfg_") = subsysCfg_);
  }
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_VitalWardDelegate::_EVitalWardDelegateState)
