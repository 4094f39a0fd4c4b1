// Typed references between runtime objects on hot paths.
//
//  * Name: an attribute name made once as an interned string. The host's type attribute
//    cache matches names by identity, so a name made afresh per call (what `obj.attr("x")`
//    does) misses it and walks the class hierarchy every time.
//  * Hop<T>: one member of the runtime class T reached from C++. `Native(obj)` answers the
//    C++ object behind `obj` when it is a T (its own class or a Python subclass) whose class
//    resolves the member to what T's bound class does, and null otherwise (any other
//    object, a test double, a Python override of the member, a Python definition put on
//    T's bound class itself, an object whose C++ part was never built); the caller then goes through the Python surface, so overrides and
//    stand-ins are still called. Decided once per Python class and kept until the class
//    changes (the host renews a class's version tag on every change of it or of a base).
//    A hop made `kVirtual` is for a member whose bindings call a C++ virtual function: any
//    bound class may define it (the C++ call reaches that class's own), only a definition
//    in Python makes the class foreign.
//  * As<T>(obj [, variant]): pybind11's cast to T without its look-ups by type after the
//    first object of a class; with `exactly`, the C++ object of an instance of exactly T's
//    bound class (records, entries, headers that no one subclasses on a hot path); with
//    `exactlyOf(cls)`, the cast of an instance of exactly `cls`.
//  * KeepsCpp<N>: whether a class keeps a set of members as made in C++ (for members any
//    bound class may define, or with an owner class the members of that one class, as
//    its Hops test them), decided once per class like a Hop; Overrides: whether a
//    class redefines one member of a bound base.
//  * By name (Attr(obj, name [, variant])): the look-ups where a name is what the caller
//    means; the variant (orNone, noneIfMissing, orValue(d), truth, truthIfGiven,
//    truthIfAny) a tag chosen by overload.
//
// Everything here needs the GIL (the caches are only touched under it).
#pragma once

#include <pybind11/cast.h>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxgil.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qyr::pyx {

namespace py = pybind11;

// An interned attribute name for the life of the process. Static storage only.
class Name {
 public:
  explicit constexpr Name(const char* s_) : s_(s_) {}
  PyObject* get() const {
    if (PyObject* p = p_.load(std::memory_order_acquire)) return p;
    PyObject* made = PyUnicode_InternFromString(s_);
    if (!made) throw py::error_already_set();
    PyObject* expected = nullptr;
    if (p_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    Py_DECREF(made);
    return expected;
  }
  const char* c_str() const { return s_; }
  // As a key of pybind11's `attr`, `getattr`, `hasattr`, `setattr`.
  operator py::handle() const { return get(); }

 private:
  const char* s_ = nullptr;
  mutable std::atomic<PyObject*> p_{nullptr};
};

namespace refdetail {
// A C++20 string literal as a template argument (for `_n` below).
template <std::size_t N>
struct Lit {
  char s[N]{};
  constexpr Lit(const char (&a_)[N]) {
    for (std::size_t i = 0; i < N; ++i) s[i] = a_[i];
  }
};

// The interned string of a C string (borrowed; kept by the table or the caller's cache),
// null with the error set. A small table keyed by the pointer and checked against the text
// (a pointer may be a passing buffer's), so that a look-up by a plain name also hits the
// host's type attribute cache, which matches names by identity. Under the GIL.
inline PyObject* InternedName(const char* s_) {
  PYX_ASSERT_GIL();
  struct Slot {
    const char* p = nullptr;
    PyObject* s = nullptr;
  };
  static Slot table[1024];
  const std::size_t i = (reinterpret_cast<std::uintptr_t>(s_) * 0x9E3779B97F4A7C15ull) >> 54;
  Slot& e = table[i];
  if (e.p == s_ && e.s && std::strcmp(static_cast<const char*>(PyUnicode_DATA(e.s)), s_) == 0) return e.s;
  PyObject* made = PyUnicode_InternFromString(s_);
  if (!made) return nullptr;
  if (!PyUnicode_IS_COMPACT_ASCII(made)) {
    // Not kept (the check above reads the ASCII form): the caller looks it up by text.
    Py_DECREF(made);
    return nullptr;
  }
  // The name a slot held is kept (not released): callers hold these names borrowed, for
  // the life of the process; the names are the program's own, so the set stays small. The
  // list keeps a replaced one in sight of a leak check.
  if (e.s) {
    static auto* replaced = new std::vector<PyObject*>();
    replaced->push_back(e.s);
  }
  e.p = s_;
  e.s = made;
  return made;
}
}  // namespace refdetail

// `"name"_n`: the interned name of a literal, made once per literal (for `obj.attr("x"_n)`,
// `py::getattr(obj, "x"_n, ...)`: the host's type attribute cache then matches it).
template <refdetail::Lit L>
const Name& operator""_n() {
  static const Name n(L.s);
  return n;
}

// Null or None: an object that is not there.
inline bool IsNone(py::handle h_) { return !h_ || h_.is_none(); }

// A new reference to `h_`, None for null.
inline py::object BorrowOrNone(py::handle h_) {
  return py::reinterpret_borrow<py::object>(h_ ? h_ : py::handle(Py_None));
}

// The name of a look-up by name: a plain text (interned through the table above, so the
// host's type attribute cache matches it), a made name (`"x"_n`) or a name object.
class NameArg {
 public:
  NameArg(const char* text_) : text_(text_) {}
  NameArg(const Name& name_) : made_(&name_) {}
  NameArg(py::handle obj_) : obj_(obj_.ptr()) {}
  NameArg(PyObject* obj_) : obj_(obj_) {}

  // o.<name>: a new reference, or null with the error set.
  PyObject* From(PyObject* o_) const {
    if (made_) return PyObject_GetAttr(o_, made_->get());
    if (obj_) return PyObject_GetAttr(o_, obj_);
    PyObject* n = refdetail::InternedName(text_);
    return n ? PyObject_GetAttr(o_, n) : (PyErr_Clear(), PyObject_GetAttrString(o_, text_));
  }

 private:
  const char* text_ = nullptr;
  const Name* made_ = nullptr;
  PyObject* obj_ = nullptr;
};

// The variants of a look-up by name (the third argument of Attr). Every variant asks a null
// object as None.
namespace attrkind {
struct OrNone {};
struct NoneIfMissing {};
struct OrValue {
  py::handle value;
};
struct Truth {};
struct TruthIfGiven {};
struct TruthIfAny {};
}  // namespace attrkind
// None where the object is null or None (nothing to ask); any other failure passes.
inline constexpr attrkind::OrNone orNone{};
// None where the object has no such attribute (AttributeError); any other failure passes.
inline constexpr attrkind::NoneIfMissing noneIfMissing{};
// `value_` where the look-up fails (its error dropped, as getattr with a default does).
inline attrkind::OrValue orValue(py::handle value_) { return attrkind::OrValue{value_}; }
// The truth of the attribute: what the look-up or a __bool__ raises passes.
inline constexpr attrkind::Truth truth{};
// The same, false where the object is null or None.
inline constexpr attrkind::TruthIfGiven truthIfGiven{};
// The same, false also where the look-up fails (its error dropped); a raising __bool__
// still passes.
inline constexpr attrkind::TruthIfAny truthIfAny{};

namespace refdetail {
inline PyObject* OrNoneObj(py::handle obj_) { return obj_ ? obj_.ptr() : Py_None; }
inline bool TruthOf(PyObject* v_) {
  const int r = PyObject_IsTrue(v_);
  Py_DECREF(v_);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}
}  // namespace refdetail

// Look-ups by name, where the name is what the caller means: an application's object, a
// stand-in, a member that a Python class may replace. One set for the whole runtime (a
// file-local copy would clash with its neighbours in a batched build).

// obj.<name> (raises as the host does).
inline py::object Attr(py::handle obj_, NameArg name_) {
  PyObject* r = name_.From(refdetail::OrNoneObj(obj_));
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
inline py::object Attr(py::handle obj_, NameArg name_, attrkind::OrNone) {
  return IsNone(obj_) ? py::object(py::none()) : Attr(obj_, name_);
}
inline py::object Attr(py::handle obj_, NameArg name_, attrkind::NoneIfMissing) {
  PyObject* r = name_.From(refdetail::OrNoneObj(obj_));
  if (r) return py::reinterpret_steal<py::object>(r);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::none();
}
inline py::object Attr(py::handle obj_, NameArg name_, attrkind::OrValue or_) {
  PyObject* r = name_.From(refdetail::OrNoneObj(obj_));
  if (!r) {
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(or_.value);
  }
  return py::reinterpret_steal<py::object>(r);
}
inline bool Attr(py::handle obj_, NameArg name_, attrkind::Truth) {
  PyObject* v = name_.From(refdetail::OrNoneObj(obj_));
  if (!v) throw py::error_already_set();
  return refdetail::TruthOf(v);
}
inline bool Attr(py::handle obj_, NameArg name_, attrkind::TruthIfGiven) {
  return !IsNone(obj_) && Attr(obj_, name_, truth);
}
inline bool Attr(py::handle obj_, NameArg name_, attrkind::TruthIfAny) {
  if (IsNone(obj_)) return false;
  PyObject* v = name_.From(obj_.ptr());
  if (!v) {
    PyErr_Clear();
    return false;
  }
  return refdetail::TruthOf(v);
}

// obj.<name>(args...) with positional arguments.
template <class... A>
py::object CallAttr(py::handle obj_, const Name& name_, A&&... args_) {
  return Attr(obj_, name_)(std::forward<A>(args_)...);
}

// obj.<name> = value, by the interned name.
inline void SetAttr(py::handle obj_, const char* name_, py::handle value_) {
  PyObject* n = refdetail::InternedName(name_);
  const int r = n ? PyObject_SetAttr(obj_.ptr(), n, value_.ptr())
                  : (PyErr_Clear(), PyObject_SetAttrString(obj_.ptr(), name_, value_.ptr()));
  if (r != 0) throw py::error_already_set();
}
namespace refdetail {

// The value pointer of a pybind11 instance of simple layout whose holder is built, else null.
inline void* SimpleValue(PyObject* self_) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self_);
  if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return inst->simple_value_holder[0];
}

// The version tag of a class, null while it has none valid (a changed class gets a new one
// at its next look-up; tags are never given twice, so a tag names one state of one class).
inline unsigned int VersionTag(PyTypeObject* t_) { return memo::TypeTag(t_); }

// The C++ object of class T behind `obj_` by pybind11's caster, or null (no error left).
template <class T>
T* Cast(py::handle obj_) {
  py::detail::make_caster<T> c;
  try {
    if (!c.load(obj_, false)) return nullptr;
  } catch (py::error_already_set&) {
    return nullptr;
  } catch (py::builtin_exception&) {  // a half-made object: its own surface says so
    return nullptr;
  }
  return static_cast<T*>(static_cast<void*>(c.value));
}

constexpr std::ptrdiff_t kNotT = PTRDIFF_MIN;      // the class is no T
constexpr std::ptrdiff_t kNoOffset = PTRDIFF_MIN + 1;  // a T, but not of simple layout

// What one class is for T: where T lies in its instances, and whether it keeps the member.
struct ClassFacts {
  PyTypeObject* type = nullptr;
  unsigned int tag = 0;
  std::ptrdiff_t offset = kNotT;
  bool native = false;
  // The member is a method the instances' own dictionaries may hold in its place (a
  // property, a data descriptor, wins over them).
  bool byInstance = false;
};

template <int N>
struct FactsCache {
  ClassFacts e[N];
  int next = 0;
  const ClassFacts* Find(PyTypeObject* t_) const {
    PYX_ASSERT_GIL();
    const unsigned int tag = VersionTag(t_);
    if (tag == 0) return nullptr;
    for (const ClassFacts& f : e)
      if (f.type == t_ && f.tag == tag) return &f;
    return nullptr;
  }
  void Keep(const ClassFacts& f_) {
    PYX_ASSERT_GIL();
    if (f_.tag == 0) return;
    e[next] = f_;
    next = (next + 1) % N;
  }
};

}  // namespace refdetail

namespace refdetail {
template <class T>
std::atomic<PyTypeObject*> gBound{nullptr};
// The binding's look-up, until the class is bound: out of the callers' line.
template <class T>
[[gnu::noinline, gnu::cold]] PyTypeObject* FindBound() {
  PyTypeObject* t = nullptr;
  const py::detail::type_info* ti = py::detail::get_type_info(typeid(T));
  if (ti) gBound<T>.store(t = ti->type, std::memory_order_release);
  return t;
}
}  // namespace refdetail

// The bound class of T (borrowed; null before its module is loaded).
template <class T>
PyTypeObject* BoundType() {
  PyTypeObject* t = refdetail::gBound<T>.load(std::memory_order_acquire);
  return t ? t : refdetail::FindBound<T>();
}

enum class HopKind { kExact, kVirtual };


// Whether `attr_` (what the class's attribute look-up finds) is a member made in C++: a
// bound function or method, a C method or slot descriptor, or a property whose getter is
// such. A Python function, a lambda or a plain value put in its place is not.
inline bool IsCppMember(PyObject* attr_) {
  if (!attr_) return false;
  if (PyInstanceMethod_Check(attr_)) attr_ = PyInstanceMethod_GET_FUNCTION(attr_);
  if (PyCFunction_Check(attr_)) return true;
  if (Py_IS_TYPE(attr_, &PyStaticMethod_Type) || Py_IS_TYPE(attr_, &PyClassMethod_Type)) {
    PyObject* fn = PyObject_GetAttrString(attr_, "__func__");
    if (!fn) {
      PyErr_Clear();
      return false;
    }
    const bool cpp = PyCFunction_Check(fn);
    Py_DECREF(fn);
    return cpp;
  }
  PyTypeObject* t = Py_TYPE(attr_);
  if (t == &PyMethodDescr_Type || t == &PyWrapperDescr_Type || t == &PyGetSetDescr_Type ||
      t == &PyMemberDescr_Type || t == &PyClassMethodDescr_Type)
    return true;
  if (PyObject_TypeCheck(attr_, &PyProperty_Type)) {
    PyObject* fget = PyObject_GetAttrString(attr_, "fget");
    if (!fget) {
      PyErr_Clear();
      return false;
    }
    const bool cpp = fget == Py_None || IsCppMember(fget);
    Py_DECREF(fget);
    return cpp;
  }
  return false;
}


// The dictionary of `obj_` itself where it has one with anything in it, else null (most
// classes the runtime asks about, its bound ones, give their instances none).
inline PyObject* OwnDict(py::handle obj_) {
  const PyTypeObject* t = Py_TYPE(obj_.ptr());
  if (t->tp_dictoffset == 0 && !(t->tp_flags & Py_TPFLAGS_MANAGED_DICT)) return nullptr;
  PyObject** dp = _PyObject_GetDictPtr(obj_.ptr());
  return dp && *dp && PyDict_GET_SIZE(*dp) != 0 ? *dp : nullptr;
}

// Whether `obj_` holds `name_` (an interned name) in its own dictionary: a member replaced
// on the instance, which a look-up by name reaches before the class's. A failing look-up
// counts as held (its error dropped): the look-up by name then decides.
inline bool OnInstance(py::handle obj_, PyObject* name_) {
  PyObject* d = OwnDict(obj_);
  if (!d) return false;
  PyObject* v = PyDict_GetItemWithError(d, name_);
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return true;
  }
  return v != nullptr;
}

namespace refdetail {
// Whether `v_`, an entry of a class's own dictionary, is a definition made in Python (a
// function, or a method, property or other descriptor made of one) rather than what a
// binding puts there (members made in C++, nested classes, constants).
inline bool IsPythonDefinition(PyObject* v_) {
  if (IsCppMember(v_) || PyType_Check(v_)) return false;
  return PyCallable_Check(v_) || Py_TYPE(v_)->tp_descr_get != nullptr;
}

// What a bound class was found to be under its tag: as its binding made it (with its bound
// bases), or with a Python definition put on it or on a base.
struct BindingFacts {
  Memo<bool, TagKey<1>> asBound{"a bound class holds no Python definition (AsBound)", "kept-as-bound"};
};

// Whether a Python base's definition `name_` at `at_` in `mro_` hides a bound class's member
// behind it (what a call by name reaches instead of the C++ one).
inline bool HidesBoundMember(PyObject* mro_, Py_ssize_t at_, PyObject* name_, PyTypeObject* meta_) {
  for (Py_ssize_t j = at_ + 1; j < PyTuple_GET_SIZE(mro_); ++j) {
    auto* b = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro_, j));
    if (Py_TYPE(b) != meta_ || !b->tp_dict) continue;
    if (PyDict_GetItemWithError(b->tp_dict, name_)) return true;
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return true;
    }
  }
  return false;
}

// Whether the bound class `own_` and its bound bases hold no Python definition, kept in
// `kept_` until the class or a base changes (its version tag). A Python base (an interface
// the binding names) counts only where its definition is what the class finds in place of
// a bound member: its other functions are the class's from the start, and the C++ members
// never stand for them.
[[gnu::noinline, gnu::cold]] inline bool AsBoundAfresh(PyTypeObject* own_) {
  static const Name kProbe{"__init__"};
  (void)_PyType_Lookup(own_, kProbe.get());  // gives the class a tag
  bool asBound = true;
  PyObject* mro = own_->tp_mro;
  PyTypeObject* meta = Py_TYPE(own_);
  for (Py_ssize_t i = 0; asBound && mro && i < PyTuple_GET_SIZE(mro); ++i) {
    auto* b = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    const bool bound = b == own_ || Py_TYPE(b) == meta;
    PyObject* d = b->tp_dict;
    PyObject *k, *v;
    for (Py_ssize_t pos = 0; asBound && d && PyDict_Next(d, &pos, &k, &v);) {
      if (!IsPythonDefinition(v)) continue;
      asBound = !bound && _PyType_Lookup(own_, k) == v ? !HidesBoundMember(mro, i, k, meta) : !bound;
    }
  }
  return asBound;
}
inline bool AsBound(PyTypeObject* own_, BindingFacts& kept_) {
  PYX_ASSERT_GIL();
  return kept_.asBound.GetOfClass(own_, [own_] { return AsBoundAfresh(own_); });
}
}  // namespace refdetail

// The variants of a cast (the second argument of As<T>).
namespace castkind {
struct Exactly {};
struct ExactlyOf {
  PyTypeObject* cls = nullptr;
};
}  // namespace castkind
// Only an instance of exactly T's bound class, which keeps what its binding made.
inline constexpr castkind::Exactly exactly{};
// Only an instance of exactly the class `cls_` (no subclass).
inline castkind::ExactlyOf exactlyOf(PyTypeObject* cls_) { return castkind::ExactlyOf{cls_}; }

// The C++ object behind `obj_` when its class is exactly T's bound class (no subclass), that
// class keeps what its binding made (no Python definition put on it or on a base: the rule of
// a Hop, for every member at once) and the object is built; else null.
template <class T>
T* As(py::handle obj_, castkind::Exactly) {
  if (!obj_) return nullptr;
  PyTypeObject* own = BoundType<T>();
  if (!own || Py_TYPE(obj_.ptr()) != own) return nullptr;
  // Kept under the class's tag: the walk only after a change.
  static refdetail::BindingFacts kept;
  if (!refdetail::AsBound(own, kept)) return nullptr;
  return static_cast<T*>(refdetail::SimpleValue(obj_.ptr()));
}

// Whether `cls_` is T's bound class itself and keeps its bound constructor: a caller that
// would call the class may build the T in C++ instead (a subclass, a stand-in or a replaced
// `__init__` is called as before).
template <class T>
bool IsOwnClass(py::handle cls_) {
  PyTypeObject* own = BoundType<T>();
  if (!own || cls_.ptr() != reinterpret_cast<PyObject*>(own)) return false;
  // Kept under the class's tag (under the GIL; a tag names one state).
  static Memo<bool, TagKey<1>> kept("a bound class keeps its bound constructor (IsOwnClass)", "kept-own-class");
  PYX_ASSERT_GIL();
  return kept.GetOfClass(own, [own] {
    static const Name kInit{"__init__"};
    return IsCppMember(_PyType_Lookup(own, kInit.get()));
  });
}

namespace refdetail {
// The class of the hierarchy of `t_` that defines `name_` (borrowed), or null.
inline PyTypeObject* Definer(PyTypeObject* t_, PyObject* name_) {
  PyObject* mro = t_->tp_mro;
  if (!mro || !PyTuple_Check(mro)) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto* b = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (b->tp_dict && PyDict_GetItemWithError(b->tp_dict, name_)) return b;
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return nullptr;
    }
  }
  return nullptr;
}
// A class that pybind11 binds itself (not a Python subclass of one).
inline bool IsBound(PyTypeObject* t_) {
  try {
    const py::detail::type_info* ti = py::detail::get_type_info(t_);
    return ti && ti->type == t_;
  } catch (...) {  // several bound bases: no class pybind11 binds alone
    return false;
  }
}
}  // namespace refdetail

// One member (method or property) of the runtime class T, reached from C++.
template <class T>
class Hop {
 public:
  explicit constexpr Hop(const char* name_, HopKind kind_ = HopKind::kExact) : name_(name_), kind_(kind_) {}

  const Name& name() const { return name_; }

  // The C++ object behind `obj_` when its class keeps T's member, else null.
  T* Native(py::handle obj_) const {
    if (!obj_ || obj_.is_none()) return nullptr;
    PyObject* o = obj_.ptr();
    PyTypeObject* t = Py_TYPE(o);
    const refdetail::ClassFacts* f = cache_.Find(t);
    refdetail::ClassFacts made;
    if (!f) {
      made = LearnKept(o, t);
      f = &made;
    }
    if (!f->native) return nullptr;
    // A method replaced on the object itself is what a call by name reaches.
    if (f->byInstance && OnInstance(obj_, name_.get())) return nullptr;
    if (f->offset == refdetail::kNoOffset) return refdetail::Cast<T>(obj_);
    void* v = refdetail::SimpleValue(o);
    return v ? reinterpret_cast<T*>(static_cast<char*>(v) + f->offset) : nullptr;
  }

 private:
  // Once per class state: out of the callers' line, so that the hit stays a few cache lines.
  [[gnu::noinline, gnu::cold]] refdetail::ClassFacts LearnKept(PyObject* o_, PyTypeObject* t_) const {
    refdetail::ClassFacts f = Learn(o_, t_);
    cache_.Keep(f);
    return f;
  }
  refdetail::ClassFacts Learn(PyObject* o_, PyTypeObject* t_) const {
    refdetail::ClassFacts f;
    f.type = t_;
    PyTypeObject* own = Own();
    PyObject* mine = _PyType_Lookup(t_, name_.get());  // also gives the class its tag
    f.tag = refdetail::VersionTag(t_);
    if (!own || !PyType_IsSubtype(t_, own)) return f;  // no T
    // A Python definition put on the bound class itself (a patch) is no longer T's own.
    if (kind_ == HopKind::kExact) {
      f.native = mine && mine == _PyType_Lookup(own, name_.get()) && IsCppMember(mine);
    } else {
      PyTypeObject* d = mine ? refdetail::Definer(t_, name_.get()) : nullptr;
      f.native = d && refdetail::IsBound(d) && IsCppMember(mine);
    }
    f.byInstance = f.native && Py_TYPE(mine)->tp_descr_set == nullptr;
    T* p = refdetail::Cast<T>(o_);
    if (!p) {
      // Not built yet: learnt again at the next call.
      f.tag = 0;
      f.native = false;
      return f;
    }
    if (!reinterpret_cast<py::detail::instance*>(o_)->simple_layout) {
      // An instance of several bound bases keeps its T elsewhere: found by the caster each time.
      f.offset = refdetail::kNoOffset;
      return f;
    }
    void* v = refdetail::SimpleValue(o_);
    if (!v) {
      f.tag = 0;
      f.native = false;
      return f;
    }
    f.offset = reinterpret_cast<char*>(p) - static_cast<char*>(v);
    return f;
  }

  static PyTypeObject* Own() { return BoundType<T>(); }

  Name name_;
  HopKind kind_{};
  mutable refdetail::FactsCache<8> cache_;
};

namespace refdetail {
// As<T>'s first look at a class (and its look after a change): out of the callers' line.
template <class T>
[[gnu::noinline, gnu::cold]] T* AsLearnt(py::handle obj_, FactsCache<8>& cache_) {
  PyObject* o = obj_.ptr();
  PyTypeObject* t = Py_TYPE(o);
  static const Name kClass{"__class__"};
  (void)_PyType_Lookup(t, kClass.get());  // gives the class its tag
  ClassFacts f;
  f.type = t;
  f.tag = VersionTag(t);
  T* p = Cast<T>(obj_);
  if (!p) {
    PyTypeObject* own = BoundType<T>();
    // Only a class that is no T at all is remembered as such (a T not built yet is not).
    if (own && !PyType_IsSubtype(t, own)) cache_.Keep(f);
    return nullptr;
  }
  // A T: a pybind11 instance, whose layout may be read.
  if (!reinterpret_cast<py::detail::instance*>(o)->simple_layout) {
    f.offset = kNoOffset;  // several bound bases: the caster each time
    cache_.Keep(f);
  } else if (void* v = SimpleValue(o)) {
    f.offset = reinterpret_cast<char*>(p) - static_cast<char*>(v);
    cache_.Keep(f);
  }
  return p;
}
}  // namespace refdetail

// The C++ object behind `obj_` when it is a T (of any class), else null: pybind11's cast
// without its look-ups by type after the first object of a class (where T lies in the
// instance is kept per class).
template <class T>
T* As(py::handle obj_) {
  if (!obj_ || obj_.is_none()) return nullptr;
  static refdetail::FactsCache<8> cache;
  PyObject* o = obj_.ptr();
  PyTypeObject* t = Py_TYPE(o);
  if (const refdetail::ClassFacts* f = cache.Find(t)) {
    if (f->offset == refdetail::kNotT) return nullptr;
    if (f->offset != refdetail::kNoOffset) {
      void* v = refdetail::SimpleValue(o);
      if (v) return reinterpret_cast<T*>(static_cast<char*>(v) + f->offset);
      return refdetail::Cast<T>(obj_);  // not built: the caster decides
    }
    return refdetail::Cast<T>(obj_);
  }
  return refdetail::AsLearnt<T>(obj_, cache);
}

// As<T>, only for an instance of exactly the class `of_.cls` (no subclass).
template <class T>
T* As(py::handle obj_, castkind::ExactlyOf of_) {
  if (!obj_ || Py_TYPE(obj_.ptr()) != of_.cls) return nullptr;
  return As<T>(obj_);
}

// A C++ object of exactly T (made here, not of a subclass), held by its shared owner, as
// its Python object: the binding's own cast of a holder, with T's bound type found once
// instead of looked up by the object's dynamic type at each cast.
template <class T>
py::object CastNew(const std::shared_ptr<T>& p_) {
  static std::atomic<const py::detail::type_info*> kept{nullptr};
  const py::detail::type_info* ti = kept.load(std::memory_order_acquire);
  if (!ti) {
    ti = py::detail::get_type_info(typeid(T));
    if (!ti) return py::cast(p_);
    kept.store(ti, std::memory_order_release);
  }
  // pybind11's cast of a holder taking ownership: the object already shown, else a new one.
  if (!p_) return py::none();
  if (PyObject* shown = detail::ShownAs(p_.get(), ti)) return py::reinterpret_steal<py::object>(shown);
  auto inst = py::reinterpret_steal<py::object>(detail::NewInstance(ti));
  auto* w = reinterpret_cast<py::detail::instance*>(inst.ptr());
  detail::ValueAndHolder(w, ti).value_ptr() = p_.get();
  w->owned = true;
  ti->init_instance(w, &p_);
  return inst;
}

// Whether the class of `obj_` gives `name_` (an interned name) a meaning other than the
// bound class `base_` does: a Python override, or an attribute the base has not.
inline bool Overrides(py::handle obj_, PyTypeObject* base_, PyObject* name_) {
  PyTypeObject* t = Py_TYPE(obj_.ptr());
  if (t == base_) return false;
  return _PyType_Lookup(t, name_) != _PyType_Lookup(base_, name_);
}

// Per call site: an attribute of instances read from the instance's own dictionary while its
// class looks attributes up the host's generic way and has no attribute of that name (the
// last classes found so, kept by their version tags): what the generic look-up finds,
// without its walk of the class's order, and no Python runs. Empty where it is not read so
// (the caller then reads by name). Under the GIL. Static storage only.
class DictAttr {
 public:
  explicit constexpr DictAttr(const char* name_) : name_(name_) {}
  const Name& name() const { return name_; }
  py::object Get(py::handle obj_) const {
    PYX_ASSERT_GIL();
    PyTypeObject* t = Py_TYPE(obj_.ptr());
    const unsigned int v = refdetail::VersionTag(t);
    bool direct = false;
    for (const Kept& k : kept_) direct = direct || (v != 0 && k.type == t && k.tag == v);
    if (!direct && t->tp_getattro == PyObject_GenericGetAttr && !_PyType_Lookup(t, name_.get())) {
      direct = true;
      kept_[next_] = Kept{t, refdetail::VersionTag(t)};
      next_ = (next_ + 1) % kKept;
    }
    if (direct) {
      PyObject** dp = _PyObject_GetDictPtr(obj_.ptr());
      if (dp && *dp) {
        PyObject* d = *dp;
        // A dictionary unchanged since a read holds what it held then: the host gives every
        // dictionary a new version (from one count) when it is made and at each change.
        const uint64_t ver = pyx::memo::DictVersion(d);
        for (const Seen& s : seen_)
          if (s.dict == d && s.version == ver) return py::reinterpret_borrow<py::object>(s.value);
        if (PyObject* e = PyDict_GetItemWithError(d, name_.get())) {
          if (PyDict_CheckExact(d)) {
            seen_[nextSeen_] = Seen{d, ver, e};  // borrowed: held by the dictionary while unchanged
            nextSeen_ = (nextSeen_ + 1) % kKept;
          }
          return py::reinterpret_borrow<py::object>(e);
        }
        if (PyErr_Occurred()) throw py::error_already_set();
      }
    }
    return py::object();
  }

 private:
  static constexpr int kKept = 4;
  struct Kept {
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;
  };
  struct Seen {
    PyObject* dict = nullptr;
    uint64_t version = 0;
    PyObject* value = nullptr;
  };
  Name name_;
  mutable Kept kept_[kKept] = {};
  mutable int next_ = 0;
  mutable Seen seen_[kKept] = {};
  mutable int nextSeen_ = 0;
};

// Per call site: whether a class keeps each of the given members as made in C++ (not
// overridden in Python, not replaced on the class), for members that any bound class may
// define (a Hop is for one member of one runtime class). Decided once per class and kept
// while the class (and its bases) stay unchanged (the host's version tag).
template <size_t N>
class KeepsCpp {
 public:
  explicit KeepsCpp(const char* const (&names_)[N]) {
    for (size_t i = 0; i < N; ++i) names[i] = PyUnicode_InternFromString(names_[i]);
  }
  // Members of one runtime class: a class keeps them only where it is a subclass of
  // `owner_()` (a bound class) and finds each as that class does (a Hop's test, per name).
  KeepsCpp(const char* const (&names_)[N], PyTypeObject* (*owner_)()) : KeepsCpp(names_) { owner = owner_; }
  // One member (N == 1) by a name known only at run time.
  explicit KeepsCpp(const char* name_) {
    static_assert(N == 1, "one name");
    names[0] = PyUnicode_InternFromString(name_);
  }
  bool operator()(PyTypeObject* t_) {
    if (const refdetail::ClassFacts* f = cache.Find(t_)) return f->native;
    PyTypeObject* own = owner ? owner() : nullptr;
    bool keeps = !owner || (own && PyType_IsSubtype(t_, own));
    for (PyObject* n : names) {
      if (!keeps) break;
      PyObject* mine = n ? _PyType_Lookup(t_, n) : nullptr;
      keeps = IsCppMember(mine) && (!own || mine == _PyType_Lookup(own, n));
    }
    // The look-ups gave the class a valid tag (when it can have one).
    refdetail::ClassFacts f;
    f.type = t_;
    f.tag = refdetail::VersionTag(t_);
    f.native = keeps;
    cache.Keep(f);
    return keeps;
  }
  // The C++ T behind `obj_` when its class keeps the members, else null.
  // An instance attribute of one of the names (a method replaced on the object) counts as
  // a replacement too.
  template <class T>
  T* Typed(py::handle obj_) {
    if (!obj_ || obj_.is_none() || !(*this)(Py_TYPE(obj_.ptr()))) return nullptr;
    // The dictionary looked at once: an instance without one, or with an empty one, holds
    // none of the names.
    if (OwnDict(obj_)) {
      for (PyObject* n : names)
        if (OnInstance(obj_, n)) return nullptr;
    }
    return As<T>(obj_);
  }

 private:
  PyObject* names[N] = {};
  PyTypeObject* (*owner)() = nullptr;
  refdetail::FactsCache<4> cache;
};

// Inside a catch block: what a C++ failure of a call made where the binding would have made
// it raises in Python, by the translators the binding's dispatcher applies, in its order.
[[noreturn]] void RaiseAsBinding();

}  // namespace qyr::pyx

// An interned name made once, as a PyObject* (for Overrides and reads by identity).
#define PYX_INTERNED(text)                         \
  ([]() -> PyObject* {                             \
    static const ::qyr::pyx::Name name_{text};     \
    return name_.get();                            \
  }())


namespace qyr {
// `"name"_n` throughout the runtime.
using pyx::operator""_n;
}  // namespace qyr
