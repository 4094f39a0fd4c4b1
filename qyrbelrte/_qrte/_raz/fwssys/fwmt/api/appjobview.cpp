#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobview.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjob.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::appjobview {

namespace {

constexpr const char* kFacadeModule = "qyrbelrte._qrteg._rfwg.gatejobs";
constexpr const char* kEnvoyModule = "qyrbelrte._qrte._raz.fwssys.fwmt.api.appjobenvoy";
const pyx::Name kEnvoySlot{"_XTask__a"}, kUtSlot{"_AppJobEnvoy__ut"};

// One query of the facade: the descriptors the runtime's facade class and agent class
// define for it (read from their classes at the first use), and the user task's query
// the agent forwards to.
class Query {
 public:
  Query(const char* name_, const char* utName_) : name_(name_), hop_(utName_) {}
  const pyx::Name& name() const { return name_; }

  // `kept_`: the facade and its agent keep the query (else the caller asks the facade by
  // attribute); `utObj_` the agent's user task then, and the answer its C++ object when
  // its class keeps the forwarded query.
  _AppJob* UserTask(py::handle xt_, bool& kept_, py::object& utObj_) const {
    kept_ = false;
    if (!Keeps(xt_, facade_, kFacadeModule, "_XTask")) return nullptr;
    py::object envoy = pyx::Attr(xt_, kEnvoySlot);
    if (!Keeps(envoy, agent_, kEnvoyModule, "_AppJobEnvoy")) return nullptr;
    kept_ = true;
    utObj_ = pyx::Attr(envoy, kUtSlot);
    return utObj_.is_none() ? nullptr : hop_.Native(utObj_);
  }
  const pyx::Name& utName() const { return hop_.name(); }

 private:
  // The class of `obj_` resolves the query to what `module_.cls_` defines (kept alive).
  bool Keeps(py::handle obj_, pyx::OnceObject& own_, const char* module_, const char* cls_) const {
    py::handle d = own_.Get([&] {
      py::object c = pyx::ImportAttr(module_, cls_);
      PyObject* v = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(c.ptr()), name_.get());
      return v ? py::reinterpret_borrow<py::object>(v) : py::object(py::none());
    });
    return !d.is_none() && _PyType_Lookup(Py_TYPE(obj_.ptr()), name_.get()) == d.ptr();
  }

  pyx::Name name_;
  pyx::Hop<_AppJob> hop_;
  mutable pyx::OnceObject facade_, agent_;
};

// A state query: the user task's `State`, false without one.
bool StateOf(const Query& q_, py::handle xt_, const char* conn_, const char* mirror_) {
  bool kept;
  py::object ut;
  _AppJob* a = q_.UserTask(xt_, kept, ut);
  if (!kept) return pyx::FlagAttr(xt_, q_.name());
  if (ut.is_none()) return false;
  if (a) return a->State(conn_, mirror_);
  return pyx::FlagAttr(ut, q_.utName());
}

}  // namespace

namespace {
// A value query: `cpp_` on the user task's C++ object, none without a user task.
template <class F>
py::object ValueOf(const Query& q_, py::handle xt_, F cpp_) {
  bool kept;
  py::object ut;
  _AppJob* a = q_.UserTask(xt_, kept, ut);
  if (!kept) return pyx::Attr(xt_, q_.name());
  if (ut.is_none()) return py::none();
  if (a) return cpp_(*a);
  return pyx::Attr(ut, q_.utName());
}
}  // namespace

py::object TaskUID(py::handle xt_) {
  static const Query q("taskUID", "_taskUID");
  return ValueOf(q, xt_, [](_AppJob& a_) { return a_.MirrorValue("mrRUzarUID"); });
}

py::object TaskConfig(py::handle xt_) {
  static const Query q("taskConfig", "_taskConfig");
  return ValueOf(q, xt_, [](_AppJob& a_) { return py::object(a_._taskConfig()); });
}

bool IsDetached(py::handle xt_) {
  static const Query q("isDetachedFromFW", "_isAttachedToFW");
  bool kept;
  py::object ut;
  _AppJob* a = q.UserTask(xt_, kept, ut);
  if (!kept) return pyx::FlagAttr(xt_, q.name());
  if (ut.is_none()) return true;
  if (a) return !a->isConnected();
  return !pyx::FlagAttr(ut, q.utName());
}

bool IsRunning(py::handle xt_) {
  static const Query q("isRunning", "_isRunning");
  return StateOf(q, xt_, "_isRunning", nullptr);
}

bool IsStopping(py::handle xt_) {
  static const Query q("isStopping", "_isStopping");
  return StateOf(q, xt_, "_isStopping", "mrIsStopping");
}

bool IsCanceling(py::handle xt_) {
  static const Query q("isCanceling", "_isCanceling");
  return StateOf(q, xt_, "_isCanceling", "mrIsCanceling");
}

}  // namespace qyr::appjobview
