#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus_detail.hpp"

namespace qyr {

using namespace sharedkindsplus_detail;

// ---- profile base ------------------------------------------------------------------------

namespace {

// Class name -> handler list, for all profile classes; never released.
py::dict HandlerTable() {
  static PyObject* table = PyDict_New();
  return py::reinterpret_borrow<py::dict>(table);
}

// A handler record's fields: in C++ on the runtime's own record class, by name otherwise.
enum class RecField { kName, kHandler, kOpt };
py::object RecGet(py::handle rec_, RecField f_) {
  using R = _ProfileAttributeHandler;
  static const pyx::Hop<R> hops[] = {pyx::Hop<R>("attrName"), pyx::Hop<R>("handler"), pyx::Hop<R>("optAttrsNames")};
  const pyx::Hop<R>& h = hops[static_cast<int>(f_)];
  if (const R* r = h.Native(rec_)) {
    switch (f_) {
      case RecField::kName: return r->attrName();
      case RecField::kHandler: return r->handler();
      case RecField::kOpt: return r->optAttrsNames();
    }
  }
  return pyx::Attr(rec_, h.name());
}

// `key_ in dict_` and `a_ == b_` as the walk asks them: the host's own operations for a plain
// dictionary and plain strings, the objects' methods otherwise.
bool DictHas(py::handle dict_, py::handle key_) {
  if (PyDict_CheckExact(dict_.ptr())) {
    int r = PyDict_Contains(dict_.ptr(), key_.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
  }
  return pyx::Truth(dict_.attr("__contains__"_n)(key_));
}
bool SameText(py::handle a_, py::handle b_) {
  if (PyUnicode_CheckExact(a_.ptr()) && PyUnicode_CheckExact(b_.ptr())) return PyUnicode_Compare(a_.ptr(), b_.ptr()) == 0;
  return pyx::Truth(a_.attr("__eq__"_n)(b_));
}

// A key of the profile's own: its interned text, so that the dictionary compares it by
// identity. The classes pass their key constants, about a dozen: a short table of their own
// serves them by address (the text checked too), where the shared table of names lost some to
// collisions at every task; any other text by the shared table; made afresh only where the
// interning fails. Under the GIL, as every profile step.
py::object ProfileKey(const char* key_) {
  struct Slot {
    const char* p = nullptr;
    PyObject* s = nullptr;  // kept for the life of the process
  };
  constexpr size_t kSlots = 64;  // open addressing by the text's address
  static Slot slots[kSlots];
  static size_t used = 0;
  size_t i = static_cast<size_t>((reinterpret_cast<std::uintptr_t>(key_) * 0x9E3779B97F4A7C15ull) >> 58);
  for (;; i = (i + 1) % kSlots) {
    const Slot& e = slots[i];
    if (!e.p) break;
    if (e.p == key_ && std::strcmp(static_cast<const char*>(PyUnicode_DATA(e.s)), key_) == 0)
      return py::reinterpret_borrow<py::object>(e.s);
  }
  if (used < kSlots / 2) {
    if (PyObject* n = PyUnicode_InternFromString(key_)) {
      if (PyUnicode_IS_COMPACT_ASCII(n)) {
        slots[i] = Slot{key_, n};
        ++used;
        return py::reinterpret_borrow<py::object>(n);
      }
      Py_DECREF(n);
    }
    PyErr_Clear();
  }
  if (PyObject* n = pyx::refdetail::InternedName(key_)) return py::reinterpret_borrow<py::object>(n);
  PyErr_Clear();
  return py::str(key_);
}

bool IsEmptyOrNone(py::handle o) {
  if (!o || o.is_none()) return true;
  Py_ssize_t n = PyObject_Length(o.ptr());
  if (n < 0) {
    PyErr_Clear();
    return false;
  }
  return n == 0;
}

bool ContainsKey(py::handle container, py::handle key) {
  if (!container || container.is_none()) return false;
  int r = PySequence_Contains(container.ptr(), key.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::string Demangled(const std::type_info& ti) {
  int status = 0;
  char* d = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && d) ? d : ti.name();
  std::free(d);
  size_t lt = name.find('<');
  std::string head = lt == std::string::npos ? name : name.substr(0, lt);
  size_t colon = head.rfind("::");
  return colon == std::string::npos ? head : head.substr(colon + 2);
}

}  // namespace

namespace {
std::optional<_AbsFwProfile::_EProfileType> KindOf(py::handle ptype_) {
  if (!ptype_ || ptype_.is_none()) return std::nullopt;
  py::object cls = pyx::EnumClass<_AbsFwProfile::_EProfileType>();
  int r = PyObject_IsInstance(ptype_.ptr(), cls.ptr());
  if (r < 0) throw py::error_already_set();
  if (r == 0) return std::nullopt;  // a plain integer is no kind
  return static_cast<_AbsFwProfile::_EProfileType>(ptype_.attr("value"_n).cast<int32_t>());
}
}  // namespace

_AbsFwProfile::_AbsFwProfile(py::handle ptype_) : _AbsFwProfile(KindOf(ptype_)) {}

_AbsFwProfile::_AbsFwProfile(std::optional<_EProfileType> ptype_) : ps_(_EValidationStatus::eNone) {
  // Room for a task's attributes from the start (about eight): no table grown on the way.
  PyObject* attrs = _PyDict_NewPresized(8);
  if (!attrs) throw py::error_already_set();
  aa_.exchange(py::reinterpret_steal<py::object>(attrs));
  if (ptype_) {
    pt_ = ptype_;
  } else {
    report::TwinFatal(_EFwErrorCode::FE_00416);
  }
}

bool _AbsFwProfile::isValid() const {
  return ps_ && static_cast<int32_t>(*ps_) >= static_cast<int32_t>(_EValidationStatus::eValid);
}

bool _AbsFwProfile::isFrozen() const { return ps_ == _EValidationStatus::eFrozen; }

bool _AbsFwProfile::Freeze() {
  if (!isValid()) {
    report::TwinFatal(_EFwErrorCode::FE_00417);
    return false;
  }
  if (!isFrozen()) ps_ = _EValidationStatus::eFrozen;
  return true;
}

void _AbsFwProfile::_ValidateNewProfile(py::handle profileAttrs_, py::handle pySelf_) {
  if (!pt_) return;
  PyObject* prev = validatingSelf_;
  validatingSelf_ = pySelf_ ? pySelf_.ptr() : nullptr;
  try {
    _Validate(profileAttrs_);
  } catch (...) {
    validatingSelf_ = prev;
    throw;
  }
  validatingSelf_ = prev;
}

void _AbsFwProfile::_Validate(py::handle dictAttrs_) {
  py::object handlers = _GetProfileHandlersList();
  if (handlers.is_none()) {
    ps_ = _EValidationStatus::eInvalid;
    report::TwinFatal(_EFwErrorCode::FE_00419);
    return;
  }
  if (ps_ != _EValidationStatus::eNone) {
    ps_ = _EValidationStatus::eInvalid;
    report::TwinFatal(_EFwErrorCode::FE_00827);
    return;
  }
  if (IsEmptyOrNone(dictAttrs_)) return;
  py::object self = validatingSelf_ ? py::reinterpret_borrow<py::object>(validatingSelf_) : _PySelf();
  for (auto rec : handlers) {
    py::object name = RecGet(rec, RecField::kName);
    if (!ContainsKey(dictAttrs_, name)) continue;
    py::object value = dictAttrs_[name];
    py::object opt = RecGet(rec, RecField::kOpt);
    py::object handler = RecGet(rec, RecField::kHandler);
    if (IsEmptyOrNone(opt)) {
      handler(self, value);
      continue;
    }
    py::list args;
    args.append(self);
    args.append(value);
    for (auto key : opt) args.append(ContainsKey(dictAttrs_, key) ? py::object(dictAttrs_[key]) : py::none());
    handler(*py::tuple(args));
  }
}

py::object _AbsFwProfile::_GetProfileAttr(py::handle attrName_, bool bIgnoreStatus_) const {
  if (!(isValid() || bIgnoreStatus_)) return py::none();
  py::object attrs = aa_.get();
  if (PyDict_CheckExact(attrs.ptr())) {
    // One look-up where the membership test and the item had two (the same errors pass).
    PyObject* v = PyDict_GetItemWithError(attrs.ptr(), attrName_.ptr());
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  if (!ContainsKey(attrs, attrName_)) return py::none();
  return attrs[attrName_];
}

py::object _AbsFwProfile::_GetProfileAttr(const char* attrName_, bool bIgnoreStatus_) const {
  return _GetProfileAttr(ProfileKey(attrName_), bIgnoreStatus_);
}

namespace {
// What a class answers for `__name__`: a heap type's own name object where its metaclass
// finds the host type's own descriptor for it (what that descriptor answers), by attribute
// otherwise.
py::object ProfileClassNameObj(py::handle cls_) {
  static const pyx::Name kName{"__name__"};
  static PyObject* const typeOwn = _PyType_Lookup(&PyType_Type, kName.get());  // held by the type
  auto* t = reinterpret_cast<PyTypeObject*>(cls_.ptr());
  if (typeOwn && PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE) && _PyType_Lookup(Py_TYPE(t), kName.get()) == typeOwn) {
    if (PyObject* n = reinterpret_cast<PyHeapTypeObject*>(t)->ht_name) return py::reinterpret_borrow<py::object>(n);
  }
  return cls_.attr(kName);
}
}  // namespace

py::object _AbsFwProfile::_GetProfileHandlersList() const {
  // The class's own name object where the profile has its Python object (the text that
  // _ProfileClassName makes of it), without a round trip through a C++ string.
  py::object self = validatingSelf_ ? py::reinterpret_borrow<py::object>(validatingSelf_) : PySelfOf(*this);
  if (!self.is_none()) {
    py::object name = ProfileClassNameObj(py::type::handle_of(self));
    if (PyUnicode_CheckExact(name.ptr())) return GetProfileHandlersListOf(name);
  }
  return GetProfileHandlersListOf(py::str(_ProfileClassName()));
}

py::object _AbsFwProfile::GetProfileHandlersListOf(py::handle className_) {
  py::dict table = HandlerTable();
  PyObject* r = PyDict_GetItemWithError(table.ptr(), className_.ptr());
  if (!r) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(r);
}

bool _AbsFwProfile::_SetProfileHandlersList(py::handle className_, py::handle profileHandlersList_) {
  if (!_GeneralTools::_IsInstance(profileHandlersList_, ListType(), true)) return false;
  py::dict table = HandlerTable();
  int has = PyDict_Contains(table.ptr(), className_.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 1) {
    report::TwinFatal(_EFwErrorCode::FE_00826);
    return false;
  }
  table[className_] = profileHandlersList_;
  return true;
}

bool _AbsFwProfile::_CheckMutuallyExclusiveAttrs(py::handle dictAttrs_, py::handle mutuallyExclusiveAttrs_) {
  if (IsEmptyOrNone(dictAttrs_) || IsEmptyOrNone(mutuallyExclusiveAttrs_)) return true;
  int count = 0;
  for (auto key : mutuallyExclusiveAttrs_) {
    if (ContainsKey(dictAttrs_, key)) ++count;
  }
  if (count < 2) return true;
  report::TwinFatal(_EFwErrorCode::FE_00418);
  return false;
}

void _AbsFwProfile::_CleanUp() {
  if (aa_.empty() || aa_.get().is_none()) return;
  py::object attrs = aa_.get();
  // Holders of the dictionary see it emptied.
  if (PyDict_Check(attrs.ptr())) {
    PyDict_Clear(attrs.ptr());
  } else if (py::hasattr(attrs, "clear"_n)) {
    attrs.attr("clear"_n)();
  }
  aa_.exchange(py::none());
  ps_.reset();
  pt_.reset();
}

// ---- steps the profile classes share ---------------------------------------------------

py::object _AbsFwProfile::_AttrHandlerRecord(py::handle cls_, const char* key_, const char* handler_,
                                             std::initializer_list<const char*> optKeys_) {
  py::object names = py::none();
  if (optKeys_.size() != 0) {
    py::list l;
    for (const char* k : optKeys_) l.append(py::str(k));
    names = l;
  }
  py::object recCls = py::type::of<_AbsFwProfile>().attr("_ProfileAttributeHandler"_n);
  return recCls(py::str(key_), cls_.attr(handler_), names);
}

bool _AbsFwProfile::_EnsureHandlersList(const std::function<py::list()>& build_) const {
  // A class's list, once registered, is never replaced nor released: found, it needs no lock.
  if (!_GetProfileHandlersList().is_none()) return true;
  // The look-up and the registration are one step for every profile class.
  static auto* lock = new _RecursiveLockNoGil();
  std::lock_guard<_RecursiveLockNoGil> g(*lock);
  if (!_GetProfileHandlersList().is_none()) return true;
  return _SetProfileHandlersList(py::str(_ProfileClassName()), build_());
}

bool _AbsFwProfile::_GatherAttrs(py::handle work_, py::handle tpAttrs_, _EFwErrorCode collision_) {
  if (tpAttrs_.is_none()) return true;
  if (!_GeneralTools::_IsInstance(tpAttrs_, reinterpret_cast<PyObject*>(&PyDict_Type), true)) return false;
  for (auto item : py::reinterpret_borrow<py::dict>(tpAttrs_)) {
    if (item.second.is_none()) continue;
    if (ContainsKey(work_, item.first)) {
      report::TwinFatal(collision_);
      return false;
    }
    work_[item.first] = item.second;
  }
  return true;
}

void _AbsFwProfile::_WalkHandlers(py::handle dictAttrs_, _EFwErrorCode noList_, _EFwErrorCode notFresh_,
                                  const char* skipKey_, const char* ifKey_, const std::function<bool()>& precheck_) {
  py::object table = _GetProfileHandlersList();
  if (table.is_none()) {
    report::TwinFatal(noList_);
    return;
  }
  if (ps_ != _EValidationStatus::eNone) {
    report::TwinFatal(notFresh_);
    return;
  }
  if (IsEmptyOrNone(dictAttrs_)) return;
  if (precheck_ && !precheck_()) return;
  py::object self = validatingSelf_ ? py::reinterpret_borrow<py::object>(validatingSelf_) : _PySelf();
  _WalkRecords(self, dictAttrs_, table, skipKey_, ifKey_, 0);
}

void _AbsFwProfile::_WalkRecords(py::handle self, py::handle dictAttrs_, py::handle table, const char* skipKey_,
                                 const char* ifKey_, Py_ssize_t from_) {
  const py::object skipKey = ProfileKey(skipKey_), ifKey = ProfileKey(ifKey_);
  // A plain dictionary answers membership and item in one look-up; anything else is asked
  // `in`, then its item, as before.
  const bool plainAttrs = PyDict_CheckExact(dictAttrs_.ptr());
  auto item = [&](py::handle key) -> py::object {
    if (plainAttrs) {
      PyObject* v = PyDict_GetItemWithError(dictAttrs_.ptr(), key.ptr());
      if (!v && PyErr_Occurred()) throw py::error_already_set();
      return v ? py::reinterpret_borrow<py::object>(v) : py::object();
    }
    return DictHas(dictAttrs_, key) ? py::object(dictAttrs_[key]) : py::object();
  };
  auto has = [&](py::handle key) { return DictHas(dictAttrs_, key); };
  // The handler's positional arguments: the profile, the value, the optional values (a
  // fixed array for the usual few, a vector beyond).
  constexpr size_t kFew = 8;
  py::object few[kFew];
  std::vector<py::object> more;
  PyObject* argvFew[kFew];
  std::vector<PyObject*> argvMore;
  auto walkOne = [&](py::handle rec) {
    py::object name = RecGet(rec, RecField::kName);
    py::object value;
    if (plainAttrs) {
      value = item(name);
      if (!value) return;
    } else if (!has(name)) {
      return;
    }
    if (SameText(name, skipKey) && has(ifKey)) return;
    if (!value) value = dictAttrs_[name];
    size_t n = 0;
    more.clear();
    auto put = [&](py::object v) {
      if (n < kFew)
        few[n] = std::move(v);
      else
        more.push_back(std::move(v));
      ++n;
    };
    put(py::reinterpret_borrow<py::object>(self));
    put(std::move(value));
    py::object opt = RecGet(rec, RecField::kOpt);
    if (!opt.is_none()) {
      if (PyList_CheckExact(opt.ptr())) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(opt.ptr()); ++i) {
          py::object key = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(opt.ptr(), i));
          py::object v = item(key);
          put(v ? std::move(v) : py::object(py::none()));
        }
      } else {
        for (auto key : opt) {
          py::object v = item(key);
          put(v ? std::move(v) : py::object(py::none()));
        }
      }
    }
    PyObject** argv = argvFew;
    if (n > kFew) {
      argvMore.resize(n);
      argv = argvMore.data();
    }
    for (size_t i = 0; i < n; ++i) argv[i] = (i < kFew ? few[i] : more[i - kFew]).ptr();
    py::object handler = RecGet(rec, RecField::kHandler);
    // The class's own member in C++ where the handler is the binding's function of it; any
    // other handler in one vector call (no list, tuple and keyword dictionary made for it).
    if (!_CallOwnHandler(handler, argv, n)) {
      py::object answer = py::reinterpret_steal<py::object>(PyObject_Vectorcall(handler.ptr(), argv, n, nullptr));
      if (!answer) throw py::error_already_set();
    }
    for (size_t i = 0; i < n && i < kFew; ++i) few[i] = py::object();
  };
  // A plain list by index (its length read at each step, as its iterator does).
  if (PyList_CheckExact(table.ptr())) {
    for (Py_ssize_t i = from_; i < PyList_GET_SIZE(table.ptr()); ++i)
      walkOne(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(table.ptr(), i)));
  } else {
    for (auto rec : table) walkOne(rec);
  }
}

namespace {
// What the walk does over one handler list for one set of keys, as found when the list
// was last seen: the list and its records are held, so an identical object is the same
// one, and a list changed in place (or the called record's key list) is planned again.
// Only plain lists of the runtime's own records with plain texts are planned; at most one
// record called.
struct WalkPlan {
  py::object list;
  std::vector<py::object> recs;
  pyx::TagKey<1> recKey;  // the record class's key when planned (its fields its own then)
  const char* const* keys = nullptr;
  size_t n = 0;
  const char* skipKey = nullptr;
  const char* ifKey = nullptr;
  bool plannable = false;
  Py_ssize_t at = -1;              // the record called, -1 for none
  Py_ssize_t nameAt = 0;           // its value among the keys
  py::object handler;              // its handler (a record's fields never change)
  py::object opt, optItems;        // its optional keys (a list) and their items as planned
  std::vector<Py_ssize_t> optAt;   // each one's value among the keys, -1 for none
  // The same decisions over the same objects (verify mode's comparison with a plan made afresh).
  bool operator==(const WalkPlan& o_) const {
    if (plannable != o_.plannable || at != o_.at || nameAt != o_.nameAt || !list.is(o_.list) ||
        !handler.is(o_.handler) || optAt != o_.optAt || recs.size() != o_.recs.size())
      return false;
    for (size_t i = 0; i < recs.size(); ++i)
      if (!recs[i].is(o_.recs[i])) return false;
    return true;
  }
};

Py_ssize_t KeyIndex(py::handle text_, const char* const* keys_, size_t n_) {
  for (size_t i = 0; i < n_; ++i)
    if (PyUnicode_CompareWithASCIIString(text_.ptr(), keys_[i]) == 0) return static_cast<Py_ssize_t>(i);
  return -1;
}

// The list's records and the called record's key list still those planned.
bool Unchanged(const WalkPlan& p_, PyObject* list_) {
  if (list_ != p_.list.ptr() || PyList_GET_SIZE(list_) != static_cast<Py_ssize_t>(p_.recs.size())) return false;
  for (size_t i = 0; i < p_.recs.size(); ++i)
    if (PyList_GET_ITEM(list_, i) != p_.recs[i].ptr()) return false;
  PyTypeObject* recType = pyx::BoundType<_ProfileAttributeHandler>();
  if (!recType || !p_.recKey.usable() || p_.recKey != pyx::ClassTagKey(recType)) return false;
  if (p_.at < 0 || p_.opt.is_none()) return true;
  PyObject* o = p_.opt.ptr();
  const Py_ssize_t k = PyTuple_GET_SIZE(p_.optItems.ptr());
  if (PyList_GET_SIZE(o) != k) return false;
  for (Py_ssize_t i = 0; i < k; ++i)
    if (PyList_GET_ITEM(o, i) != PyTuple_GET_ITEM(p_.optItems.ptr(), i)) return false;
  return true;
}

// The walk's decisions over `list_`, as the walk takes them (a plain text key found by its
// text; the skipped key's record passed while the other key is given).
WalkPlan Plan(py::handle list_, const char* const* keys_, size_t n_, const char* skipKey_, const char* ifKey_) {
  using R = _ProfileAttributeHandler;
  WalkPlan p;
  p.list = py::reinterpret_borrow<py::object>(list_);
  p.keys = keys_, p.n = n_, p.skipKey = skipKey_, p.ifKey = ifKey_;
  PyTypeObject* recType = pyx::BoundType<R>();
  if (!recType) return p;
  static const pyx::Hop<R> hops[] = {pyx::Hop<R>("attrName"), pyx::Hop<R>("handler"), pyx::Hop<R>("optAttrsNames")};
  bool ifGiven = false;
  for (size_t i = 0; i < n_; ++i) ifGiven = ifGiven || std::strcmp(keys_[i], ifKey_) == 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list_.ptr()); ++i) {
    py::handle rec = PyList_GET_ITEM(list_.ptr(), i);
    p.recs.push_back(py::reinterpret_borrow<py::object>(rec));
    if (Py_TYPE(rec.ptr()) != recType) return p;
    const R* r = hops[0].Native(rec);
    if (!r || !hops[1].Native(rec) || !hops[2].Native(rec)) return p;
    py::object name = r->attrName();
    if (!PyUnicode_CheckExact(name.ptr())) return p;
    const Py_ssize_t k = KeyIndex(name, keys_, n_);
    if (k < 0) continue;
    if (ifGiven && PyUnicode_CompareWithASCIIString(name.ptr(), skipKey_) == 0) continue;
    if (p.at >= 0) return p;  // a second call: the walk's own way
    p.at = i, p.nameAt = k;
    p.handler = r->handler();
    p.opt = r->optAttrsNames();
    if (!p.opt.is_none()) {
      if (!PyList_CheckExact(p.opt.ptr())) return p;
      p.optItems = py::reinterpret_steal<py::object>(PyList_AsTuple(p.opt.ptr()));
      if (!p.optItems) throw py::error_already_set();
      for (py::handle key : p.optItems) {
        if (!PyUnicode_CheckExact(key.ptr())) return p;
        p.optAt.push_back(KeyIndex(key, keys_, n_));
      }
    }
  }
  p.recKey = pyx::ClassTagKey(recType);
  p.plannable = p.recKey.usable();
  return p;
}

// The plans kept, a few (one per list and key set in use); under the GIL.
WalkPlan& KeptPlan(py::handle list_, const char* const* keys_, size_t n_, const char* skipKey_, const char* ifKey_) {
  constexpr size_t kPlans = 8;
  static WalkPlan* plans = new WalkPlan[kPlans];  // lives as long as the process
  static size_t next = 0;
  WalkPlan* same = nullptr;
  for (size_t i = 0; i < kPlans; ++i) {
    WalkPlan& p = plans[i];
    if (p.keys == keys_ && p.n == n_ && p.skipKey == skipKey_ && p.ifKey == ifKey_ &&
        p.list.ptr() == list_.ptr()) {
      if (Unchanged(p, list_.ptr())) {
        pyx::memo::Check("a profile's walk over its handler list (WalkPlan)", p,
                         [&] { return Plan(list_, keys_, n_, skipKey_, ifKey_); });
        return p;
      }
      same = &p;
      break;
    }
  }
  WalkPlan fresh = Plan(list_, keys_, n_, skipKey_, ifKey_);
  WalkPlan& slot = same ? *same : plans[next++ % kPlans];
  slot = std::move(fresh);
  return slot;
}
}  // namespace

bool _AbsFwProfile::_WalkKnownKeys(py::handle pySelf_, const char* const* keys_, PyObject* const* values_, size_t n_,
                                   const char* skipKey_, const char* ifKey_) {
  if (!pt_ || ps_ != _EValidationStatus::eNone || n_ == 0 || n_ > 6 || validatingSelf_) return false;
  PyObject* prev = validatingSelf_;
  validatingSelf_ = pySelf_.ptr();
  struct Restore {
    PyObject*& slot;
    PyObject* prev = nullptr;
    ~Restore() { slot = prev; }
  } restore{validatingSelf_, prev};
  py::object table = _GetProfileHandlersList();
  if (!PyList_CheckExact(table.ptr())) return false;
  const WalkPlan& plan = KeptPlan(table, keys_, n_, skipKey_, ifKey_);
  if (!plan.plannable) return false;
  if (plan.at < 0) return true;
  // The call as the walk makes it: the profile, the value, the optional values.
  PyObject* argv[2 + 8];
  const size_t extra = plan.optAt.size();
  if (extra > 8) return false;
  size_t n = 0;
  argv[n++] = pySelf_.ptr();
  argv[n++] = values_[plan.nameAt];
  for (Py_ssize_t k : plan.optAt) argv[n++] = k < 0 ? Py_None : values_[k];
  // Held here: the handler may change the list, or plan another walk in the plan's place.
  const py::object handler = plan.handler;
  const Py_ssize_t at = plan.at;
  if (!_CallOwnHandler(handler, argv, n)) {
    py::object answer = py::reinterpret_steal<py::object>(PyObject_Vectorcall(handler.ptr(), argv, n, nullptr));
    if (!answer) throw py::error_already_set();
  }
  // A handler that changed the list: the walk goes on over the rest of it as it is now.
  const WalkPlan& after = KeptPlan(table, keys_, n_, skipKey_, ifKey_);
  if (after.plannable && after.at <= at) return true;
  py::dict attrs;
  for (size_t i = 0; i < n_; ++i) attrs[ProfileKey(keys_[i])] = py::handle(values_[i]);
  _WalkRecords(pySelf_, attrs, table, skipKey_, ifKey_, at + 1);
  return true;
}

void _AbsFwProfile::_StoreAttr(const char* key_, py::handle value_) {
  py::object attrs = profileAttributes();
  if (attrs.is_none()) return;
  py::object key = ProfileKey(key_);
  if (PyDict_CheckExact(attrs.ptr())) {
    if (PyDict_SetItem(attrs.ptr(), key.ptr(), value_.ptr()) < 0) throw py::error_already_set();
    return;
  }
  attrs[key] = value_;
}

bool _AbsFwProfile::_SetStartArgs(py::handle value_, const char* key_, PyTypeObject* type_, _EFwErrorCode frozen_,
                                  _EFwErrorCode notValid_, _EFwErrorCode alreadySet_) {
  if (!_MayFreeze(frozen_, notValid_)) return false;  // the same tests: frozen, then not valid
  bool ok = _GeneralTools::_IsInstance(value_, reinterpret_cast<PyObject*>(type_), true);
  if (ok && !_GetProfileAttr(key_).is_none()) {
    ok = false;
    report::TwinFatal(alreadySet_);
  }
  if (!ok) {
    ps_ = _EValidationStatus::eInvalid;
    return false;
  }
  // A copy: changes on either side stay there.
  py::object copy = py::reinterpret_steal<py::object>(type_ == &PyList_Type ? PySequence_List(value_.ptr())
                                                                             : PyDict_Copy(value_.ptr()));
  if (!copy) throw py::error_already_set();
  _StoreAttr(key_, copy);
  ps_ = _EValidationStatus::eValid;
  return isValid();
}

bool _AbsFwProfile::_MayFreeze(_EFwErrorCode frozen_, _EFwErrorCode notValid_) {
  if (isFrozen()) {
    report::TwinFatal(frozen_);
    return false;
  }
  if (!isValid()) {
    report::TwinFatal(notValid_);
    return false;
  }
  return true;
}

bool _AbsFwProfile::_CompleteAndFreeze(py::handle taskID_, py::handle taskName_, _EFwErrorCode refused_) {
  py::object attrs = profileAttributes();
  if (PyDict_CheckExact(attrs.ptr())) {
    // A plain dictionary: its four stores and two look-ups on the one object, by the keys
    // kept once (the same operations, in the same order, as the steps below).
    static PyObject* const kId = ProfileKey(_ATTR_KEY_TASK_ID).release().ptr();
    static PyObject* const kName = ProfileKey(_ATTR_KEY_TASK_NAME).release().ptr();
    static PyObject* const kArgs = ProfileKey(_ATTR_KEY_ARGS).release().ptr();
    static PyObject* const kKwargs = ProfileKey(_ATTR_KEY_KWARGS).release().ptr();
    PyObject* d = attrs.ptr();
    auto put = [d](PyObject* key_, PyObject* value_) {
      if (PyDict_SetItem(d, key_, value_) < 0) throw py::error_already_set();
    };
    auto unset = [this, d](PyObject* key_) {
      if (!isValid()) return true;
      PyObject* v = PyDict_GetItemWithError(d, key_);
      if (!v && PyErr_Occurred()) throw py::error_already_set();
      return !v || v == Py_None;
    };
    put(kId, taskID_.ptr());
    if (!taskName_.is_none()) put(kName, taskName_.ptr());
    if (unset(kArgs)) put(kArgs, py::list().ptr());
    if (unset(kKwargs)) put(kKwargs, py::dict().ptr());
    bool frozen = _AbsFwProfile::Freeze();
    if (!frozen) report::TwinFatal(refused_);
    return frozen;
  }
  _StoreAttr(_ATTR_KEY_TASK_ID, taskID_);
  if (!taskName_.is_none()) _StoreAttr(_ATTR_KEY_TASK_NAME, taskName_);
  if (_GetProfileAttr(_ATTR_KEY_ARGS).is_none()) _StoreAttr(_ATTR_KEY_ARGS, py::list());
  if (_GetProfileAttr(_ATTR_KEY_KWARGS).is_none()) _StoreAttr(_ATTR_KEY_KWARGS, py::dict());
  bool frozen = _AbsFwProfile::Freeze();
  if (!frozen) report::TwinFatal(refused_);
  return frozen;
}

void _AbsFwProfile::_DropStartArgs() {
  // The kinds stored at start are emptied in place; anything else by its own `clear`.
  auto empty = [](py::handle v_) {
    if (PyList_CheckExact(v_.ptr())) {
      if (PyList_SetSlice(v_.ptr(), 0, PyList_GET_SIZE(v_.ptr()), nullptr) < 0) throw py::error_already_set();
    } else if (PyDict_CheckExact(v_.ptr())) {
      PyDict_Clear(v_.ptr());
    } else {
      v_.attr("clear"_n)();
    }
  };
  static PyObject* const kArgs = ProfileKey(_ATTR_KEY_ARGS).release().ptr();
  static PyObject* const kKwargs = ProfileKey(_ATTR_KEY_KWARGS).release().ptr();
  for (const auto& [name, key] : {std::pair{_ATTR_KEY_ARGS, kArgs}, std::pair{_ATTR_KEY_KWARGS, kKwargs}}) {
    py::object attrs = aa_.get();
    py::object v;
    if (PyDict_CheckExact(attrs.ptr())) {
      // A plain dictionary: the same look-up and store by the key kept once.
      PyObject* found = PyDict_GetItemWithError(attrs.ptr(), key);
      if (!found && PyErr_Occurred()) throw py::error_already_set();
      if (!found || found == Py_None) continue;
      v = py::reinterpret_borrow<py::object>(found);
      if (PyDict_SetItem(attrs.ptr(), key, Py_None) < 0) throw py::error_already_set();
    } else {
      v = _GetProfileAttr(name, true);
      if (v.is_none()) continue;
      _StoreAttr(name, py::none());
    }
    empty(v);
  }
}

py::object _AbsFwProfile::_KeyObject(const char* key_) { return ProfileKey(key_); }

std::string _AbsFwProfile::_ToString() { return _ProfileClassName(); }

py::object _AbsFwProfile::_PySelf() const { return PySelfOf(*this); }

std::string ClassNameOf(const _AbsSlotsObject& obj_) {
  py::object self = PySelfOf(obj_);
  if (!self.is_none()) return pyx::Str(py::type::handle_of(self).attr("__name__"_n));
  return Demangled(typeid(obj_));
}

std::string _AbsFwProfile::_ProfileClassName() const {
  if (!validatingSelf_) return ClassNameOf(*this);
  return pyx::Str(py::type::handle_of(validatingSelf_).attr("__name__"_n));
}

}  // namespace qyr
