#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelink.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::coregatelinkside {

namespace {

using O = py::object;

constexpr const char* kLock = "_CoreGateLinkAP__theCAL";
constexpr const char* kConn = "_CoreGateLinkAP__theFwCN";

O Cls() {
  static pyx::OnceObject cls;
  return py::reinterpret_borrow<O>(cls.Get([] {
    return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelinkside", "_CoreGateLinkAP");
  }));
}

// The access lock and the connector: C++ fields, read on every message; the class shows
// both as its attributes, written with every change.
constexpr size_t kApLock = 0, kApConn = 1;
pyx::RefFields<2>& ApState() {
  static auto* s = new pyx::RefFields<2>();  // for the life of the process
  return *s;
}
void ShowOnClass() {
  O cls = Cls();
  pyx::SetAttr(cls, kLock, ApState().Get(kApLock));
  pyx::SetAttr(cls, kConn, ApState().Get(kApConn));
}

// The published connector, read once without the lock after a connection test under it;
// none while disconnected.
O Connector() {
  if (IsFwApiDisconnected()) return py::none();
  return ApState().Get(kApConn);
}

// The connector's operation: the runtime's connector in C++ unless its class overrides it,
// another (a stand-in) by name; `fallback_` while disconnected.
template <class Cpp, class... A>
O Forward(const pyx::Hop<_CoreGateLink>& hop_, O fallback_, Cpp cpp_, A&&... args) {
  O cn = Connector();
  if (cn.is_none()) return fallback_;
  if (hop_.Native(cn)) return cpp_(cn);
  return pyx::Attr(cn, hop_.name())(std::forward<A>(args)...);
}

O NotJoined() { return py::make_tuple(0, py::none()); }

}  // namespace

py::object JoinPair(py::handle answer_) {
  // A pair as it is answered (the runtime's own answers), else unpacked as the host does.
  if (PyTuple_CheckExact(answer_.ptr()) && PyTuple_GET_SIZE(answer_.ptr()) == 2)
    return py::make_tuple(py::handle(PyTuple_GET_ITEM(answer_.ptr(), 0)), py::handle(PyTuple_GET_ITEM(answer_.ptr(), 1)));
  py::tuple t = pyx::ImportModule("builtins").attr("tuple"_n)(answer_);
  if (t.size() != 2) {
    PyErr_Format(PyExc_ValueError, "expected 2 values to unpack, got %zd", static_cast<Py_ssize_t>(t.size()));
    throw py::error_already_set();
  }
  return py::make_tuple(t[0], t[1]);
}

bool _APIsCoreGateLinked() {
  O lck = ApState().Get(kApLock);
  if (lck.is_none()) return false;
  pyx::HostLockScope hold(lck);
  return !ApState().IsNone(kApConn);
}

bool IsCoreGateLinkedNoWait() { return !ApState().IsNone(kApLock) && !ApState().IsNone(kApConn); }

py::object _APIsLcErrorFree() {
  O cn = Connector();
  if (cn.is_none()) return py::bool_(_LcFailure::IsLcErrorFree());
  static const pyx::Hop<_CoreGateLink> hop{"_FwCNIsLcErrorFree"};
  if (hop.Native(cn)) return _CoreGateLink::_FwCNIsLcErrorFree(cn);
  return pyx::Attr(cn, hop.name())();
}

py::object _APGetLcFailure() {
  O cn = Connector();
  if (cn.is_none()) return _LcFailure::_GetLcFailure();
  static const pyx::Hop<_CoreGateLink> hop{"_FwCNGetLcFailure"};
  if (hop.Native(cn)) return _CoreGateLink::_FwCNGetLcFailure(cn);
  return pyx::Attr(cn, hop.name())();
}

py::object _APIsXTaskRunning(py::handle xtUID_) {
  static const pyx::Hop<_CoreGateLink> hop{"_FwCNIsXTaskRunning"};
  return Forward(hop, py::bool_(false), [&](O cn) { return _CoreGateLink::_FwCNIsXTaskRunning(cn, xtUID_); }, xtUID_);
}

py::object _APGetXTask(py::handle xtUID_) {
  if (pyx::Equal(xtUID_, py::int_(0))) return _APGetCurXTask();
  static const pyx::Hop<_CoreGateLink> hop{"FwCNGetXTask"};
  return Forward(hop, py::none(), [&](O cn) { return _CoreGateLink::FwCNGetXTask(cn, xtUID_); }, xtUID_);
}

py::object _APConnector() { return Connector(); }

py::object _APGetCurXTask() {
  static const pyx::Hop<_CoreGateLink> hop{"FwCNGetCurXTask"};
  return Forward(hop, py::none(), [](O cn) { return _CoreGateLink::FwCNGetCurXTask(cn); });
}
py::object _APGetCurRcTask() {
  static const pyx::Hop<_CoreGateLink> hop{"FwCNGetCurRcTask"};
  return Forward(hop, py::none(), [](O cn) { return _CoreGateLink::FwCNGetCurRcTask(cn); });
}
py::object _APStopFW() {
  static const pyx::Hop<_CoreGateLink> hop{"FwCNStopQyrFW"};
  return Forward(hop, py::bool_(false), [](O cn) { return _CoreGateLink::FwCNStopQyrFW(cn); });
}
py::object _APJoinFW() {
  static const pyx::Hop<_CoreGateLink> hop{"FwCNJoinQyrFW"};
  return Forward(hop, py::bool_(false), [](O cn) { return _CoreGateLink::FwCNJoinQyrFW(cn); });
}

py::object _APJoinTasks(py::handle tasks_, py::handle timeout_) {
  O cn = Connector();
  if (cn.is_none()) return NotJoined();
  static const pyx::Hop<_CoreGateLink> hop{"FwCNJoinTasks"};
  if (hop.Native(cn)) return JoinPair(_CoreGateLink::FwCNJoinTasks(cn, tasks_, timeout_));
  return JoinPair(pyx::Attr(cn, hop.name())(tasks_, py::arg("timeout_") = timeout_));
}

py::object _APJoinProcesses(py::handle procs_, py::handle timeout_) {
  O cn = Connector();
  if (cn.is_none()) return NotJoined();
  static const pyx::Hop<_CoreGateLink> hop{"FwCNJoinProcesses"};
  if (hop.Native(cn)) return JoinPair(_CoreGateLink::FwCNJoinProcesses(cn, procs_, timeout_));
  return JoinPair(pyx::Attr(cn, hop.name())(procs_, py::arg("timeout_") = timeout_));
}

py::object _APTerminateProcesses(py::handle procs_) {
  O cn = ApState().Get(kApConn);
  if (cn.is_none()) return py::int_(0);
  static const pyx::Hop<_CoreGateLink> hop{"FwCNTerminateProcesses"};
  if (hop.Native(cn)) return _CoreGateLink::FwCNTerminateProcesses(cn, procs_);
  return pyx::Attr(cn, hop.name())(procs_);
}

void _APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_) {
  pyx::RefFields<2>& st = ApState();
  if (!connAccessLck_.is_none() && st.IsNone(kApLock)) {
    st.Set(kApLock, py::reinterpret_borrow<O>(connAccessLck_));
    ShowOnClass();
  }
  O lck = st.Get(kApLock);
  if (lck.is_none()) return;
  pyx::HostLockScope hold(lck);
  st.Set(kApConn, pyx::BorrowOrNone(fwConnecctor_));
  if (fwConnecctor_.is_none()) st.Set(kApLock, py::none());
  ShowOnClass();
}

void _DepInjection(py::handle) {
  ApState().Set(kApConn, py::none());
  ApState().Set(kApLock, py::none());
  ShowOnClass();
}

}  // namespace qyr::coregatelinkside
