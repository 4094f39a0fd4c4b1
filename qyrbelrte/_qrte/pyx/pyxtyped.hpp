// Typed references between runtime objects: the C++ object behind a Python object found
// once per Python class (its offset from the instance's value pointer, as the locks keep
// it), and whether a Python class overrides a member of a bound class (the host's type
// attribute cache answers, so a class changed later is seen as it is now).
//
// A caller goes straight to C++ when `As<T>` finds the object and `Overrides` says the
// member is the bound one; otherwise it reaches the member through Python, so test doubles
// and Python overrides answer as before. Everything here needs the GIL.
#pragma once

#include <pybind11/cast.h>

#include <cstddef>

namespace qyr::pyx::typed {

namespace py = pybind11;

namespace detail {

// The classes seen, with the offset of T in their instances (or none: not a T). The
// classes are kept alive, so an address is never another class's. A few slots: a call site
// meets one or two classes.
struct ClassCache {
  static constexpr int kSize = 8;
  PyTypeObject* type[kSize] = {};
  std::ptrdiff_t offset[kSize] = {};
  bool isT[kSize] = {};
  int next = 0;

  int Find(PyTypeObject* t_) const {
    for (int i = 0; i < kSize; ++i) {
      if (type[i] == t_) return i;
    }
    return -1;
  }
  void Remember(PyTypeObject* t_, bool isT_, std::ptrdiff_t off_) {
    Py_INCREF(t_);
    PyTypeObject* old = type[next];
    type[next] = t_;
    isT[next] = isT_;
    offset[next] = off_;
    next = (next + 1) % kSize;
    Py_XDECREF(old);
  }
};

inline void* SimpleValue(PyObject* o_) {
  auto* inst = reinterpret_cast<py::detail::instance*>(o_);
  if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return inst->simple_value_holder[0];
}

}  // namespace detail

// The C++ T behind `obj_` (an instance of a bound class derived from T, with its C++ part
// built), else null. Never raises.
template <class T>
T* As(py::handle obj_) {
  static detail::ClassCache cache;
  if (!obj_ || obj_.is_none()) return nullptr;
  PyObject* o = obj_.ptr();
  PyTypeObject* t = Py_TYPE(o);
  const int i = cache.Find(t);
  if (i >= 0) {
    if (!cache.isT[i]) return nullptr;
    void* v = detail::SimpleValue(o);
    return v ? reinterpret_cast<T*>(static_cast<char*>(v) + cache.offset[i]) : nullptr;
  }
  py::detail::make_caster<T> c;
  T* p = nullptr;
  try {
    if (c.load(obj_, false)) p = static_cast<T*>(static_cast<void*>(c.value));
  } catch (const std::exception&) {
    // A half-made instance: asked again next time.
    if (PyErr_Occurred()) PyErr_Clear();
    return nullptr;
  }
  if (PyErr_Occurred()) PyErr_Clear();
  if (!p) {
    cache.Remember(t, false, 0);
    return nullptr;
  }
  // A bound instance: its layout decides whether the offset can be kept.
  if (void* v = detail::SimpleValue(o)) cache.Remember(t, true, reinterpret_cast<char*>(p) - static_cast<char*>(v));
  return p;
}

// As<T>, only for an instance of exactly the class `cls_` (no subclass).
template <class T>
T* Exactly(py::handle obj_, PyTypeObject* cls_) {
  if (!obj_ || Py_TYPE(obj_.ptr()) != cls_) return nullptr;
  return As<T>(obj_);
}

// Whether the class of `obj_` gives `name_` (an interned name) a meaning other than the
// bound class `base_` does: a Python override, or an attribute the base has not.
inline bool Overrides(py::handle obj_, PyTypeObject* base_, PyObject* name_) {
  PyTypeObject* t = Py_TYPE(obj_.ptr());
  if (t == base_) return false;
  return _PyType_Lookup(t, name_) != _PyType_Lookup(base_, name_);
}

// Whether `attr_` (what the class's attribute look-up finds) is a member made in C++: a
// bound function or method, a C method or slot descriptor, or a property whose getter is
// such. A Python function, a lambda or a plain value put in its place is not.
inline bool IsCppMember(PyObject* attr_) {
  if (!attr_) return false;
  if (PyInstanceMethod_Check(attr_)) attr_ = PyInstanceMethod_GET_FUNCTION(attr_);
  if (PyCFunction_Check(attr_)) return true;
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

// Per call site: whether a class keeps each of the given members as made in C++ (not
// overridden in Python, not replaced on the class). Decided once per class and kept while
// the class (and its bases) stay unchanged: the host's version tag of the class changes
// with every change of its attributes or its bases'.
template <size_t N>
class KeepsCpp {
 public:
  explicit KeepsCpp(const char* const (&names_)[N]) {
    for (size_t i = 0; i < N; ++i) names[i] = PyUnicode_InternFromString(names_[i]);
  }
  // One member (N == 1) by a name known only at run time.
  explicit KeepsCpp(const char* name_) {
    static_assert(N == 1, "one name");
    names[0] = PyUnicode_InternFromString(name_);
  }
  bool operator()(PyTypeObject* t_) {
    for (Entry& e : cache) {
      if (e.t == t_ && e.tag == t_->tp_version_tag && (t_->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) return e.keeps;
    }
    bool keeps = true;
    for (PyObject* n : names) {
      if (!n || !IsCppMember(_PyType_Lookup(t_, n))) {
        keeps = false;
        break;
      }
    }
    // The look-ups gave the class a valid tag (when it can have one).
    Entry& slot = cache[next];
    next = (next + 1) % kSize;
    if (slot.t != t_) {
      Py_INCREF(t_);
      Py_XDECREF(reinterpret_cast<PyObject*>(slot.t));
      slot.t = t_;
    }
    slot.tag = (t_->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? t_->tp_version_tag : 0;
    slot.keeps = keeps;
    return keeps;
  }
  // The C++ T behind `obj_` when its class keeps the members, else null.
  // An instance attribute of one of the names (a method replaced on the object) counts as
  // a replacement too.
  template <class T>
  T* Typed(py::handle obj_) {
    if (!obj_ || obj_.is_none() || !(*this)(Py_TYPE(obj_.ptr()))) return nullptr;
    if (PyObject** dp = _PyObject_GetDictPtr(obj_.ptr()); dp && *dp && PyDict_GET_SIZE(*dp) > 0) {
      for (PyObject* n : names) {
        if (PyDict_GetItemWithError(*dp, n)) return nullptr;
        if (PyErr_Occurred()) {
          PyErr_Clear();
          return nullptr;
        }
      }
    }
    return As<T>(obj_);
  }

 private:
  static constexpr int kSize = 4;
  struct Entry {
    PyTypeObject* t = nullptr;
    unsigned int tag = 0;
    bool keeps = false;
  };
  PyObject* names[N] = {};
  Entry cache[kSize];
  int next = 0;
};

// An interned name made once (for Overrides and attribute reads by identity).
#define PYX_INTERNED(text)                                              \
  ([]() -> PyObject* {                                                  \
    static PyObject* const s_ = PyUnicode_InternFromString(text);       \
    return s_;                                                          \
  }())

}  // namespace qyr::pyx::typed
