#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelink.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"

namespace qyr {

namespace {

bool Available(py::handle self_) { return pyx::Truth(self_.attr("_FwCNIsFwApiAvailable")()); }

}  // namespace

_CoreGateLink::_CoreGateLink(std::optional<int64_t> ppass_) : _ICoreGateLink(ppass_) {}
_CoreGateLink::~_CoreGateLink() = default;

void _CoreGateLink::_FwCNSetFwApiLock(py::object lock_) { f_.Set(kL, std::move(lock_)); }

void _CoreGateLink::_FwCNPublishCoreGateLink(py::handle self_, bool bDisconnect_) {
  py::object lock = f_.Get(kL);
  if (lock.is_none()) return;
  HostLockHold hold(lock);
  if (bDisconnect_) {
    coregatelinkside::_APSetCoreGateLink(py::none(), lock);
    f_.Set(kA, py::bool_(false));
  } else {
    coregatelinkside::_APSetCoreGateLink(self_, lock);
    f_.Set(kA, py::bool_(true));
  }
}

bool _CoreGateLink::_FwCNIsFwApiAvailable() const {
  py::object lock = f_.Get(kL);
  if (lock.is_none()) return false;
  HostLockHold hold(lock);
  py::object a = f_.Get(kA);
  return !a.is_none() && pyx::Truth(a);
}

py::object _CoreGateLink::_FwCNIsLcErrorFree(py::handle self_) {
  if (!Available(self_)) return py::bool_(_LcFailure::IsLcErrorFree());
  return self_.attr("_IsLcErrorFree")();
}

py::object _CoreGateLink::_FwCNGetLcFailure(py::handle self_) {
  if (!Available(self_)) return _LcFailure::_GetLcFailure();
  return self_.attr("_GetLcFailure")();
}

py::object _CoreGateLink::_FwCNIsXTaskRunning(py::handle self_, py::handle xtUID_) {
  if (!Available(self_)) return py::bool_(false);
  return self_.attr("_IsXTaskRunning")(xtUID_);
}

py::object _CoreGateLink::FwCNGetXTask(py::handle self_, py::handle xtUID_) {
  if (!Available(self_)) return py::none();
  if (pyx::Equal(xtUID_, py::int_(0))) return self_.attr("_GetCurXTask")()[py::int_(0)];
  return self_.attr("_GetXTask")(xtUID_);
}

py::object _CoreGateLink::FwCNGetCurXTask(py::handle self_) {
  if (!Available(self_)) return py::none();
  return self_.attr("_GetCurXTask")()[py::int_(0)];
}

py::object _CoreGateLink::FwCNGetCurRcTask(py::handle self_) {
  if (!Available(self_)) return py::none();
  return self_.attr("_GetCurRcTask")();
}

void _CoreGateLink::_CoreGateLinkCleanUp() {
  py::object lock = f_.Get(kL);
  if (lock.is_none()) return;
  {
    HostLockHold hold(lock);
    coregatelinkside::_APSetCoreGateLink(py::none(), lock);
  }
  f_.Set(kL, py::none());
  f_.Set(kA, py::none());
}

void _CoreGateLink::_CleanUpByOwnerRequest() { _CoreGateLinkCleanUp(); }

}  // namespace qyr
