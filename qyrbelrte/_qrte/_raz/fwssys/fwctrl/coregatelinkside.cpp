#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"

namespace qyr::coregatelinkside {

namespace {

constexpr const char* kLock = "_CoreGateLinkAP__theCAL";
constexpr const char* kConn = "_CoreGateLinkAP__theFwCN";

py::object Cls() { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelinkside", "_CoreGateLinkAP"); }

// Runs f while holding the host lock `lck_` (its scoped take and release).
template <class F>
void Holding(py::handle lck_, F&& f) {
  lck_.attr("__enter__")();
  try {
    f();
  } catch (...) {
    lck_.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
  lck_.attr("__exit__")(py::none(), py::none(), py::none());
}

// The published connector, read once without the lock after a connection test under it;
// none while disconnected.
py::object Connector() {
  if (IsFwApiDisconnected()) return py::none();
  return Cls().attr(kConn);
}

}  // namespace

bool _APIsCoreGateLinked() {
  py::object cls = Cls();
  py::object lck = cls.attr(kLock);
  if (lck.is_none()) return false;
  py::object conn;
  Holding(lck, [&] { conn = cls.attr(kConn); });
  return !conn.is_none();
}

py::object _APIsLcErrorFree() {
  py::object cn = Connector();
  if (cn.is_none()) return py::bool_(_LcFailure::IsLcErrorFree());
  return cn.attr("_FwCNIsLcErrorFree")();
}

py::object _APGetCurXTask() {
  py::object cn = Connector();
  if (cn.is_none()) return cn;
  return cn.attr("FwCNGetCurXTask")();
}

py::object _APGetXTask(py::handle xtUID_) {
  if (pyx::Equal(xtUID_, py::int_(0))) return _APGetCurXTask();
  py::object cn = Connector();
  if (cn.is_none()) return cn;
  return cn.attr("FwCNGetXTask")(xtUID_);
}

py::object _APStopFW() {
  py::object cn = Connector();
  return cn.is_none() ? py::object(py::bool_(false)) : cn.attr("FwCNStopQyrFW")();
}

py::object _APJoinFW() {
  py::object cn = Connector();
  return cn.is_none() ? py::object(py::bool_(false)) : cn.attr("FwCNJoinQyrFW")();
}

py::object _APJoinTasks(py::handle tasks_, py::handle timeout_) {
  py::object cn = Connector();
  if (cn.is_none()) return py::make_tuple(0, py::none());
  return cn.attr("FwCNJoinTasks")(tasks_, timeout_);
}

py::object _APJoinProcesses(py::handle procs_, py::handle timeout_) {
  py::object cn = Connector();
  if (cn.is_none()) return py::make_tuple(0, py::none());
  return cn.attr("FwCNJoinProcesses")(procs_, timeout_);
}

py::object _APTerminateProcesses(py::handle procs_) {
  py::object cn = Connector();
  return cn.is_none() ? py::object(py::int_(0)) : cn.attr("FwCNTerminateProcesses")(procs_);
}

py::object _APGetLcFailure() {
  py::object cn = Connector();
  if (cn.is_none()) return _LcFailure::_GetLcFailure();
  return cn.attr("_FwCNGetLcFailure")();
}

py::object _APIsXTaskRunning(py::handle xtUID_) {
  py::object cn = Connector();
  if (cn.is_none()) return py::bool_(false);
  return cn.attr("_FwCNIsXTaskRunning")(xtUID_);
}

py::object _APGetCurRcTask() {
  py::object cn = Connector();
  if (cn.is_none()) return cn;
  return cn.attr("FwCNGetCurRcTask")();
}

void _APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_) {
  py::object cls = Cls();
  if (!connAccessLck_.is_none() && cls.attr(kLock).is_none()) py::setattr(cls, kLock, connAccessLck_);
  py::object lck = cls.attr(kLock);
  if (lck.is_none()) return;
  Holding(lck, [&] {
    py::setattr(cls, kConn, fwConnecctor_);
    if (fwConnecctor_.is_none()) py::setattr(cls, kLock, py::none());
  });
}

void _DepInjection(py::handle) {
  py::object cls = Cls();
  py::setattr(cls, kConn, py::none());
  py::setattr(cls, kLock, py::none());
}

}  // namespace qyr::coregatelinkside
