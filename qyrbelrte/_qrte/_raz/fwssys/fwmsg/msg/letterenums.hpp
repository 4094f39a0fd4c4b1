// The header's enumeration classes and members, read once (they are registered at the
// load of their module and never replaced): for identity tests and for the fields a header
// sets, without the enumeration's look-up per use. Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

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

}  // namespace qyr::letterenums
