#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobenvoy.hpp"

#include <cmath>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/slotplace.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobsettingsaddon.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/linkepoch.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxchain.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr::appjobenvoy {

namespace {

using namespace shortnames;

const pyx::Name kUt{"_AppJobEnvoy__ut"}, kXti{"_AppJobEnvoy__xti"};
constexpr const char* kWeaveFaceModule = "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface";
constexpr const char* kAppjobenvoyModule = "qyrbelrte._qrte._raz.fwssys.fwmt.api.appjobenvoy";
constexpr int64_t kDefaultSleepMS = 20;

// The agent's two slots, read in place while its class keeps their descriptors (learned at
// the class's making); by name otherwise.
SlotPlace gUtSlot, gXtiSlot;

// The user task, none while the agent is invalid.
O Ut(H self_) { return gUtSlot.Get(self_, kUt); }

// A class the module binds (`_AppJob`, `_LetterPostCore`, `_JobKit`), read at each use:
// tests put their own in its place.
// From the plain module's dictionary where it holds the name (what the read answers then).
O EnvoyBound(const pyx::Name& name_) {
  py::handle mod = pyx::Import(kAppjobenvoyModule);
  if (Py_IS_TYPE(mod.ptr(), &PyModule_Type)) {
    if (PyObject* v = PyDict_GetItemWithError(PyModule_GetDict(mod.ptr()), name_.get()))
      return py::reinterpret_borrow<O>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return pyx::Attr(mod, name_);
}

// A member of the user task: in C++ while the task is an `_AppJob` whose class keeps the
// runtime's member, through its Python surface otherwise (a stand-in, an override).
using UtHop = pyx::Hop<_AppJob>;
template <class F, class G>
O OnUt(H ut_, const UtHop& hop_, F&& native_, G&& byName_) {
  if (_AppJob* a = hop_.Native(ut_)) return native_(*a);
  return byName_(pyx::Attr(ut_, hop_.name()));
}

// A state or identity query: the user task's property `utName` (`native` for the runtime's
// own task), `invalid` without one; or, for the two that the agent computes, `own`.
struct EnvoyQuery {
  const char* name = nullptr;
  const char* utName = nullptr;
  O invalid;
  O (*own)(H self) = nullptr;
  O (*native)(const _AppJob&) = nullptr;
};

O Bool(bool b_) { return py::bool_(b_); }

// The connected answers of the runtime's own mirror and connection, read for every message
// a task receives: kept by the mirror as the user task holds it now under the link count
// (each write of the mirror, its connection or the connection's mirror counts); a hit stands
// while the connection kept is still of its class at its version (what its test depends on)
// and, for a connected answer, while its data mutex stays valid (its clean-up may come
// before the count). The last four are kept (tasks answering each other take turns); read
// and written with the GIL held. Borrowed: the mirror holds the connection while the count
// stays.
struct ConnectedSeen {
  PyObject* conn = nullptr;
  const _AppJobLink* link = nullptr;
  PyTypeObject* connType = nullptr;
  unsigned int connTag = 0;
  bool connected = false;
  // The answer alone: the rest tells whether a hit stands.
  bool operator==(const ConnectedSeen& o_) const { return connected == o_.connected; }
};

bool StillValid(const _AppJobLink& l_) {
  const _Mutex* mx = l_.DataMutex().get();
  return mx && mx->_isValid();
}

bool Connected(const _AppJob& a_) {
  static pyx::MemoRing<ConnectedSeen, 4> memo("a task's connected test (appjobenvoy Connected)");
  static const pyx::Hop<_AppJobLink> connected("_isUTConnected");
  py::object m = a_.Get(_AppJob::kUtm);
  if (m.is_none()) return false;
  const _RUzarMirror* r = pyx::As<_RUzarMirror>(m, pyx::exactly);
  if (!r) return a_.isConnected();
  // The count read before the reads it keeps.
  const pyx::MemoKey key = pyx::MemoKey::Now().Of(m.ptr()).Count(linkepoch::Link());
  const auto stands = [](const ConnectedSeen& s_) {
    return s_.connTag != 0 && Py_TYPE(s_.conn) == s_.connType && pyx::memo::TypeTag(s_.connType) == s_.connTag &&
           (!s_.connected || StillValid(*s_.link));
  };
  const auto fresh = [&] {
    ConnectedSeen f;
    py::object c = r->Get(_RUzarMirror::kC);
    if (c.is_none()) return f;
    _AppJobLink* l = connected.Native(c);
    f.connected = l ? l->isUtConnected() : pyx::Attr(c, connected.name(), pyx::truth);
    return f;
  };
  if (const ConnectedSeen* s = memo.Find(key, stands, fresh)) return s->connected;
  py::object c = r->Get(_RUzarMirror::kC);
  if (c.is_none()) return false;
  _AppJobLink* l = connected.Native(c);
  if (!l) return pyx::Attr(c, connected.name(), pyx::truth);
  const bool answer = l->isUtConnected();
  PyTypeObject* t = Py_TYPE(c.ptr());
  memo.Keep(key, ConnectedSeen{c.ptr(), l, t, pyx::memo::TypeTag(t), answer});
  return answer;
}

O IsDetached(H self_) {
  O ut = Ut(self_);
  static const UtHop hop("_isAttachedToFW");
  if (ut.is_none()) return py::bool_(true);
  if (const _AppJob* a = hop.Native(ut)) return py::bool_(!Connected(*a));
  return py::bool_(!pyx::Attr(ut, hop.name(), pyx::truth));
}

// Iteration 0 is the first; none and -1 are none.
O IsFirstIteration(H self_) {
  O no = pyx::Attr(self_, "currentRunPhaseIterationNo"_n);
  return py::bool_(!no.is_none() && pyx::Truth(pyx::CallAttr(no, "__eq__"_n, py::int_(0))));
}

O IsMainTask(H self_) {
  O cfg = pyx::Attr(self_, "taskConfig"_n);
  return cfg.is_none() ? O(py::bool_(false)) : pyx::Attr(cfg, "isMainTask"_n);
}

// Sleep with self check: the time in milliseconds (a float in seconds), checked, between
// two self checks.
O SelfCheckSleep(H self_, O sleepTime_) {
  if (Ut(self_).is_none()) return py::bool_(false);
  O v = sleepTime_.is_none() ? O(py::int_(kDefaultSleepMS)) : sleepTime_;
  if (PyFloat_Check(v.ptr())) {
    // int() of the product: the host's errors for a value that is not finite pass.
    v = py::reinterpret_steal<O>(PyNumber_Long(O(py::float_(v.cast<double>() * 1000.0)).ptr()));
    if (!v) throw py::error_already_set();
  }
  const bool positive = PyLong_Check(v.ptr()) && pyx::Truth(pyx::CallAttr(v, "__gt__"_n, py::int_(0)));
  if (!positive) {
    journalface::_LogErrorEC(_EFwErrorCode::UE_00257,
                             _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_AppJobEnvoy_TID_001,
                                                           {_GeneralTools::_TypeName(v)}));
    return py::bool_(false);
  }
  if (!pyx::Truth(pyx::CallAttr(self_, "SelfCheck"_n))) return py::bool_(false);
  pyx::CallAttr(EnvoyBound("_JobKit"_n), "SleepMS"_n, v);
  return pyx::CallAttr(self_, "SelfCheck"_n);
}

O Start(H self, const py::args& a, const py::kwargs& k) {
  O ut = Ut(self);
  static const UtHop hop("_Start");
  if (ut.is_none()) return py::bool_(false);
  return OnUt(ut, hop, [&](_AppJob& j) { return j._Start(a, k); }, [&](O m) { return O(m(*a, **k)); });
}

O Join(H self, O t) {
  O ut = Ut(self);
  static const UtHop hop("_Join");
  if (ut.is_none()) return py::bool_(false);
  return OnUt(ut, hop, [&](_AppJob& j) { return j._Join(t); }, [&](O m) { return O(m(py::arg("timeout_") = t)); });
}

// The class's own start and join (kept for the process's life), and whether an agent's
// class still resolves the name to them.
PyObject* gOwnStart = nullptr;
PyObject* gOwnJoin = nullptr;
PyObject* gOwnIsDetached = nullptr;
PyObject* gOwnXtInst = nullptr;
// Per name: the class last found resolving it to the own member, by its version tag (a tag
// is never given to another class), so that the class's look-up is made once per version.
// Whether an envoy's class finds the runtime's own member (held), kept under its tag.
struct OwnSeen {
  pyx::Memo<bool, pyx::TagKey<1>> own{"an envoy's class finds a member of the runtime's (KeepsOwn)", "kept-envoy-own"};
};
bool KeepsOwn(H envoy_, const pyx::Name& name_, PyObject* own_, OwnSeen& seen_) {
  if (!own_ || !envoy_) return false;
  PyTypeObject* t = Py_TYPE(envoy_.ptr());
  if (!seen_.own.GetOfClass(t, [&] { return _PyType_Lookup(t, name_.get()) == own_; })) return false;
  return !pyx::OnInstance(envoy_, name_.get());
}
OwnSeen gSeenStart, gSeenJoin, gSeenIsDetached, gSeenXtInst;  // with the GIL held
PyObject* OwnMember(H cls_, const char* name_) {
  PyObject* v = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_dict, name_);
  Py_XINCREF(v);
  return v;
}

// The queries as the class defines them: each with its interned name and its property (kept
// for the process's life, made with the class).
struct QueryRow {
  EnvoyQuery q;
  const UtHop* hop = nullptr;
  PyObject* name = nullptr;
  PyObject* prop = nullptr;
};
std::vector<QueryRow>& QueryRows() {
  static auto* rows = new std::vector<QueryRow>();
  return *rows;
}

O RunQuery(const QueryRow& r_, H self_) {
  if (r_.q.own) return r_.q.own(self_);
  O ut = Ut(self_);
  if (ut.is_none()) return r_.q.invalid;
  if (const _AppJob* a = r_.q.native ? r_.hop->Native(ut) : nullptr) return r_.q.native(*a);
  return pyx::Attr(ut, r_.hop->name());
}

// The class's own constructor and the agent interface (kept for the process's life).
PyObject* gOwnInit = nullptr;
PyObject* gAgentFace = nullptr;

void InitEnvoy(H agentFace_, H self, H xti_, H xtCfg_) {
  gUtSlot.Set(self, kUt, py::none());
  gXtiSlot.Set(self, kXti, xti_);
  pyx::CallInit(agentFace_, self);
  // The runtime's own class built in C++ (a stand-in, a subclass or a replaced
  // constructor is called as before).
  O utCls = EnvoyBound("_AppJob"_n);
  O ut;
  if (pyx::IsOwnClass<_AppJob>(utCls)) {
    auto made = std::make_shared<_AppJob>();
    ut = pyx::CastNew(made);
    made->Construct(ut, self, xtCfg_);
  } else {
    ut = utCls(self, xtCfg_);
  }
  static const UtHop attached("_isAttachedToFW");
  const _AppJob* a = attached.Native(ut);
  if (a ? a->isConnected() : pyx::Attr(ut, attached.name(), pyx::truth)) {
    gUtSlot.Set(self, kUt, ut);
  } else {
    gXtiSlot.Set(self, kXti, py::none());
  }
}

}  // namespace

py::object NewEnvoy(py::handle cls_, py::handle xti_, py::handle xtCfg_) {
  py::object self = pyx::NewForOwnInit(cls_, gOwnInit);
  if (!self) return py::reinterpret_borrow<py::object>(cls_)(xti_, xtCfg_);
  InitEnvoy(gAgentFace, self, xti_, xtCfg_);
  return self;
}

bool OwnQuery(py::handle envoy_, PyObject* name_, py::object& out_) {
  const QueryRow* r = KeptProperty(envoy_, name_, QueryRows());
  if (!r) return false;
  out_ = RunQuery(*r, envoy_);
  return true;
}

bool OwnAttachedConfig(py::handle envoy_, bool& attached_, py::object& cfg_) {
  static const pyx::Name kAttached{"isAttachedToFW"}, kConfig{"taskConfig"};
  const QueryRow* a = KeptProperty(envoy_, kAttached.get(), QueryRows());
  const QueryRow* c = a ? KeptProperty(envoy_, kConfig.get(), QueryRows()) : nullptr;
  if (!c || a->q.own || c->q.own) return false;
  O ut = Ut(envoy_);
  if (ut.is_none()) {
    attached_ = pyx::Truth(a->q.invalid);
    if (attached_) cfg_ = c->q.invalid;
    return true;
  }
  const _AppJob* j = a->hop->Native(ut);
  if (!j || c->hop->Native(ut) != j) return false;
  // One read of the mirror answers both; another mirror class is asked by the queries.
  const _AppJob::Link l = j->LinkNow(false);
  if (!l.kept) return false;
  attached_ = !l.conn.is_none();
  if (attached_) cfg_ = j->TaskConfigVia(l);
  return true;
}

bool OwnStart(py::handle envoy_, const py::args& args_, const py::kwargs& kwargs_, py::object& out_) {
  if (!KeepsOwn(envoy_, "Start"_n, gOwnStart, gSeenStart)) return false;
  out_ = Start(envoy_, args_, kwargs_);
  return true;
}

bool OwnJoin(py::handle envoy_, py::handle timeout_, py::object& out_) {
  if (!KeepsOwn(envoy_, "Join"_n, gOwnJoin, gSeenJoin)) return false;
  out_ = Join(envoy_, py::reinterpret_borrow<O>(timeout_));
  return true;
}

py::object TaskObjectOf(py::handle envoy_) {
  py::object out;
  if (OwnXtInst(envoy_, out)) return out;
  static const pyx::Name kName{"_xtInst"};
  return pyx::Attr(envoy_, kName);
}

bool OwnIsDetached(py::handle envoy_, py::object& out_) {
  if (!KeepsOwn(envoy_, "isDetachedFromFW"_n, gOwnIsDetached, gSeenIsDetached)) return false;
  out_ = IsDetached(envoy_);
  return true;
}

bool OwnXtInst(py::handle envoy_, py::object& out_) {
  if (!KeepsOwn(envoy_, "_xtInst"_n, gOwnXtInst, gSeenXtInst)) return false;
  out_ = backref::Tight(gXtiSlot.Get(envoy_, kXti));
  return true;
}

py::object UserTaskOf(py::handle envoy_) { return Ut(envoy_); }

namespace {
// Held by the `n_` references its caller knows of and nothing else, with no finaliser (one
// could keep it past them, and reads a loosened reference while it runs): it dies when they go.
bool DiesWith(py::handle obj_, Py_ssize_t n_) {
  if (!obj_ || obj_.is_none()) return false;
  PyTypeObject* t = Py_TYPE(obj_.ptr());
  return !t->tp_finalize && !t->tp_del && Py_REFCNT(obj_.ptr()) == n_;
}

// A slot's reference let go (none from here on) where it is `obj_` and `ends_`, else
// loosened; the reference let go is answered.
py::object LetGoSlot(PyObject** at_, py::handle obj_, bool ends_) {
  if (!at_ || !*at_) return py::object();
  py::object v = ends_ && *at_ == obj_.ptr() ? py::none() : backref::Loosen(*at_);
  if (!v || v.ptr() == *at_) return py::object();
  py::object old = py::reinterpret_steal<py::object>(*at_);
  *at_ = v.release().ptr();
  return old;
}
}  // namespace

void TakeRing(py::handle of_, py::handle conn_, envoyport::RingHeld& held_) {
  // Only the slots of a class that keeps the runtime's own `_xtInst`, read in place
  // (nothing asked by name).
  if (!of_ || !KeepsOwn(of_, "_xtInst"_n, gOwnXtInst, gSeenXtInst)) return;
  PyObject** xti = gXtiSlot.At(of_, kXti, true);
  if (!xti || !*xti) return;
  held_.agent = backref::Tight(py::reinterpret_borrow<py::object>(*xti));
  held_.envoy = py::reinterpret_borrow<py::object>(of_);
  if (PyObject** rc = hookjobenvoy::TaskInstancePlace(held_.agent); rc && *rc)
    held_.task = backref::Tight(py::reinterpret_borrow<py::object>(*rc));
  // The configuration's two references, where the connection is the runtime's own (its
  // clean-up leaves them to this one).
  if (const _AppJobLink* link = conn_ ? pyx::As<_AppJobLink>(conn_, pyx::exactly) : nullptr) {
    py::object xp = link->Get(_AppJobLink::kXp);
    if (_JobSettingsAddon* a = pyx::As<_JobSettingsAddon>(xp)) {
      a->SetRingHeld(true);
      held_.jsa = std::move(xp);
    }
  }
}

void SettleRing(envoyport::RingHeld& held_) noexcept {
  py::object task = std::move(held_.task), envoy = std::move(held_.envoy), agent = std::move(held_.agent),
             jsa = std::move(held_.jsa);
  if (!envoy) return;
  _JobSettingsAddon* xp = jsa ? pyx::As<_JobSettingsAddon>(jsa) : nullptr;
  if (xp) xp->SetRingHeld(false);
  try {
    // The task object first: the agent it holds is then held by the ring alone, or kept.
    // Each slot is read again: the clean-up between may have changed it.
    if (task) {
      PyObject** rc = hookjobenvoy::TaskInstancePlace(agent);
      const bool inRc = rc && *rc == task.ptr(), inI = xp && xp->Holds(_JobSettingsAddon::kI, task);
      const bool ends = DiesWith(task, 1 + Py_ssize_t(inRc) + Py_ssize_t(inI));
      py::object fromRc = LetGoSlot(rc, task, ends);
      py::object fromI = xp ? xp->LetGo(_JobSettingsAddon::kI, ends && inI) : py::object();
    } else if (xp) {
      xp->LetGo(_JobSettingsAddon::kI, false);
    }
    task = py::object();
    {
      PyObject** xti = gXtiSlot.At(envoy, kXti, true);
      PyObject** ut = gUtSlot.At(envoy, kUt, false);
      static const UtHop own("_isAttachedToFW");
      py::object utHeld = ut && *ut ? py::reinterpret_borrow<py::object>(*ut) : py::object();
      _AppJob* a = utHeld ? own.Native(utHeld) : nullptr;
      const bool inXti = xti && *xti == agent.ptr(), inUt = a && a->HoldsFacade(agent);
      const bool ends = DiesWith(agent, 1 + Py_ssize_t(inXti) + Py_ssize_t(inUt));
      py::object fromXti = LetGoSlot(xti, agent, ends);
      py::object fromUt = a ? (ends && inUt ? a->TakeFacade() : a->LoosenFacade()) : py::object();
    }
    agent = py::object();
    envoy = py::object();
    // The mirror last: with the runtime task gone, the configuration may be all that holds it.
    if (xp) {
      py::object m = xp->Get(_JobSettingsAddon::kUtm);
      const bool inUtm = xp->Holds(_JobSettingsAddon::kUtm, m);
      py::object fromUtm = xp->LetGo(_JobSettingsAddon::kUtm, inUtm && DiesWith(m, 2));
    }
  } catch (...) {
    PyErr_Clear();  // a reference kept strong is what it was
  }
}

py::object MakeAppJobEnvoyClass(const std::string& module_) {
  O agentFace = pyx::ImportAttr(kWeaveFaceModule, "_IUTAgent");
  O marker = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds", "override");
  O dc = pyx::Attr(pyx::ImportAttr("qyrbelrte.api", "EXmsgPredefinedID"), "DontCare"_n);
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__ut", "__xti");
  O cls = pyx::MakeClass("_AppJobEnvoy", py::make_tuple(agentFace), module_, ns);
  gUtSlot.Learn(cls, kUt.c_str());
  gXtiSlot.LearnTight(cls, kXti.c_str());  // loosened at the task's clean-up

  pyx::DefMethod(
      cls, "__init__", [agentFace](H self, O xti_, O xtCfg_) { InitEnvoy(agentFace, self, xti_, xtCfg_); },
      py::arg("xti_"), py::arg("xtCfg_"));
  if (!gOwnInit) {
    gOwnInit = OwnMember(cls, "__init__");
    gAgentFace = O(agentFace).release().ptr();
  }
  pyx::DefMethod(cls, "__str__", [](H self) { return pyx::CallAttr(self, "ToString"_n); });
  pyx::DefFaceGetter(cls, agentFace, "_xUnit", [](H self) { return Ut(self); });
  pyx::DefFaceGetter(cls, agentFace, "_xtInst", [](H self) { return backref::Tight(gXtiSlot.Get(self, kXti)); });
  if (!gOwnXtInst) gOwnXtInst = OwnMember(cls, "_xtInst");
  pyx::DefProperty(cls, "_rUzar", [](H self) { return Ut(self); });

  // Task control.
  auto def = [&](const char* name, auto&& f, auto... args) {
    pyx::DefMarkedMethod(cls, marker, name, std::forward<decltype(f)>(f), args...);
  };
  def("Start", [](H self, py::args a, py::kwargs k) -> O { return Start(self, a, k); });
  if (!gOwnStart) gOwnStart = OwnMember(cls, "Start");
  def("Stop", [](H self) -> O {
    O ut = Ut(self);
    static const UtHop hop("_Stop");
    if (ut.is_none()) return py::bool_(false);
    return OnUt(ut, hop, [](_AppJob& j) { return j._Stop(py::bool_(false), py::bool_(true)); }, [](O m) { return O(m()); });
  });
  def("Cancel", [](H self) -> O {
    O ut = Ut(self);
    static const UtHop hop("_Stop");
    if (ut.is_none()) return py::bool_(false);
    return OnUt(ut, hop, [](_AppJob& j) { return j._Stop(py::bool_(true), py::bool_(true)); },
                [](O m) { return O(m(py::arg("bCancel_") = true)); });
  });
  def("Join", [](H self, O t) -> O { return Join(self, t); }, py::arg("maxWaitTime_") = py::none());
  if (!gOwnJoin) gOwnJoin = OwnMember(cls, "Join");
  def("DetachFromFW", [](H self) {
    O ut = Ut(self);
    static const UtHop hop("_DetachFromFW");
    if (!ut.is_none()) OnUt(ut, hop, [](_AppJob& j) { j._DetachFromFW(); return O(py::none()); }, [](O m) { return O(m()); });
  });

  // Queries: the user task's answer, or the fixed one of an invalid agent.
  const O f = py::bool_(false), n = py::none();
  // The runtime's own task answers in C++ what its bound properties answer.
#define QYR_UT_STATE(conn, mirror) [](const _AppJob& a) { return Bool(a.State(conn, mirror)); }
#define QYR_UT_MIRROR(name) [](const _AppJob& a) { return a.MirrorValue(name); }
  const EnvoyQuery queries[] = {
      {"isAttachedToFW", "_isAttachedToFW", f, nullptr, [](const _AppJob& a) { return Bool(a.isConnected()); }},
      {"isDetachedFromFW", nullptr, n, &IsDetached},
      {"isStarted", "_isStarted", f, nullptr, QYR_UT_STATE("_isStarted", "mrIsStarted")},
      {"isPendingRun", "_isPendingRun", f, nullptr, QYR_UT_STATE("_isPendingRun", nullptr)},
      {"isRunning", "_isRunning", f, nullptr, QYR_UT_STATE("_isRunning", nullptr)},
      {"isDone", "_isDone", f, nullptr, QYR_UT_STATE("_isDone", "mrIsDone")},
      {"isCanceled", "_isCanceled", f, nullptr, QYR_UT_STATE("_isCanceled", "mrIsCanceled")},
      {"isFailed", "_isFailed", f, nullptr, QYR_UT_STATE("_isFailed", "mrIsFailed")},
      {"isTerminated", "_isTerminated", f, nullptr, [](const _AppJob& a) { return Bool(a._isTerminated()); }},
      {"isTerminating", "_isTerminating", f, nullptr, [](const _AppJob& a) { return Bool(a._isTerminating()); }},
      {"isStopping", "_isStopping", f, nullptr, QYR_UT_STATE("_isStopping", "mrIsStopping")},
      {"isCanceling", "_isCanceling", f, nullptr, QYR_UT_STATE("_isCanceling", "mrIsCanceling")},
      {"isAborting", "_isAborting", f, nullptr, QYR_UT_STATE("_isAborting", "mrIsAborting")},
      {"isSyncTask", "_isSyncTask", f, nullptr, [](const _AppJob& a) { return Bool(a._isSyncTask()); }},
      {"isFirstRunPhaseIteration", nullptr, n, &IsFirstIteration},
      {"taskUID", "_taskUID", n, nullptr, QYR_UT_MIRROR("mrRUzarUID")},
      {"taskName", "_taskName", n, nullptr, QYR_UT_MIRROR("mrRUzarName")},
      {"aliasName", "_taskAliasName", n, nullptr, QYR_UT_MIRROR("mrAliasName")},
      {"taskCompoundUID", "_taskCompUID", n, nullptr, QYR_UT_MIRROR("_mrTaskCompUID")},
      {"currentRunPhaseIterationNo", "_curRunPhaseIterationNo", py::int_(-1), nullptr,
       [](const _AppJob& a) -> O { return py::int_(a._curRunPhaseIterationNo()); }},
  };
#undef QYR_UT_STATE
#undef QYR_UT_MIRROR
  // Made once per query, kept for the life of the class (the first class made keeps the rows
  // that the C++ readers compare with).
  const bool keep = QueryRows().empty();
  auto defQuery = [&](const EnvoyQuery& q) {
    const UtHop* hop = q.own ? nullptr : new UtHop(q.utName);
    if (q.own) {
      pyx::DefFaceGetter(cls, agentFace, q.name, q.own);
    } else {
      const QueryRow* row = new QueryRow{q, hop};
      pyx::DefFaceGetter(cls, agentFace, q.name, [row](H self) -> O { return RunQuery(*row, self); });
    }
    if (!keep) return;
    PyObject* name = PyUnicode_InternFromString(q.name);
    if (!name) throw py::error_already_set();
    QueryRows().push_back(QueryRow{q, hop, name, OwnMember(cls, q.name)});
  };
  for (const EnvoyQuery& q : queries) defQuery(q);
  if (!gOwnIsDetached) gOwnIsDetached = OwnMember(cls, "isDetachedFromFW");

  // Task-owned data and messages.
  def("GetTaskOwnedData", [](H self, O d) -> O {
    O ut = Ut(self);
    static const UtHop hop("_GetTaskOwnedData");
    if (ut.is_none()) return py::none();
    return OnUt(ut, hop, [&](_AppJob& j) { return j._GetTaskOwnedData(d); },
                [&](O m) { return O(m(py::arg("bDeser_") = d)); });
  }, py::arg("bDeserialize_") = true);
  def("SetTaskOwnedData", [](H self, O data, O s) {
    O ut = Ut(self);
    static const UtHop hop("_SetTaskOwnedData");
    if (!ut.is_none())
      OnUt(ut, hop, [&](_AppJob& j) { j._SetTaskOwnedData(data, s); return O(py::none()); },
           [&](O m) { return O(m(data, py::arg("bSer_") = s)); });
  }, py::arg("taskOwnedData_"), py::arg("bSerialize_") = false);
  def("SendMessage", [](H self, O rx, O lbl, O clr, O payload) -> O {
    if (Ut(self).is_none()) return py::int_(0);
    return pyx::Attr(EnvoyBound("_LetterPostCore"_n), "_SendXMsg"_n)(rx, py::arg("lblID_") = lbl, py::arg("clrID_") = clr,
                                                                     py::arg("payload_") = payload);
  }, py::arg("rxTask_"), py::arg("msgLabelID_") = dc, py::arg("msgClusterID_") = dc,
      py::arg("msgPayload_") = py::none());
  def("BroadcastMessage", [](H self, O lbl, O clr, O payload) -> O {
    if (Ut(self).is_none()) return py::int_(0);
    return pyx::Attr(EnvoyBound("_LetterPostCore"_n), "_BroadcastXMsg"_n)(lbl, py::arg("clrID_") = clr,
                                                                          py::arg("payload_") = payload);
  }, py::arg("msgLabelID_"), py::arg("msgClusterID_") = dc, py::arg("msgPayload_") = py::none());
  def("TriggerExternalQueueProcessing", [](H self) -> O {
    O ut = Ut(self);
    static const UtHop hop("_TriggerQueueProcessing");
    if (ut.is_none()) return py::int_(-1);
    return OnUt(ut, hop, [](_AppJob& j) { return j._TriggerQueueProcessing(py::bool_(true)); },
                [](O m) { return O(m(true)); });
  });

  // Errors.
  for (const EnvoyQuery& q :
       {EnvoyQuery{"isErrorFree", "_isErrorFree", f, nullptr, [](const _AppJob& a) { return Bool(a._isErrorFree()); }},
        EnvoyQuery{"isFatalErrorFree", "_isFatalErrorFree", f, nullptr,
                   [](const _AppJob& a) { return Bool(a._isFatalErrorFree()); }},
        EnvoyQuery{"currentError", "_currentError", n, nullptr, [](const _AppJob& a) { return a._currentError(); }}})
    defQuery(q);
  def("ClearCurrentError", [](H self) -> O {
    O ut = Ut(self);
    static const UtHop hop("_ClearCurrentError");
    if (ut.is_none()) return py::bool_(false);
    return OnUt(ut, hop, [](_AppJob& j) { return j._ClearCurrentError(); }, [](O m) { return O(m()); });
  });
  struct Setter {
    const char* name = nullptr;
    bool fatal = false;
    bool withCode = false;
  };
  for (const Setter& s : {Setter{"SetError", false, false}, Setter{"SetErrorEC", false, true},
                          Setter{"SetFatalError", true, false}, Setter{"SetFatalErrorEC", true, true}}) {
    auto set = [fatal = s.fatal](H self, O msg, O code) {
      O ut = Ut(self);
      static const UtHop hop("_SetTaskError");
      if (!ut.is_none())
        OnUt(ut, hop, [&](_AppJob& j) { j._SetTaskError(py::bool_(fatal), msg, code); return O(py::none()); },
             [&](O m) { return O(m(py::bool_(fatal), msg, code)); });
    };
    if (s.withCode) {
      def(s.name, set, py::arg("errorMsg_"), py::arg("errorCode_"));
    } else {
      def(s.name, [set](H self, O msg) { set(self, msg, py::none()); }, py::arg("errorMsg_"));
    }
  }

  // Configuration, self checks and the text form.
  defQuery({"isMainTask", nullptr, n, &IsMainTask});
  defQuery({"taskConfig", "_taskConfig", n, nullptr, [](const _AppJob& a) { return a._taskConfig(); }});
  def("SelfCheck", [](H self) -> O {
    O ut = Ut(self);
    static const UtHop hop("_SelfCheck");
    if (ut.is_none()) return py::bool_(false);
    return OnUt(ut, hop, [](_AppJob& j) { return Bool(j._SelfCheck()); }, [](O m) { return O(m()); });
  });
  def("SelfCheckSleep", &SelfCheckSleep, py::arg("sleepTime_") = py::none());
  def("ToString", [](H self) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::str(_CommonDefines::_STR_EMPTY)) : pyx::CallAttr(ut, "_ToString"_n);
  });
  pyx::DefProperty(cls, "_AppJobEnvoy__isInvalid", [](H self) { return Ut(self).is_none(); });
  return cls;
}

namespace {
// The tasks reach the agent through the interfaces' port: filled when the core library loads.
[[maybe_unused]] const bool gEnvoyPortFilled =
    (envoyport::Fill({&OwnQuery, &OwnAttachedConfig, &OwnXtInst, &hookjobenvoy::BindMarked, &TakeRing, &SettleRing,
                      &hookjobenvoy::CallOwnPhase}),
     true);
}  // namespace

}  // namespace qyr::appjobenvoy
