// Enumerations written once. A member list names each member with its value:
//
//   #define QYR_EFWSID_MEMBERS(X) X(eCoreLoop, 3750) X(eCoreRelay, 3752)
//   QYR_ENUM(_EFwsID, int32_t, QYR_EFWSID_MEMBERS);
//
// (one member a line, each line but the last ending in a backslash)
//
// declares `enum class _EFwsID : int32_t` and `_EFwsID_Members`, the table of (name, member)
// in declaration order that the binding makes the Python class from
// (pyx::MakeListedEnum<_EFwsID_Members>, pyxbind.hpp). The names are the Python names.
//
// Predicates on members, for the C++ namespaces of an enumeration and for the binding's
// predicate tables alike (each is a plain function of the member):
//   pyx::Is<E::eA>             the member eA
//   pyx::IsAny<E::eA, E::eB>   one of them
//   pyx::InRange<E::eA, E::eZ> a value from eA's to eZ's, both included
//   pyx::AtLeast<E::eA>, pyx::Above<E::eA>  a value from eA's on, above eA's
// and pyx::Value(e), the member's value: pure C++, no Python, no GIL.
//
// pyx::EnumClassIn<E>(module): E's Python class, its module imported first (C++ callers may
// ask before anything imported it). Needs the GIL.
//
// pyx::DeferEnum<E>(module, name, make): a long enumeration that a start does not read, made
// at its first use (below).
#pragma once
#ifndef QYR_PYX_PYXENUM_HPP
#define QYR_PYX_PYXENUM_HPP

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

#define QYR_ENUM_DECL_(name, value) name = (value),
#define QYR_ENUM_ROW_(name, value) {#name, QyrEnum_::name},
#define QYR_ENUM(E, U, LIST)                                                       \
  enum class E : U { LIST(QYR_ENUM_DECL_) };                                       \
  struct E##_Members {                                                             \
    using QyrEnum_ = E;                                                            \
    static constexpr std::pair<const char*, E> kRows[] = {LIST(QYR_ENUM_ROW_)};    \
  }

namespace qyr::pyx {

template <class E>
constexpr std::underlying_type_t<E> Value(E e) {
  return static_cast<std::underlying_type_t<E>>(e);
}

template <auto M>
constexpr bool Is(decltype(M) v) {
  return v == M;
}

template <auto M, auto... More>
constexpr bool IsAny(decltype(M) v) {
  return v == M || ((v == More) || ...);
}

template <auto Lo, auto Hi>
constexpr bool InRange(decltype(Lo) v) {
  static_assert(std::is_same_v<decltype(Lo), decltype(Hi)>);
  return Value(Lo) <= Value(v) && Value(v) <= Value(Hi);
}

template <auto Lo>
constexpr bool AtLeast(decltype(Lo) v) {
  return Value(v) >= Value(Lo);
}

template <auto Lo>
constexpr bool Above(decltype(Lo) v) {
  return Value(v) > Value(Lo);
}

// A class made at its first use (a long enumeration that a start does not read): `make`
// makes it as the module's body would have, registered for its caster (RegisterEnum), and
// answers it. Until then the module `home` answers `name` by its `__getattr__`, as does a
// module that hands the name on (ShareAttr, ReExport), and a conversion of E or EnumClass<E>()
// makes it; once made it is an entry of each such module, its functions guarded. GIL held.
void DeferClass(py::handle home, const char* name, std::type_index type, std::function<py::object()> make);
template <class E>
void DeferEnum(py::handle home, const char* name, std::function<py::object()> make) {
  DeferClass(home, name, std::type_index(typeid(E)), std::move(make));
}

// m.name = src.name; while src answers `name` with a class made at its first use that is not
// made yet, m answers it the same way instead (the class is not made for it).
void ShareAttr(py::handle m, py::handle src, const char* name);

// The class that module `m` answers under `name` while it is made at its first use (made now),
// else an empty object: for a module whose own `__getattr__` asks it (AnswerDeferredItself).
py::object DeferredAttr(py::handle m, const std::string& name);
// `m`'s own `__getattr__` asks DeferredAttr first: the module keeps it.
void AnswerDeferredItself(py::handle m);

// Sets `m.__getattr__` to a plain host function of one argument (the name, a str) that calls
// `find_`: a new reference, or null with the error set. A name the module has not raises
// AttributeError without a C++ exception: the import asks every module for several names it
// has not, and each exception's unwinding read the libraries' unwind tables (a few hundred
// kilobytes of every process). Answers the function.
py::object SetModuleGetattr(py::handle m, PyObject* (*find_)(PyObject* name_));
// In a catch block: the error for the C++ exception being handled set, and null.
PyObject* ErrorFromCaught() noexcept;

namespace detail {
// The end of a module's body (PYBIND11_MODULE): a module that answers names of classes made
// at their first use gets the `__getattr__` that makes them, ahead of one its body defined.
void EndModuleBody(py::handle m);
}  // namespace detail

template <class E>
py::object EnumClassIn(const char* module) {
  Import(module);
  return EnumClass<E>();
}

}  // namespace qyr::pyx

#endif  // QYR_PYX_PYXENUM_HPP
