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
    // Only "no instance" is kept (a registered class lives for the process).
    static auto* kept = new pyx::Memo<bool>("a class's objects are no members of the enumeration (NeverMember)",
                                            "kept-never-member");
    // The registered class as read once (never replaced), without a look-up per test.
    PyObject* cls = reinterpret_cast<PyObject*>(Type<E>());
    const pyx::MemoKey key = pyx::ClassKey(t).Type(Py_TYPE(cls)).Of(cls);
    auto never = [t, cls] { return detail::NeverInstance(t, reinterpret_cast<PyTypeObject*>(cls)); };
    if (const bool* k = kept->Find(key, never); k && *k) return std::nullopt;
    if (key.usable() && never()) {
      kept->Keep(key, true);
      return std::nullopt;
    }
  }
  return pyx::EnumMemberOf<E>(v_);
}

}  // namespace qyr::letterenums
