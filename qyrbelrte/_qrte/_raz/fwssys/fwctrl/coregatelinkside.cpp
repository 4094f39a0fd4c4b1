/*
 * Keeps the published connector and its lock as attributes of a Python class and forwards API
 * calls to it. A typical call tests the connection under the lock, then reads the connector and
 * runs the operation on its own reference with that lock released. `_APSetCoreGateLink` installs a
 * lock if there is none and removes it on withdrawal, so a missing lock already means
 * disconnected.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelink.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::coregatelinkside {

namespace {

using O = py::object;

// These are the names Python's mangling gives `__theCAL` and `__theFwCN` inside `_CoreGateLinkAP`;
// they must match the attributes the class is created with.
constexpr const char* kLock = "_CoreGateLinkAP__theCAL";
constexpr const char* kConn = "_CoreGateLinkAP__theFwCN";

// Names read on every message: made once (interned).
const pyx::Name kClsName{"_CoreGateLinkAP"}, kLockName{kLock}, kConnName{kConn};

O Cls() { return pyx::Attr(pyx::Import("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelinkside"), kClsName); }

// The published connector, read once without the lock after a connection test under it;
// none while disconnected.
O Connector() {
  if (IsFwApiDisconnected()) return py::none();
  // A withdrawal may come between the test and this read, which then yields none, so callers check
  // the value they get.
  return pyx::Attr(Cls(), kConnName);
}

// The connector's operation `op_` (a made name or a plain one) with `args`, or `fallback_`
// while disconnected.
template <class N, class... A>
O Forward(const N& op_, O fallback_, A&&... args) {
  O cn = Connector();
  if (cn.is_none()) return fallback_;
  return pyx::Attr(cn, op_)(std::forward<A>(args)...);
}

const pyx::Name kGetXTask{"FwCNGetXTask"}, kGetCurXTask{"FwCNGetCurXTask"}, kLcErrorFree{"_FwCNIsLcErrorFree"};

O NotJoined() { return py::make_tuple(0, py::none()); }

}  // namespace

py::object JoinPair(py::handle answer_) {
  // A pair as it is answered (the runtime's own answers), else unpacked as the host does.
  if (PyTuple_CheckExact(answer_.ptr()) && PyTuple_GET_SIZE(answer_.ptr()) == 2)
    return py::make_tuple(py::handle(PyTuple_GET_ITEM(answer_.ptr(), 0)), py::handle(PyTuple_GET_ITEM(answer_.ptr(), 1)));
  // Any iterable is accepted: a list [1, None] becomes (1, None), while three values raise
  // ValueError ending in "got 3".
  py::tuple t = pyx::ImportModule("builtins").attr("tuple"_n)(answer_);
  if (t.size() != 2) {
    PyErr_Format(PyExc_ValueError, "expected 2 values to unpack, got %zd", static_cast<Py_ssize_t>(t.size()));
    throw py::error_already_set();
  }
  return py::make_tuple(t[0], t[1]);
}

bool _APIsCoreGateLinked() {
  O cls = Cls();
  O lck = pyx::Attr(cls, kLockName);
  if (lck.is_none()) return false;
  pyx::HostLockScope hold(lck);
  return !pyx::Attr(cls, kConnName).is_none();
}

bool IsCoreGateLinkedNoWait() {
  O cls = Cls();
  // Neither read takes the lock, so a publication under way does not hold up the caller; the
  // answer is only a momentary view.
  return !cls.attr(kLock).is_none() && !cls.attr(kConn).is_none();
}

py::object _APIsLcErrorFree() {
  O cn = Connector();
  if (cn.is_none()) return py::bool_(_LcFailure::IsLcErrorFree());
  static const pyx::Hop<_CoreGateLink> hop{"_FwCNIsLcErrorFree"};
  if (hop.Native(cn)) return _CoreGateLink::_FwCNIsLcErrorFree(cn);
  return pyx::Attr(cn, kLcErrorFree)();
}

py::object _APGetLcFailure() {
  O cn = Connector();
  if (cn.is_none()) return _LcFailure::_GetLcFailure();
  return cn.attr("_FwCNGetLcFailure"_n)();
}

py::object _APIsXTaskRunning(py::handle xtUID_) { return Forward("_FwCNIsXTaskRunning", py::bool_(false), xtUID_); }

py::object _APGetXTask(py::handle xtUID_) {
  if (pyx::Equal(xtUID_, py::int_(0))) return _APGetCurXTask();
  return Forward(kGetXTask, py::none(), xtUID_);
}

py::object _APConnector() { return Connector(); }

py::object _APGetCurXTask() { return Forward(kGetCurXTask, py::none()); }
py::object _APGetCurRcTask() { return Forward("FwCNGetCurRcTask", py::none()); }
py::object _APStopFW() { return Forward("FwCNStopQyrFW", py::bool_(false)); }
py::object _APJoinFW() { return Forward("FwCNJoinQyrFW", py::bool_(false)); }

py::object _APJoinTasks(py::handle tasks_, py::handle timeout_) {
  O cn = Connector();
  if (cn.is_none()) return NotJoined();
  return JoinPair(cn.attr("FwCNJoinTasks"_n)(tasks_, py::arg("timeout_") = timeout_));
}

py::object _APJoinProcesses(py::handle procs_, py::handle timeout_) {
  O cn = Connector();
  if (cn.is_none()) return NotJoined();
  return JoinPair(cn.attr("FwCNJoinProcesses"_n)(procs_, py::arg("timeout_") = timeout_));
}

py::object _APTerminateProcesses(py::handle procs_) {
  // Reads the connector without the connection test, so this request does not wait for the access
  // lock.
  O cn = Cls().attr(kConn);
  if (cn.is_none()) return py::int_(0);
  return cn.attr("FwCNTerminateProcesses"_n)(procs_);
}

void _APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_) {
  O cls = Cls();
  // A lock already installed is kept, whatever the caller passes; replacing it would let two
  // threads hold different locks over the same connector.
  if (!connAccessLck_.is_none() && cls.attr(kLock).is_none()) py::setattr(cls, kLock, connAccessLck_);
  O lck = cls.attr(kLock);
  if (lck.is_none()) return;
  pyx::HostLockScope hold(lck);
  py::setattr(cls, kConn, fwConnecctor_);
  // `lck` keeps its own reference, so the lock outlives the cleared attribute until `hold` has
  // released it.
  if (fwConnecctor_.is_none()) py::setattr(cls, kLock, py::none());
}

void _DepInjection(py::handle) {
  O cls = Cls();
  py::setattr(cls, kConn, py::none());
  py::setattr(cls, kLock, py::none());
}

}  // namespace qyr::coregatelinkside
