// The header's enumeration classes and members, read once (they are registered at the
// load of their module and never replaced): for identity tests and for the fields a header
// sets, without the enumeration's look-up per use. Need the GIL.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr::letterenums {

template <class E>
PyTypeObject* Type() {
  static pyx::OnceObject cls;
  return reinterpret_cast<PyTypeObject*>(cls.Get([] { return pyx::EnumClass<E>(); }).ptr());
}

template <auto V>
py::handle Member() {
  static pyx::OnceObject m;
  return m.Get([] { return pyx::EnumObject(V); });
}

template <auto V>
py::object Object() {
  return py::reinterpret_borrow<py::object>(Member<V>());
}

namespace detail {
inline unsigned TagOf(PyTypeObject* t_) {
  return pyx::memo::TypeTag(t_);
}
// The host's instance test of an object of exactly `t_` against `cls_` answers false for
// every such object: `cls_`'s metaclass keeps the host's own test, `t_` is no subclass of
// `cls_` and its objects name no other class (`__class__` is object's own).
bool NeverInstance(PyTypeObject* t_, PyTypeObject* cls_);
}  // namespace detail

// `pyx::EnumMemberOf<E>(v_)`, without the enumeration's instance test for a plain integer
// and for a member of another enumeration class (the front end's ids) whose class was found
// outside E's; that finding is kept for the last such class while its version tag and that
// of E's metaclass hold.
template <class E>
std::optional<E> MemberOf(py::handle v_) {
  PyTypeObject* t = Py_TYPE(v_.ptr());
  if (t == &PyLong_Type) return std::nullopt;
  if (t != Type<E>()) {
    static struct {
      PyTypeObject* t = nullptr;
      unsigned tag = 0, metaTag = 0;
      PyObject* cls = nullptr;
    } kept{};
    // The registered class as read once (never replaced), without a look-up per test.
    PyObject* cls = reinterpret_cast<PyObject*>(Type<E>());
    PyTypeObject* meta = Py_TYPE(cls);
    const unsigned tag = detail::TagOf(t), metaTag = detail::TagOf(meta);
    if (tag && metaTag && kept.t == t && kept.tag == tag && kept.metaTag == metaTag && kept.cls == cls)
      return std::nullopt;
    if (tag && metaTag && detail::NeverInstance(t, reinterpret_cast<PyTypeObject*>(cls))) {
      kept = {t, tag, metaTag, cls};  // a registered class lives for the process
      return std::nullopt;
    }
  }
  return pyx::EnumMemberOf<E>(v_);
}

}  // namespace qyr::letterenums
