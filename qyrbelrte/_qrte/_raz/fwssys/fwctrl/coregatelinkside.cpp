#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"

namespace qyr {

namespace {

constexpr const char* kLock = "_CoreGateLinkAP__theCAL";
constexpr const char* kConn = "_CoreGateLinkAP__theFwCN";

py::object ClassAttr(const char* name_) { return py::getattr(_CoreGateLinkAP::PyClass(), name_, py::none()); }

// The lock taken as the host's scoped take: given back on every exit.
class Scope {
 public:
  explicit Scope(py::object lock) : lock_(std::move(lock)) { lock_.attr("__enter__")(); }
  ~Scope() {
    try {
      lock_.attr("__exit__")(py::none(), py::none(), py::none());
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable(__func__);
    }
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  py::object lock_;
};

// The published connector, read once without the lock after a connection test under it;
// none while disconnected.
py::object Connector() {
  if (_CoreGateLinkAP::IsFwApiDisconnected()) return py::none();
  return ClassAttr(kConn);
}

}  // namespace

py::handle _CoreGateLinkAP::PyClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelinkside", "_CoreGateLinkAP"); });
}

bool _CoreGateLinkAP::_APIsCoreGateLinked() {
  py::object lock = ClassAttr(kLock);
  if (lock.is_none()) return false;
  Scope hold(lock);
  return !ClassAttr(kConn).is_none();
}

py::object _CoreGateLinkAP::_APIsLcErrorFree() {
  py::object cn = Connector();
  if (cn.is_none()) return py::bool_(_LcFailure::IsLcErrorFree());
  return cn.attr("_FwCNIsLcErrorFree")();
}

py::object _CoreGateLinkAP::_APGetCurXTask() {
  py::object cn = Connector();
  if (cn.is_none()) return cn;
  return cn.attr("FwCNGetCurXTask")();
}

py::object _CoreGateLinkAP::_APGetXTask(py::handle xtUID_) {
  if (pyx::Equal(xtUID_, py::int_(0))) return _APGetCurXTask();
  py::object cn = Connector();
  if (cn.is_none()) return cn;
  return cn.attr("FwCNGetXTask")(xtUID_);
}

void _CoreGateLinkAP::_APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_) {
  py::handle cls = PyClass();
  if (!connAccessLck_.is_none() && ClassAttr(kLock).is_none()) py::setattr(cls, kLock, connAccessLck_);
  py::object lock = ClassAttr(kLock);
  if (lock.is_none()) return;
  Scope hold(lock);
  py::setattr(cls, kConn, fwConnecctor_);
  if (fwConnecctor_.is_none()) py::setattr(cls, kLock, py::none());
}

void _CoreGateLinkAP::_DepInjection(py::handle) {
  py::handle cls = PyClass();
  py::setattr(cls, kConn, py::none());
  py::setattr(cls, kLock, py::none());
}

}  // namespace qyr
