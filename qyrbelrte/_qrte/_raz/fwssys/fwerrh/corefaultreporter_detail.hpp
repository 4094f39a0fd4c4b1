// Helpers that report processing and the log manager share: reading the task snapshots and
// records they are handed, which may be none, and reporting an internal fatal error by code.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::corefaultreporter::detail {

// The member of the C++ enumeration E that a Python value is, if it is one.
template <class E>
std::optional<E> MemberOf(py::handle o) {
  py::detail::make_caster<E> c;
  if (pyx::IsNone(o) || !c.load(o, false)) return std::nullopt;
  return static_cast<E>(c);
}

}  // namespace qyr::corefaultreporter::detail
