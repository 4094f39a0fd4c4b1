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
#pragma once
#ifndef QYR_PYX_PYXENUM_HPP
#define QYR_PYX_PYXENUM_HPP

#include <cstdint>
#include <type_traits>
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

template <class E>
py::object EnumClassIn(const char* module) {
  Import(module);
  return EnumClass<E>();
}

}  // namespace qyr::pyx

#endif  // QYR_PYX_PYXENUM_HPP
