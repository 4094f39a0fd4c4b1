// Lifecycle definitions. So far: the lifecycle component ids that the runnable kinds map to,
// and the lifecycle-proxy interface `_IVitalBroker` (least form: its operations answer none;
// the proxy and the tests' stand-ins replace them in Python or C++ subclasses, and callers
// reach them by name).
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// Lifecycle component ids: five groups whose heads lie 100 apart; the further members of a
// group count down from its head.
enum class _ELcCompID : int32_t {
  eVitalChief = -7311,
  eTMgr = -7411,
  eFwSrv = -7511,
  eXTask = -7611,
  eMiscComp = -7711,
  eCoreHead = -7512,
  eFwDspr = -7513,
  eProcMgr = -7514,
  eFwLogRD = -7515,
  eTmrMgr = -7516,
  eMainXTask = -7613,
};

// The lifecycle-proxy interface: an owner-protected object whose operations (named in
// kIVitalBrokerOps, in their declaration order) answer none until a subclass replaces them.
class _IVitalBroker : public _ProtAbsSlotsObject {
 public:
  using _ProtAbsSlotsObject::_ProtAbsSlotsObject;
};

namespace vitalterms {
inline constexpr const char* kIVitalBrokerOps[] = {
    "_PxyIsVitalBrokerModeNormal", "_PxyIsVitalBrokerModeShutdown", "_PxyIsLcMonShutdownEnabled",
    "_PxyGetVitalBrokerOperationMode", "_PxyIsVitalBrokerInfoAvailable", "_PxyIsLcOperable",
    "_PxyIsLcCoreOperable", "_PxyIsMainXTaskStarted", "_PxyIsMainXTaskStopped", "_PxyIsMainXTaskFailed",
    "_PxyIsJobRosterAvailable", "_PxyIsJobRosterFailed", "_PxyHasLcAnyFailureState",
    "_PxyHasLcCompAnyFailureState", "_PxyGetCurProxyInfo", "_PxyGetJobRoster", "_PxyGetTJobRoster",
    "_PxyGetVitalCausePane", "_PxyGetLcCompFrcView", "_PxySetLcOperationalState", "_PxyNotifyLcFailure"};
// isinstance(obj_, _IVitalBroker), importing the module at first use.
bool IsVitalBroker(py::handle obj_);
}  // namespace vitalterms

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcCompID)
