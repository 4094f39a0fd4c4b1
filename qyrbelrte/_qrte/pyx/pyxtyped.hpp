// Typed references between runtime objects: the C++ object behind a Python object found
// once per Python class (its offset from the instance's value pointer, as the locks keep
// it), and whether a Python class overrides a member of a bound class (the host's type
// attribute cache answers, so a class changed later is seen as it is now).
//
// A caller goes straight to C++ when `As<T>` finds the object and `Overrides` says the
// member is the bound one; otherwise it reaches the member through Python, so test doubles
// and Python overrides answer as before. Everything here needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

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

// An interned name made once (for Overrides and attribute reads by identity).
#define PYX_INTERNED(text)                                              \
  ([]() -> PyObject* {                                                  \
    static PyObject* const s_ = PyUnicode_InternFromString(text);       \
    return s_;                                                          \
  }())

}  // namespace qyr::pyx::typed
