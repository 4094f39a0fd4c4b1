#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobview.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::appjobview {

namespace {

constexpr const char* kFacadeModule = "qyrbelrte._qrteg._rfwg.gatejobs";
constexpr const char* kEnvoyModule = "qyrbelrte._qrte._raz.fwssys.fwmt.api.appjobenvoy";

// The facade's agent read straight from the facade's dictionary where its class allows it.
const pyx::DictAttr kPlainEnvoy{"_XTask__a"};
py::object PlainEnvoyOf(py::handle xt_) { return kPlainEnvoy.Get(xt_); }

py::object EnvoyOf(py::handle xt_) {
  if (py::object e = PlainEnvoyOf(xt_)) return e;
  return pyx::Attr(xt_, kPlainEnvoy.name());
}

bool KeptByAll(py::handle xt_, Walk& w_);
// A trio found keeping every query whose facade and agent classes are those of `xt_` and
// `envoy_` now: its classes and tags into `w_`.
bool KnownPair(py::handle xt_, py::handle envoy_, Walk& w_);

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
  // `walk_`: the facade's agent and user task as read for an earlier query of the same
  // facade (read here and kept there when empty).
  _AppJob* UserTask(py::handle xt_, bool& kept_, py::object& utObj_, Walk* walk_ = nullptr) const {
    if (!walk_) {
      Walk own;
      return UserTaskIn(xt_, kept_, utObj_, own, false);
    }
    return UserTaskIn(xt_, kept_, utObj_, *walk_, true);
  }
  // This query kept by the classes of `xt_`, its agent `envoy_` and user task `ut_`.
  bool KeptBy(py::handle xt_, py::handle envoy_, py::handle ut_) const {
    return Keeps(xt_, facade_, facadeSeen_, kFacadeModule, "_XTask") &&
           Keeps(envoy_, agent_, agentSeen_, kEnvoyModule, "_AppJobEnvoy") && hop_.Native(ut_) != nullptr;
  }
  const pyx::Name& utName() const { return hop_.name(); }

 private:
  // `keptW_`: `w` is the caller's walk, kept past this query.
  _AppJob* UserTaskIn(py::handle xt_, bool& kept_, py::object& utObj_, Walk& w, bool keptW_) const {
    kept_ = false;
    // A query answered through Python (an override on the way) may change what the
    // walk read: the next query reads it again.
    auto python = [&w]() -> _AppJob* {
      w = Walk{};
      return nullptr;
    };
    // An earlier query of the walk found the three classes keeping every query: they
    // still do while each object has its class and each class its tag.
    if (w.native && Same(xt_, w, 0) && Same(w.envoy, w, 1) && Same(w.ut, w, 2)) {
      kept_ = true;
      utObj_ = w.ut;
      return w.native;
    }
    w.native = nullptr;
    // A walk's first query, where the agent is a plain read and the facade's and agent's
    // classes are those of a trio found keeping every query: the user task is read as the
    // checks would read it next, and its class must complete the trio.
    if (keptW_ && !w.envoy) {
      w.envoy = PlainEnvoyOf(xt_);
      if (w.envoy && KnownPair(xt_, w.envoy, w)) {
        kept_ = true;
        w.ut = appjobenvoy::UserTaskOf(w.envoy);
        utObj_ = w.ut;
        if (utObj_.is_none()) return nullptr;
        if (Same(w.ut, w, 2))
          if (_AppJob* a = hop_.Native(utObj_)) return w.native = a;
        kept_ = false;
      }
    }
    if (!Keeps(xt_, facade_, facadeSeen_, kFacadeModule, "_XTask")) return python();
    if (!w.envoy) w.envoy = EnvoyOf(xt_);
    if (!Keeps(w.envoy, agent_, agentSeen_, kEnvoyModule, "_AppJobEnvoy")) return python();
    kept_ = true;
    if (!w.ut) w.ut = appjobenvoy::UserTaskOf(w.envoy);
    utObj_ = w.ut;
    if (utObj_.is_none()) return nullptr;
    if (_AppJob* a = hop_.Native(utObj_)) {
      if (keptW_ && KeptByAll(xt_, w)) w.native = a;
      return a;
    }
    return python();
  }
  // `o_` still of the walk's class `i_`, which has the tag the walk found.
  static bool Same(py::handle o_, const Walk& w_, int i_) {
    PyTypeObject* t = Py_TYPE(o_.ptr());
    return t == w_.types[i_] && pyx::refdetail::VersionTag(t) == w_.tags[i_];
  }
  // The class of `obj_` resolves the query to what `module_.cls_` defines (kept alive); the
  // answer kept per class while its version tag holds (any change of it or its bases).
  using Seen = pyx::refdetail::FactsCache<2>;
  bool Keeps(py::handle obj_, pyx::OnceObject& own_, Seen& seen_, const char* module_, const char* cls_) const {
    py::handle d = own_.Get([&] {
      py::object c = pyx::ImportAttr(module_, cls_);
      PyObject* v = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(c.ptr()), name_.get());
      return v ? py::reinterpret_borrow<py::object>(v) : py::object(py::none());
    });
    PyTypeObject* t = Py_TYPE(obj_.ptr());
    if (const pyx::refdetail::ClassFacts* f = seen_.Find(t)) return f->native;
    pyx::refdetail::ClassFacts f;
    f.type = t;
    f.native = !d.is_none() && _PyType_Lookup(t, name_.get()) == d.ptr();
    f.tag = pyx::refdetail::VersionTag(t);  // after the look-up, which gives it one
    seen_.Keep(f);
    return f.native;
  }

  pyx::Name name_;
  pyx::Hop<_AppJob> hop_;
  mutable pyx::OnceObject facade_, agent_;
  mutable Seen facadeSeen_, agentSeen_;  // under the GIL
};

// The user task's mirror and connection, from the walk when an earlier query kept them
// (`askOther_` as for `_AppJob::LinkNow`).
_AppJob::Link LinkOf(const _AppJob& a_, Walk* walk_, bool askOther_ = true) {
  if (walk_ && walk_->link) return {walk_->mirror, walk_->conn, true};
  _AppJob::Link l = a_.LinkNow(askOther_);
  if (walk_ && l.kept) {
    walk_->mirror = l.mirror;
    walk_->conn = l.conn;
    walk_->link = true;
  }
  return l;
}

// A state query: the user task's `State`, false without one.
bool StateOf(const Query& q_, py::handle xt_, const char* conn_, const char* mirror_, Walk* walk_ = nullptr) {
  bool kept;
  py::object ut;
  _AppJob* a = q_.UserTask(xt_, kept, ut, walk_);
  if (!kept) return pyx::Attr(xt_, q_.name(), pyx::truth);
  if (ut.is_none()) return false;
  if (a) return a->StateVia(LinkOf(*a, walk_), conn_, mirror_);
  return pyx::Attr(ut, q_.utName(), pyx::truth);
}

}  // namespace

namespace {
// A value query: `cpp_` on the user task's C++ object, none without a user task.
template <class F>
py::object ValueOf(const Query& q_, py::handle xt_, F cpp_, Walk* walk_ = nullptr) {
  bool kept;
  py::object ut;
  _AppJob* a = q_.UserTask(xt_, kept, ut, walk_);
  if (!kept) return pyx::Attr(xt_, q_.name());
  if (ut.is_none()) return py::none();
  if (a) return cpp_(*a);
  return pyx::Attr(ut, q_.utName());
}
}  // namespace

namespace {
const Query& UIDQuery() {
  static const Query q("taskUID", "_taskUID");
  return q;
}
const Query& ConfigQuery() {
  static const Query q("taskConfig", "_taskConfig");
  return q;
}
const Query& DetachedQuery() {
  static const Query q("isDetachedFromFW", "_isAttachedToFW");
  return q;
}
const Query& RunningQuery() {
  static const Query q("isRunning", "_isRunning");
  return q;
}
const Query& StoppingQuery() {
  static const Query q("isStopping", "_isStopping");
  return q;
}
const Query& CancelingQuery() {
  static const Query q("isCanceling", "_isCanceling");
  return q;
}

// The classes of a facade, its agent and its user task that keep every query, with their
// version tags (the last four found so; any change of a class or its bases gives it a new
// tag, so a trio found is never kept past a change).
struct Trio {
  PyTypeObject* types[3] = {};
  unsigned int tags[3] = {};
  bool Is(PyTypeObject* const (&t_)[3], const unsigned int (&tags_)[3]) const {
    return types[0] == t_[0] && types[1] == t_[1] && types[2] == t_[2] && tags[0] == tags_[0] &&
           tags[1] == tags_[1] && tags[2] == tags_[2];
  }
};

Trio gTrios[4];  // under the GIL
int gNextTrio = 0;

bool KnownPair(py::handle xt_, py::handle envoy_, Walk& w_) {
  PyTypeObject* f = Py_TYPE(xt_.ptr());
  PyTypeObject* a = Py_TYPE(envoy_.ptr());
  const unsigned int ft = pyx::refdetail::VersionTag(f), at = pyx::refdetail::VersionTag(a);
  if (!ft || !at) return false;
  for (const Trio& k : gTrios) {
    if (k.types[0] != f || k.types[1] != a || k.tags[0] != ft || k.tags[1] != at) continue;
    for (int i = 0; i < 3; ++i) {
      w_.types[i] = k.types[i];
      w_.tags[i] = k.tags[i];
    }
    return true;
  }
  return false;
}

bool KeptByAll(py::handle xt_, Walk& w_) {
  Trio k;
  k.types[0] = Py_TYPE(xt_.ptr());
  k.types[1] = Py_TYPE(w_.envoy.ptr());
  k.types[2] = Py_TYPE(w_.ut.ptr());
  auto tagsNow = [&k] {
    for (int i = 0; i < 3; ++i) k.tags[i] = pyx::refdetail::VersionTag(k.types[i]);
    return k.tags[0] && k.tags[1] && k.tags[2];
  };
  auto into = [&w_, &k] {
    for (int i = 0; i < 3; ++i) {
      w_.types[i] = k.types[i];
      w_.tags[i] = k.tags[i];
    }
    return true;
  };
  if (!tagsNow()) return false;
  for (const Trio& s : gTrios)
    if (s.Is(k.types, k.tags)) return into();
  for (const Query* q : {&UIDQuery(), &ConfigQuery(), &DetachedQuery(), &RunningQuery(), &StoppingQuery(),
                         &CancelingQuery()})
    if (!q->KeptBy(xt_, w_.envoy, w_.ut)) return false;
  if (!tagsNow()) return false;  // read after the look-ups, which give the tags
  gTrios[gNextTrio] = k;
  gNextTrio = (gNextTrio + 1) % 4;
  return into();
}

// The mirror's task id: the runtime's own mirror's field in C++, as its property reads it.
py::object MirrorUID(const py::object& m_) {
  if (const _RUzarMirror* r = pyx::As<_RUzarMirror>(m_, pyx::exactly)) return r->Get(_RUzarMirror::kUid);
  return _AppJob::MirrorValueOf(m_, "mrRUzarUID");
}

py::object UIDOf(py::handle xt_, Walk* w_) {
  // The mirror never changes once the user task is made: the walk's, where it read it.
  return ValueOf(UIDQuery(), xt_, [w_](_AppJob& a_) {
    return w_ && w_->link ? MirrorUID(w_->mirror) : a_.MirrorValue("mrRUzarUID");
  }, w_);
}
py::object ConfigOf(py::handle xt_, Walk* w_) {
  return ValueOf(ConfigQuery(), xt_, [w_](_AppJob& a_) { return a_.TaskConfigVia(LinkOf(a_, w_)); }, w_);
}
bool DetachedOf(py::handle xt_, Walk* w_) {
  const Query& q = DetachedQuery();
  bool kept;
  py::object ut;
  _AppJob* a = q.UserTask(xt_, kept, ut, w_);
  if (!kept) return pyx::Attr(xt_, q.name(), pyx::truth);
  if (ut.is_none()) return true;
  if (a) {
    const _AppJob::Link l = LinkOf(*a, w_, false);
    return l.kept ? l.conn.is_none() : !a->isConnected();
  }
  return !pyx::Attr(ut, q.utName(), pyx::truth);
}
}  // namespace

namespace {
// The connection's queries a kept answer stands for, each its class's C++ member.
bool LinkKeepsAll(py::handle c_) {
  static const pyx::Hop<_AppJobLink> hops[] = {pyx::Hop<_AppJobLink>("_isRunning"), pyx::Hop<_AppJobLink>("_isStopping"),
                                               pyx::Hop<_AppJobLink>("_isCanceling"), pyx::Hop<_AppJobLink>("_taskConfig")};
  for (const pyx::Hop<_AppJobLink>& h : hops)
    if (!h.Native(c_)) return false;
  return true;
}
bool SameTag(PyTypeObject* t_, unsigned int tag_) { return tag_ != 0 && pyx::refdetail::VersionTag(t_) == tag_; }
}  // namespace

bool StillAsKeptOf(py::handle xt_, const Kept& k_);

bool KeepableOf(py::handle xt_, const Walk& w, Kept& k_) {
  if (!w.native || !w.link || !w.envoy || !w.ut || w.conn.is_none()) return false;
  if (!pyx::As<_RUzarMirror>(w.mirror, pyx::exactly) || !pyx::As<_AppJobLink>(w.conn, pyx::exactly) || !LinkKeepsAll(w.conn)) return false;
  for (int i = 0; i < 3; ++i) {
    k_.types[i] = w.types[i];
    k_.tags[i] = w.tags[i];
  }
  k_.types[3] = Py_TYPE(w.conn.ptr());
  k_.tags[3] = pyx::refdetail::VersionTag(k_.types[3]);  // after the look-ups, which give it
  k_.ut = w.ut.ptr();
  // The walk is still what the queries found (an answer through Python may have changed a class).
  return StillAsKeptOf(xt_, k_);
}

bool StillAsKeptOf(py::handle xt_, const Kept& k_) {
  if (Py_TYPE(xt_.ptr()) != k_.types[0] || !SameTag(k_.types[0], k_.tags[0]) || !SameTag(k_.types[3], k_.tags[3]))
    return false;
  py::object envoy = PlainEnvoyOf(xt_);
  if (!envoy || Py_TYPE(envoy.ptr()) != k_.types[1] || !SameTag(k_.types[1], k_.tags[1])) return false;
  py::object ut = appjobenvoy::UserTaskOf(envoy);
  return ut.ptr() == k_.ut && Py_TYPE(ut.ptr()) == k_.types[2] && SameTag(k_.types[2], k_.tags[2]);
}

namespace {
// The messages and the lifecycle ask through the port: filled when the core library loads.
[[maybe_unused]] const bool gViewPortFilled = (Fill({
  &UIDOf, &ConfigOf, &DetachedOf,
  [](py::handle xt_, Walk* w_) { return StateOf(RunningQuery(), xt_, "_isRunning", nullptr, w_); },
  [](py::handle xt_, Walk* w_) { return StateOf(StoppingQuery(), xt_, "_isStopping", "mrIsStopping", w_); },
  [](py::handle xt_, Walk* w_) { return StateOf(CancelingQuery(), xt_, "_isCanceling", "mrIsCanceling", w_); },
  &KeepableOf, &StillAsKeptOf, &typeid(_AppJob), &_AppJob::_SendXMsg,
}), true);

}  // namespace

}  // namespace qyr::appjobview
