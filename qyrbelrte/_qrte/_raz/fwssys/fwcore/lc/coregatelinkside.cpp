#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelinkside.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_querylock.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/gatelinkport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/routeepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr::coregatelinkside {

namespace {

using namespace shortnames;

py::handle Cls() {
  static pyx::OnceObject cls;
  return cls.Get([] {
    return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelinkside", "_CoreGateLinkAP");
  });
}

// The access lock and the connector are the class's own attributes: read on every message
// as the class's look-up finds them by their interned names (no C++ copy: a value put on the
// class from Python is the one the next read sees), written as attributes. The host's
// attribute cache of the class answers a read while nothing was put on the class since (a
// write gives the class a new version); only this class names these private attributes.
const pyx::Name kLock{"_CoreGateLinkAP__theCAL"}, kConn{"_CoreGateLinkAP__theFwCN"};

// Read up to three times per send: the pair found is kept (held) under the class's tag (a
// write to the class or a base gives it a new one, so the next read looks again).
struct Kept {
  pyx::HeldObject lock, conn;  // empty where the class finds none
  bool operator==(const Kept& o_) const { return lock == o_.lock && conn == o_.conn; }
};
// The kept pair, looked up again where the class's version changed (under the GIL).
Kept KeptPair(PyTypeObject* t_) {
  static auto* kept =
      new pyx::Memo<Kept, pyx::TagKey<1>>("the access point's lock and connector (KeptPair)", "kept-access-pair");
  return kept->GetOfClass(t_, [t_] {
    auto found = [t_](const pyx::Name& n_) { return pyx::HeldObject{py::reinterpret_borrow<py::object>(_PyType_Lookup(t_, n_.get()))}; };
    return Kept{found(kLock), found(kConn)};
  });
}
O ApRead(const pyx::Name& name_) {
  auto* t = reinterpret_cast<PyTypeObject*>(Cls().ptr());
  if (&name_ == &kLock || &name_ == &kConn) {
    const Kept k = KeptPair(t);
    return pyx::BorrowOrNone(&name_ == &kLock ? k.lock.obj.ptr() : k.conn.obj.ptr());
  }
  return pyx::BorrowOrNone(_PyType_Lookup(t, name_.get()));
}
bool Present(PyObject* v_) { return v_ && v_ != Py_None; }
bool ApIsNone(const pyx::Name& name_) { return ApRead(name_).is_none(); }
void ApWrite(const pyx::Name& name_, py::handle v_) {
  if (PyObject_SetAttr(Cls().ptr(), name_.get(), v_.ptr()) != 0) throw py::error_already_set();
}

// The published connector, read once without the lock after a connection test under it;
// none while disconnected.
O Connector() {
  if (IsFwApiDisconnected()) return py::none();
  return ApRead(kConn);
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
  O lck = ApRead(kLock);
  if (lck.is_none()) return false;
  // Asked per send: the runtime's own lock found free (or this thread's) is read past; held
  // by another thread (a publication, a stop), it is waited for.
  if (vitalquery::ApiLockHold::FoundFree(lck)) return !ApIsNone(kConn);
  vitalquery::ApiLockHold hold(lck);
  return !ApIsNone(kConn);
}

bool IsCoreGateLinkedNoWait() {
  // Both from one look at the class's version (five times a task).
  const Kept k = KeptPair(reinterpret_cast<PyTypeObject*>(Cls().ptr()));
  return Present(k.lock.obj.ptr()) && Present(k.conn.obj.ptr());
}

py::object _APIsLcErrorFree() { return IsLcErrorFreeOf(Connector()); }

py::object IsLcErrorFreeOf(py::handle cn_) {
  if (cn_.is_none()) return py::bool_(_LcFailure::IsLcErrorFree());
  if (const std::optional<bool> own = _CoreGateLink::OwnIsLcErrorFree(cn_)) return py::bool_(*own);
  static const pyx::Hop<_CoreGateLink> hop{"_FwCNIsLcErrorFree"};
  if (hop.Native(cn_)) return _CoreGateLink::_FwCNIsLcErrorFree(cn_);
  return pyx::Attr(cn_, hop.name())();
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
  O cn = ApRead(kConn);
  if (cn.is_none()) return py::int_(0);
  static const pyx::Hop<_CoreGateLink> hop{"FwCNTerminateProcesses"};
  if (hop.Native(cn)) return _CoreGateLink::FwCNTerminateProcesses(cn, procs_);
  return pyx::Attr(cn, hop.name())(procs_);
}

void _APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_) {
  if (!connAccessLck_.is_none() && ApIsNone(kLock)) ApWrite(kLock, connAccessLck_);
  O lck = ApRead(kLock);
  if (lck.is_none()) return;
  pyx::HostLockScope hold(lck);
  ApWrite(kConn, pyx::BorrowOrNone(fwConnecctor_));
  pyx::memo::NoteRouteChange();
  if (fwConnecctor_.is_none()) ApWrite(kLock, py::none());
}

void _DepInjection(py::handle) {
  ApWrite(kConn, py::none());
  ApWrite(kLock, py::none());
  pyx::memo::NoteRouteChange();
}

namespace {
// The messages ask from the load of the core library on.
const bool gGateLinkPortFilled = [] {
  gatelinkport::Fill({&_APConnector, &IsLcErrorFreeOf, &_APGetCurXTask, &_APGetXTask,
                      +[](py::handle cn_) {
                        const std::optional<bool> own = _CoreGateLink::OwnIsLcErrorFree(cn_);
                        return own ? static_cast<int>(*own) : -1;
                      },
                      +[](py::handle cn_) { return pyx::As<_LcManager>(cn_, pyx::exactly) != nullptr; }});
  return true;
}();
}  // namespace

}  // namespace qyr::coregatelinkside
