// A task configuration's switches as the application task's checks and the framework
// thread's set-up read them, a dozen per task: the facade answers its record's query of the same name with a leading underscore.
// Read in C++ when the facade's class keeps the facade's own property and the record's
// class keeps the record's own query; through the attributes otherwise (a Python override
// of either, a member replaced on the class or on the instance, a stand-in). Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobsettingscore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobsettingsaddon.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::appjobcfg {

namespace py = pybind11;

enum class Q { kValid, kMainTask, kSyncTask, kRunPhase, kSetupPhase, kTeardownPhase, kIntQueue, kExtQueue, kExtBlocking, kPrivileged };

namespace detail {
// What a switch or setting last learnt of the record's bound class: whether it keeps the
// C++ member, kept under the class's tag.
struct Kept {
  pyx::Memo<bool, pyx::TagKey<1>> keeps{"a record class keeps a switch's C++ member (KeptSwitch)", "kept-switch-member"};
};

struct Switch {
  pyx::Hop<_JobSettingsCore> facade;
  pyx::Hop<_XTaskCfgBase> record;
  bool (_XTaskCfgBase::*query)() const;
  void (_XTaskCfgBase::*set)(py::handle);  // null for a switch the facade only reads
  Kept kept{};
};

// Whether the record's bound class `t_` keeps its C++ member `name_`, decided again only
// when the class changed. Each switch keeps its own answer: one table searched by name was
// most of a read's cost.
inline bool ClassKeeps(PyTypeObject* t_, PyObject* name_, Kept& k_) {
  return k_.keeps.GetOfClass(t_, [&] { return pyx::IsCppMember(_PyType_Lookup(t_, name_)); });
}

// The record behind a facade, to be asked its member `hop_`: its C++ part while the
// record's class keeps the member and the record's Python object (if it has one) holds none
// of its own, else null with `obj_` the Python object to ask by name. A record that has no
// Python object is of the bound class itself; none is made for it while that class keeps
// the member (making and dropping one per read was most of a read's cost).
inline _XTaskCfgBase* KeptRecord(const std::shared_ptr<_XTaskCfgBase>& rec_, const pyx::Hop<_XTaskCfgBase>& hop_,
                                 Kept& kept_, py::object& obj_) {
  // A Python object of the record holds a copy of its holder: a record the facade alone
  // holds has none, and the search of the registered instances is spared.
  static const py::detail::type_info* const info = py::detail::get_type_info(typeid(_XTaskCfgBase));
  obj_ = info && rec_.use_count() != 1
             ? py::reinterpret_steal<py::object>(py::detail::find_registered_python_instance(rec_.get(), info))
             : py::object();
  if (!obj_) {
    if (PyTypeObject* own = pyx::BoundType<_XTaskCfgBase>(); own && ClassKeeps(own, hop_.name().get(), kept_)) return rec_.get();
    obj_ = py::cast(rec_);
  }
  _XTaskCfgBase* c = hop_.Native(obj_);
  return c && !pyx::OnInstance(obj_, hop_.name().get()) ? c : nullptr;
}
inline Switch& Of(Q q_) {
  using C = _XTaskCfgBase;
  static Switch table[] = {
      {pyx::Hop<_JobSettingsCore>("isValid"), pyx::Hop<C>("_isValid"), &C::_isValid, nullptr},
      {pyx::Hop<_JobSettingsCore>("isMainTask"), pyx::Hop<C>("_isMainTask"), &C::_isMainTask, nullptr},
      {pyx::Hop<_JobSettingsCore>("isSyncTask"), pyx::Hop<C>("_isSyncTask"), &C::_isSyncTask, &C::Set_isSyncTask},
      {pyx::Hop<_JobSettingsCore>("isRunPhaseEnabled"), pyx::Hop<C>("_isRunPhaseEnabled"), &C::_isRunPhaseEnabled, nullptr},
      {pyx::Hop<_JobSettingsCore>("isSetupPhaseEnabled"), pyx::Hop<C>("_isSetupPhaseEnabled"),
       &C::_isSetupPhaseEnabled, &C::Set_isSetupPhaseEnabled},
      {pyx::Hop<_JobSettingsCore>("isTeardownPhaseEnabled"), pyx::Hop<C>("_isTeardownPhaseEnabled"),
       &C::_isTeardownPhaseEnabled, &C::Set_isTeardownPhaseEnabled},
      {pyx::Hop<_JobSettingsCore>("isInternalQueueEnabled"), pyx::Hop<C>("_isInternalQueueEnabled"),
       &C::_isInternalQueueEnabled, nullptr},
      {pyx::Hop<_JobSettingsCore>("isExternalQueueEnabled"), pyx::Hop<C>("_isExternalQueueEnabled"),
       &C::_isExternalQueueEnabled, &C::Set_isExternalQueueEnabled},
      {pyx::Hop<_JobSettingsCore>("isExternalQueueBlocking"), pyx::Hop<C>("_isExternalQueueBlocking"),
       &C::_isExternalQueueBlocking, &C::Set_isExternalQueueBlocking},
      {pyx::Hop<_JobSettingsCore>("isPrivilegedTask"), pyx::Hop<C>("_isPrivilegedTask"), &C::_isPrivilegedTask,
       &C::Set_isPrivilegedTask},
  };
  return table[static_cast<int>(q_)];
}
}  // namespace detail

// The truth of the switch `q_` of the configuration `cfg_` (a given object).
inline bool Flag(py::handle cfg_, Q q_) {
  detail::Switch& s = detail::Of(q_);
  if (_JobSettingsCore* j = s.facade.Native(cfg_); j && !pyx::OnInstance(cfg_, s.facade.name().get())) {
    const std::shared_ptr<_XTaskCfgBase>& rec = j->Record();
    if (!rec) return false;  // the facade's answer without a record
    py::object r;
    if (_XTaskCfgBase* c = detail::KeptRecord(rec, s.record, s.kept, r)) return (c->*s.query)();
    return pyx::Attr(r, s.record.name(), pyx::truth);
  }
  return pyx::Attr(cfg_, s.facade.name(), pyx::truth);
}

// The switch as the facade's property answers it (the value, not its truth): false without
// a record, the record's own answer as a bool while both classes keep their members.
inline py::object FlagValue(py::handle cfg_, Q q_) {
  detail::Switch& s = detail::Of(q_);
  if (_JobSettingsCore* j = s.facade.Native(cfg_); j && !pyx::OnInstance(cfg_, s.facade.name().get())) {
    const std::shared_ptr<_XTaskCfgBase>& rec = j->Record();
    if (!rec) return py::bool_(false);
    py::object r;
    if (_XTaskCfgBase* c = detail::KeptRecord(rec, s.record, s.kept, r)) return py::bool_((c->*s.query)());
    return pyx::Attr(r, s.record.name());
  }
  return pyx::Attr(cfg_, s.facade.name());
}

// The same, false for none.
inline bool FlagIfGiven(py::handle cfg_, Q q_) { return !pyx::IsNone(cfg_) && Flag(cfg_, q_); }

// The settings that are values (the alias and the run-phase times), read and written on the
// same terms as the switches: the facade's property and the record's query (a write hands
// the value on unchanged, as the facade's setter does).
enum class V { kAlias, kRunFreqMS, kMaxProcMS };

namespace detail {
struct Setting {
  pyx::Hop<_JobSettingsCore> facade;
  pyx::Hop<_XTaskCfgBase> record;
  py::object (_XTaskCfgBase::*query)() const;
  void (_XTaskCfgBase::*set)(py::handle);
  py::object (*none)() = nullptr;  // the facade's answer without a record
  Kept kept{};
};
inline Setting& Of(V v_) {
  using C = _XTaskCfgBase;
  static Setting table[] = {
      {pyx::Hop<_JobSettingsCore>("aliasName"), pyx::Hop<C>("_aliasName"), &C::_aliasName, &C::Set_aliasName,
       [] { return py::object(py::none()); }},
      {pyx::Hop<_JobSettingsCore>("runPhaseFrequencyMS"), pyx::Hop<C>("_runPhaseFrequencyMS"),
       &C::_runPhaseFrequencyMS, &C::Set_runPhaseFrequencyMS, [] { return py::object(py::int_(0)); }},
      {pyx::Hop<_JobSettingsCore>("runPhaseMaxProcessingTimeMS"), pyx::Hop<C>("_runPhaseMaxProcessingTimeMS"),
       &C::_runPhaseMaxProcessingTimeMS, &C::Set_runPhaseMaxProcessingTimeMS, [] { return py::object(py::int_(0)); }},
  };
  return table[static_cast<int>(v_)];
}
// The facade behind `cfg_` when its class keeps the member of the hop and the instance has
// none of its own, else null.
inline _JobSettingsCore* KeptFacade(py::handle cfg_, const pyx::Hop<_JobSettingsCore>& h_) {
  _JobSettingsCore* j = h_.Native(cfg_);
  return j && !pyx::OnInstance(cfg_, h_.name().get()) ? j : nullptr;
}
inline void SetByName(py::handle obj_, const pyx::Name& name_, py::handle value_) {
  if (PyObject_SetAttr(obj_.ptr(), name_.get(), value_.ptr()) != 0) throw py::error_already_set();
}
}  // namespace detail

// cfg_.<switch> = value_ for a switch the facade writes (its setter hands on the truth value).
inline void SetFlag(py::handle cfg_, Q q_, py::handle value_) {
  detail::Switch& s = detail::Of(q_);
  if (_JobSettingsCore* j = detail::KeptFacade(cfg_, s.facade); j && s.set) {
    const std::shared_ptr<_XTaskCfgBase>& rec = j->Record();
    if (!rec) return;  // the facade drops a write without a record
    py::object v = py::bool_(pyx::Truth(value_));
    py::object r;
    if (_XTaskCfgBase* c = detail::KeptRecord(rec, s.record, s.kept, r)) {
      (c->*s.set)(v);
      return;
    }
    detail::SetByName(r, s.record.name(), v);
    return;
  }
  detail::SetByName(cfg_, s.facade.name(), value_);
}

// cfg_.<setting>.
inline py::object Value(py::handle cfg_, V v_) {
  detail::Setting& s = detail::Of(v_);
  if (_JobSettingsCore* j = detail::KeptFacade(cfg_, s.facade)) {
    const std::shared_ptr<_XTaskCfgBase>& rec = j->Record();
    if (!rec) return s.none();
    py::object r;
    if (_XTaskCfgBase* c = detail::KeptRecord(rec, s.record, s.kept, r)) return (c->*s.query)();
    return pyx::Attr(r, s.record.name());
  }
  return pyx::Attr(cfg_, s.facade.name());
}

// cfg_.<setting> = value_.
inline void SetValue(py::handle cfg_, V v_, py::handle value_) {
  detail::Setting& s = detail::Of(v_);
  if (_JobSettingsCore* j = detail::KeptFacade(cfg_, s.facade)) {
    const std::shared_ptr<_XTaskCfgBase>& rec = j->Record();
    if (!rec) return;  // the facade drops a write without a record
    py::object r;
    if (_XTaskCfgBase* c = detail::KeptRecord(rec, s.record, s.kept, r)) {
      (c->*s.set)(value_);
      return;
    }
    detail::SetByName(r, s.record.name(), value_);
    return;
  }
  detail::SetByName(cfg_, s.facade.name(), value_);
}

// One configuration asked a run of switches and settings (a construction's checks and
// writes): its record reached once, then read and written in C++ on the same terms as
// above. Taken where every switch and setting would reach the record through the facade:
// both classes keep all their members and the facade's object holds no attributes of its
// own (it has no dictionary). Each use first checks that neither class changed since (their
// version tags) and that the record is still the facade's and has no Python object; the
// ordinary way is asked otherwise.
class Direct {
 public:
  explicit Direct(py::handle cfg_) : cfg_(cfg_) { Resolve(); }

  py::handle cfg() const { return cfg_; }

  bool Flag(Q q_) const {
    if (_XTaskCfgBase* c = Now()) return (c->*detail::Of(q_).query)();
    return appjobcfg::Flag(cfg_, q_);
  }
  void SetFlag(Q q_, py::handle value_) const {
    detail::Switch& s = detail::Of(q_);
    if (!s.set) return appjobcfg::SetFlag(cfg_, q_, value_);
    _XTaskCfgBase* now = Now();
    if (!now) return appjobcfg::SetFlag(cfg_, q_, value_);
    // A bool is its own truth value and asking it runs no code: the record found is still the one.
    if (PyBool_Check(value_.ptr())) {
      (now->*s.set)(value_);
      return;
    }
    py::object v = py::bool_(pyx::Truth(value_));
    if (_XTaskCfgBase* c = Now()) {
      (c->*s.set)(v);
      return;
    }
    // A class changed while the value was asked its truth: the record as SetFlag asks it then.
    const std::shared_ptr<_XTaskCfgBase>& rec = j_->Record();
    if (!rec) return;
    py::object r;
    if (_XTaskCfgBase* c = detail::KeptRecord(rec, s.record, s.kept, r)) {
      (c->*s.set)(v);
      return;
    }
    detail::SetByName(r, s.record.name(), v);
  }
  py::object FlagValue(Q q_) const {
    if (_XTaskCfgBase* c = Now()) return py::bool_((c->*detail::Of(q_).query)());
    return appjobcfg::FlagValue(cfg_, q_);
  }
  py::object Value(V v_) const {
    if (_XTaskCfgBase* c = Now()) return (c->*detail::Of(v_).query)();
    return appjobcfg::Value(cfg_, v_);
  }
  void SetValue(V v_, py::handle value_) const {
    if (_XTaskCfgBase* c = Now()) {
      (c->*detail::Of(v_).set)(value_);
      return;
    }
    appjobcfg::SetValue(cfg_, v_, value_);
  }

  // The writes above made only while the configuration is valid. The runtime's record drops
  // a write once invalid without a word (each of its setters asks that first), so a record
  // reached in C++ is written without the validity read; a flag there only for a bool, whose
  // truth the setter would otherwise ask after the record's state.
  void SetFlagIfValid(Q q_, py::handle value_) const {
    if (detail::Switch& s = detail::Of(q_); s.set && PyBool_Check(value_.ptr())) {
      if (_XTaskCfgBase* c = Now()) {
        (c->*s.set)(value_);
        return;
      }
    }
    if (Flag(Q::kValid)) SetFlag(q_, value_);
  }
  void SetValueIfValid(V v_, py::handle value_) const {
    if (_XTaskCfgBase* c = Now()) {
      (c->*detail::Of(v_).set)(value_);
      return;
    }
    if (Flag(Q::kValid)) SetValue(v_, value_);
  }

 private:
  // Whether a facade class and the record's class keep all their members, under their tags.
  static pyx::Memo<bool, pyx::TagKey<2>>& Kept() {
    static pyx::Memo<bool, pyx::TagKey<2>> kept("a facade class and the record's class keep every switch's members (DirectKept)",
                                "kept-direct-classes");
    return kept;
  }
  static pyx::TagKey<2> KeyOf(PyTypeObject* facade_, PyTypeObject* record_) {
    return pyx::TagKey<2>::Now().Type(facade_).Type(record_);
  }

  void Resolve() {
    if (!cfg_ || cfg_.is_none()) return;
    PyTypeObject* t = Py_TYPE(cfg_.ptr());
    PyTypeObject* rt = pyx::BoundType<_XTaskCfgBase>();
    if (!rt || t->tp_dictoffset != 0) return;
    _JobSettingsCore* j = detail::Of(Q::kValid).facade.Native(cfg_);
    if (!j || !j->Record() || j->Record().use_count() != 1) return;
    pyx::TagKey<2> key = KeyOf(t, rt);
    if (const bool* kept = Kept().Find(key, [&] { return AllKept(rt); })) {
      if (!*kept) return;
    } else {
      const bool all = AllKept(rt);
      key = KeyOf(t, rt);  // the checks may have given the classes their tags
      Kept().Keep(key, all);
      if (!all || !key.usable()) return;
    }
    j_ = j;
    rec_ = j->Record().get();
    recType_ = rt;
    key_ = key;
  }

  bool AllKept(PyTypeObject* rt_) const {
    auto kept = [&](const pyx::Hop<_JobSettingsCore>& f_, const pyx::Hop<_XTaskCfgBase>& r_) {
      return detail::KeptFacade(cfg_, f_) && pyx::IsCppMember(_PyType_Lookup(rt_, r_.name().get()));
    };
    for (Q q : {Q::kValid, Q::kMainTask, Q::kSyncTask, Q::kRunPhase, Q::kSetupPhase, Q::kTeardownPhase, Q::kIntQueue,
                Q::kExtQueue, Q::kExtBlocking, Q::kPrivileged})
      if (!kept(detail::Of(q).facade, detail::Of(q).record)) return false;
    for (V v : {V::kAlias, V::kRunFreqMS, V::kMaxProcMS})
      if (!kept(detail::Of(v).facade, detail::Of(v).record)) return false;
    return true;
  }

  _XTaskCfgBase* Now() const {
    if (!rec_ || KeyOf(Py_TYPE(cfg_.ptr()), recType_) != key_) return nullptr;
    const std::shared_ptr<_XTaskCfgBase>& r = j_->Record();
    return r.get() == rec_ && r.use_count() == 1 ? rec_ : nullptr;
  }

  py::handle cfg_;
  _JobSettingsCore* j_ = nullptr;
  _XTaskCfgBase* rec_ = nullptr;
  PyTypeObject* recType_ = nullptr;
  pyx::TagKey<2> key_;  // the classes' key when the record was reached
};

// The extension's booked id and index and its callback-task flag, as its read-only
// properties answer them; by name for another class.
inline py::object Booked(py::handle cfg_, bool index_) {
  static const pyx::Hop<_JobSettingsAddon> tid("_bookedTaskID"), idx("_bookedTaskIndex");
  const pyx::Hop<_JobSettingsAddon>& h = index_ ? idx : tid;
  if (_JobSettingsAddon* a = h.Native(cfg_); a && !pyx::OnInstance(cfg_, h.name().get()))
    return a->Get(index_ ? _JobSettingsAddon::kIdx : _JobSettingsAddon::kTid);
  return pyx::Attr(cfg_, h.name());
}
inline bool IsRcTask(py::handle cfg_) {
  static const pyx::Hop<_JobSettingsAddon> rc("isRcTask");
  if (_JobSettingsAddon* a = rc.Native(cfg_); a && !pyx::OnInstance(cfg_, rc.name().get())) return a->isRcTask();
  return pyx::Attr(cfg_, rc.name(), pyx::truth);
}

}  // namespace qyr::appjobcfg
