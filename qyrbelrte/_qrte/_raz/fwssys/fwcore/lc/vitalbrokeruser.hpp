// The lifecycle proxy client (least form): the mix-in through which tasks, services and the
// log manager reach the lifecycle proxy. It holds at most one proxy (an `_IVitalBroker`) and
// the proxy's operation mode as last seen; every query forwards to the proxy by name while
// one is set and answers a neutral value (false or none) while none is set.
//
// Not here yet: the hooks of tasks and runnables (mode change, self check, state hooks).
// All members need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _VitalBrokerUser : public _AbsSlotsObject {
 public:
  _VitalBrokerUser() = default;

  void _CleanUp() override;

  // A proxy, another client that holds one, or none (with bForceUnset_: drop the proxy).
  // VFE_00381: no proxy; VFE_00382: the proxy is in shutdown mode.
  void _PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_ = false);
  bool _PcIsVitalBrokerSet() const { return !p_.empty(); }
  py::object _PcGetVitalBroker() const { return p_.get(); }
  py::object _PcGetVitalBrokerMode() const { return m_.get(); }

  // Forwarding; the neutral answer without a proxy.
  bool _PcIsVitalBrokerModeNormal() const { return Ask("_PxyIsVitalBrokerModeNormal"); }
  bool _PcIsVitalBrokerModeShutdown() const { return Ask("_PxyIsVitalBrokerModeShutdown"); }
  bool _PcHasLcAnyFailureState() const { return Ask("_PxyHasLcAnyFailureState"); }
  bool _PcHasLcCompAnyFailureState(py::handle lcCID_, py::handle atask_ = py::none()) const;
  py::object _PcGetCurProxyInfo() const { return Get("_PxyGetCurProxyInfo"); }
  py::object _PcGetJobRoster() const { return Get("_PxyGetJobRoster"); }
  py::object _PcGetTJobRoster() const { return Get("_PxyGetTJobRoster"); }
  void _PcNotifyLcFailure(py::handle failedCompID_, py::handle frcError_, py::handle atask_ = py::none()) const;

 private:
  // The proxy's answer (its truth value for the tests), read from one reading of the proxy.
  bool Ask(const char* op_) const;
  py::object Get(const char* op_) const;

  pyx::AnyThreadRef m_, p_;
};

}  // namespace qyr
