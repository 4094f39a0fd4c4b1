// Helpers that the monitor's files share (internal).
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::lcmon {

// `obj_.name_`, or none for none.
inline py::object AttrOrNone(py::handle obj_, const char* name_) {
  return obj_.is_none() ? py::object(py::none()) : py::object(obj_.attr(name_));
}

}  // namespace qyr::lcmon
