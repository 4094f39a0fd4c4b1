// Helpers that report processing and the log manager share: reading the task snapshots and
// records they are handed, which may be none, and reporting an internal fatal error by code.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::corefaultreporter::detail {

inline py::object Borrow(py::handle h) { return py::reinterpret_borrow<py::object>(h ? h : py::handle(Py_None)); }
inline bool IsNone(py::handle h) { return !h || h.is_none(); }

// An attribute of an object that may be none (then none).
inline py::object Of(py::handle o, const char* name) {
  if (IsNone(o)) return py::none();
  return Borrow(o).attr(name);
}
// The truth of an attribute of an object that may be none (then false).
inline bool Flag(py::handle o, const char* name) { return !IsNone(o) && pyx::Truth(Borrow(o).attr(name)); }

// The member of the C++ enumeration E that a Python value is, if it is one.
template <class E>
std::optional<E> MemberOf(py::handle o) {
  py::detail::make_caster<E> c;
  if (IsNone(o) || !c.load(o, false)) return std::nullopt;
  return static_cast<E>(c);
}

}  // namespace qyr::corefaultreporter::detail
