#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelink.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_exit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

using O = py::object;

const pyx::Name kAvailable{"_FwCNIsFwApiAvailable"}, kCurXTask{"_GetCurXTask"}, kXTask{"_GetXTask"},
    kErrorFree{"_IsLcErrorFree"};

// Asked on every message sent: the runtime's own connector and manager answer in C++, a
// Python override or stand-in by attribute.
const pyx::Hop<_CoreGateLink> kAvailableHop{"_FwCNIsFwApiAvailable"};
const pyx::Hop<_LcManager> kErrorFreeHop{"_IsLcErrorFree"};

bool Available(py::handle self_) {
  if (_CoreGateLink* g = kAvailableHop.Native(self_)) return g->_FwCNIsFwApiAvailable();
  return pyx::Truth(pyx::Attr(self_, kAvailable)());
}

// The first of the pair that `_GetCurXTask()` answers.
O CurXTask(py::handle self_) {
  O pair = coregatelinkside::JoinPair(pyx::Attr(self_, kCurXTask)());
  return py::reinterpret_borrow<O>(PyTuple_GET_ITEM(pair.ptr(), 0));
}

}  // namespace

_CoreGateLink::_CoreGateLink(std::optional<int64_t> ppass_) : _ICoreGateLink(ppass_) {}
_CoreGateLink::~_CoreGateLink() = default;

void _CoreGateLink::_FwCNSetFwApiLock(py::object lock_) { f_.Set(kL, std::move(lock_)); }

void _CoreGateLink::_FwCNPublishCoreGateLink(py::handle self_, bool bDisconnect_, py::handle disconnectSleepTimespanMS_) {
  O lock = f_.Get(kL);
  if (lock.is_none()) return;
  pyx::HostLockScope hold(lock);
  if (available_.load() != bDisconnect_) return;  // published already, or nothing to withdraw
  available_.store(!bDisconnect_);
  coregatelinkside::_APSetCoreGateLink(bDisconnect_ ? py::handle(py::none()) : self_, lock);
  if (bDisconnect_ && !disconnectSleepTimespanMS_.is_none())
    pyx::Import("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelink").attr("_JobKit").attr("SleepMS")(disconnectSleepTimespanMS_);
}

bool _CoreGateLink::_FwCNIsFwApiAvailable() const {
  O lock = f_.Get(kL);
  if (lock.is_none()) return false;
  pyx::HostLockScope hold(lock);
  return available_.load();
}

py::object _CoreGateLink::_FwCNIsLcErrorFree(py::handle self_) {
  if (!Available(self_)) return py::bool_(_LcFailure::IsLcErrorFree());
  if (_LcManager* m = kErrorFreeHop.Native(self_)) return py::bool_(m->_IsLcErrorFree());
  return pyx::Attr(self_, kErrorFree)();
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
  if (pyx::Equal(xtUID_, py::int_(0))) return CurXTask(self_);
  return pyx::Attr(self_, kXTask)(xtUID_);
}

py::object _CoreGateLink::FwCNGetCurXTask(py::handle self_) {
  if (!Available(self_)) return py::none();
  return CurXTask(self_);
}

py::object _CoreGateLink::FwCNGetCurRcTask(py::handle self_) {
  if (!Available(self_)) return py::none();
  return self_.attr("_GetCurRcTask")();
}

py::object _CoreGateLink::FwCNStopQyrFW(py::handle self_) {
  if (!Available(self_)) return py::bool_(false);
  return self_.attr("_StopFW")();
}

py::object _CoreGateLink::FwCNJoinQyrFW(py::handle self_) {
  if (!Available(self_)) return py::bool_(false);
  // The exit waits for a join under way (it only stops the framework then).
  lcexit::_LcRequestMark underWay(lcexit::ERequest::eJoin);
  return self_.attr("_JoinFW")();
}

py::object _CoreGateLink::FwCNJoinTasks(py::handle self_, py::handle tasks_, py::handle timeout_) {
  if (!Available(self_)) return py::make_tuple(0, py::none());
  return coregatelinkside::JoinPair(self_.attr("_JoinTasks")(tasks_, py::arg("timeout_") = timeout_));
}

py::object _CoreGateLink::FwCNJoinProcesses(py::handle self_, py::handle procs_, py::handle timeout_) {
  if (!Available(self_)) return py::make_tuple(0, py::none());
  return coregatelinkside::JoinPair(self_.attr("_JoinProcesses")(procs_, py::arg("timeout_") = timeout_));
}

py::object _CoreGateLink::FwCNTerminateProcesses(py::handle self_, py::handle procs_) {
  if (!Available(self_)) return py::int_(0);
  return self_.attr("_TerminateProcesses")(procs_);
}

void _CoreGateLink::_CoreGateLinkCleanUp() {
  O lock = f_.Get(kL);
  if (lock.is_none()) return;
  _FwCNPublishCoreGateLink(py::none(), true);
  f_.Set(kL, py::none());
  available_.store(false);
}

void _CoreGateLink::_CleanUpByOwnerRequest() {
  _CoreGateLinkCleanUp();
  _ICoreGateLink::_CleanUpByOwnerRequest();
}

}  // namespace qyr
