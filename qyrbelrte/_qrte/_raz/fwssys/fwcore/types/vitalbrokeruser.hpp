// Lifecycle proxy client: the mix-in through which tasks, services, runnables, the task
// manager, the connections, the error report processing and the log manager reach the
// lifecycle proxy (`_IVitalBroker`). A client holds at most one proxy (never its owner)
// and the proxy's operation mode as last seen; every forward reads the proxy once and
// answers a neutral value (false or none) while none is set. The two fields are read and
// written whole (a leaf lock only moves the references), with no other lock: the callers
// that set or drop the proxy on shared objects hold their own data mutex meanwhile.
// The class also carries the hook through which a client sees the proxy's mode changes; a
// framework task's state, failure and exception hooks, bound on the class in Python, are
// the tasks' own (ipc/tsk/jobvitalhooks.hpp). It stands on the types floor so that the
// errors and the child processes derive from it; it reaches the runtime's proxy through the
// interface's C++ members alone. Members need the GIL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobselfcheck.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

class _VitalBrokerUser : public _AbsSlotsObject {
 public:
  _VitalBrokerUser() = default;

  // Stores the proxy (or the proxy of another client that holds one); none removes it only
  // with bForceUnset_. A proxy already stored stays, whatever is given. Refused with a
  // fatal report: an object that is no proxy (VFE_00381), a proxy in shutdown mode
  // (VFE_00382). A proxy that was cleaned up is taken (its mode then reads idle).
  virtual void _PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_ = false);
  bool _PcIsVitalBrokerSet() const { return !f_.IsNone(kProxy); }
  // The stored proxy as Python sees it, or none.
  py::object _PcGetVitalBroker() const { return f_.Get(kProxy); }
  // The operation mode seen last, none without a proxy.
  py::object _lastSeenMode() const { return f_.Get(kMode); }

  // Forwards for C++ callers, by truth value (false without a proxy).
  bool _PcIsLcOperable() const { return Truth(&_IVitalBroker::_PxyIsLcOperable); }
  bool _PcIsLcCoreOperable() const { return Truth(&_IVitalBroker::_PxyIsLcCoreOperable); }
  bool _PcIsVitalBrokerModeNormal() const { return Truth(&_IVitalBroker::_PxyIsVitalBrokerModeNormal); }
  bool _PcIsVitalBrokerModeShutdown() const { return Truth(&_IVitalBroker::_PxyIsVitalBrokerModeShutdown); }
  // The same two for the checks of a start, stop or send: read without the mode lock from
  // the runtime's own proxy while its class keeps the query and the instance holds none of
  // its own (the mode mask changes by one store under that lock, so this is a locked read's
  // answer just before or after it); any other proxy is asked as above.
  bool ModeNormalNow() const;
  bool ModeShutdownNow() const;
  // Both, for checks between which nothing runs that could change the mode: one read of
  // the runtime's own proxy, else the shutdown query and then the normal one.
  using ModeSeen = _IVitalBroker::ModeSeen;
  ModeSeen ModeSeenNow() const;
  // That read on `proxy_` itself; empty where the proxy is to be asked.
  static std::optional<bool> ModeBitNow(py::handle proxy_, bool bShutdown_);
  bool _PcIsMainXTaskStarted() const { return Truth(&_IVitalBroker::_PxyIsMainXTaskStarted); }
  bool _PcIsMainXTaskStopped() const { return Truth(&_IVitalBroker::_PxyIsMainXTaskStopped); }
  bool _PcIsMainXTaskFailed() const { return Truth(&_IVitalBroker::_PxyIsMainXTaskFailed); }
  bool _PcIsJobRosterFailed() const { return Truth(&_IVitalBroker::_PxyIsJobRosterFailed); }
  bool _PcHasLcAnyFailureState() const { return Truth(&_IVitalBroker::_PxyHasLcAnyFailureState); }
  bool _PcIsLcMonShutdownEnabled() const { return pyx::Truth(AskLcMonShutdownEnabled()); }
  bool _PcIsJobRosterAvailable() const { return pyx::Truth(AskJobRosterAvailable()); }
  bool _PcHasLcCompAnyFailureState(py::handle lcCID_, py::handle atask_ = py::none()) const {
    return pyx::Truth(HasLcCompAnyFailureState(lcCID_, atask_));
  }
  py::object _PcGetCurProxyInfo() const { return Ask(&_IVitalBroker::_PxyGetCurProxyInfo, py::none()); }
  py::object _PcGetJobRoster() const { return Ask(&_IVitalBroker::_PxyGetJobRoster, py::none()); }
  py::object _PcGetTJobRoster() const { return Ask(&_IVitalBroker::_PxyGetTJobRoster, py::none()); }
  py::object _PcGetVitalCausePane() const { return AskByName("_PxyGetVitalCausePane", py::none()); }
  // The failure root-cause view of a component, none without one (or without a proxy).
  py::object _PcGetLcCompFrcView(py::handle lcCID_, py::handle atask_ = py::none()) const;
  // Nothing happens without a proxy; the proxy's answer is dropped.
  void _PcNotifyLcFailure(py::handle failedCompID_, py::handle frcError_, py::handle atask_ = py::none()) const;
  bool _PcSetLcOperationalState(py::handle lcCID_, py::handle bStartStopFlag_, py::handle atask_) const {
    return pyx::Truth(SetLcOperationalState(lcCID_, bStartStopFlag_, atask_));
  }

  // The same forwards answering as the proxy answers (for the Python binding): the proxy's
  // answer unchanged, or `neutral_` without a proxy. A proxy operation that the proxy's
  // class lacks answers none, as the interface's body does.
  py::object Ask(py::object (_IVitalBroker::*q_)(), py::object neutral_) const;
  py::object AskByName(const char* name_, py::object neutral_) const;
  // The two asked by name, with the proxy's own member reached in C++ while kept.
  py::object AskLcMonShutdownEnabled() const;
  py::object AskJobRosterAvailable() const;
  py::object HasLcCompAnyFailureState(py::handle lcCID_, py::handle atask_) const;
  py::object SetLcOperationalState(py::handle lcCID_, py::handle bStartStopFlag_, py::handle atask_) const;

  // Hooks of a client class: whether it looks for mode changes (no), its name towards the
  // lifecycle (its class name), its check (OK only with a proxy) and its reaction to a new
  // operation mode (stop).
  virtual bool _PcIsMonitoringLcModeChange() { return false; }
  virtual py::object _PcClientName();
  virtual _ETaskSelfCheckResultID _PcSelfCheck();
  virtual _EExecutionCmdID _HMPKME(py::handle nm_);
  // The mode evaluation: with a proxy set and the client monitoring, a proxy mode that
  // differs from the one seen last is stored and answered through _HMPKME (once per
  // change); every other case answers continue.
  _EExecutionCmdID _HMPKMU();

  // The client behind a Python object; null for anything else.
  static _VitalBrokerUser* FromPy(py::handle obj_);

  void _CleanUp() override;
  std::string _ToString() override { return "_VitalBrokerUser"; }

 private:
  static constexpr size_t kProxy = 0, kMode = 1;
  bool Truth(py::object (_IVitalBroker::*q_)()) const { return pyx::Truth(Ask(q_, py::bool_(false))); }
  // Mode first, then proxy (dropping: the same order).
  void Store(py::object proxy_, py::object mode_);

  pyx::RefFields<2> f_;  // __p, __m
  // The runtime proxy's settled mode found to be the one seen last: kept under the proxy, the
  // mode object (both held by the fields while kept), the proxy's class version tag, its own
  // dictionary and that one's version and `jobstate::Epoch` at the read (every write of the
  // proxy's mode fields and validity is counted there). Dropped by every store of the two
  // fields; read and written under the GIL.
  pyx::Memo<bool> same_{"the runtime proxy's mode is the one seen last (SameMode)", "kept-same-mode"};
  static pyx::MemoKey SameKey(py::handle proxy_, PyObject* mode_, uint64_t epoch_);
  bool SameModeKept(py::handle proxy_, PyObject* mode_) const;
  void KeepSameMode(py::handle proxy_, PyObject* mode_, uint64_t epoch_);
};

// Trampoline of the client hooks, on top of the trampoline `Base` of the bound class T:
// Python subclasses override the hooks by defining them.
template <class T, class Base = PyAbsSlotsObjectT<T>>
class PyVitalBrokerUserT : public Base {
 public:
  using Base::Base;
  py::object _PcClientName() override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_PcClientName")) return ov();
    return T::_PcClientName();
  }
  bool _PcIsMonitoringLcModeChange() override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_PcIsMonitoringLcModeChange"))
      return pyx::Truth(ov());
    return T::_PcIsMonitoringLcModeChange();
  }
  _ETaskSelfCheckResultID _PcSelfCheck() override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_PcSelfCheck"))
      return ov().template cast<_ETaskSelfCheckResultID>();
    return T::_PcSelfCheck();
  }
  _EExecutionCmdID _HMPKME(py::handle nm_) override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_HMPKME")) return xcmd::ConvertFrom(ov(nm_));
    return T::_HMPKME(nm_);
  }
};

}  // namespace qyr
