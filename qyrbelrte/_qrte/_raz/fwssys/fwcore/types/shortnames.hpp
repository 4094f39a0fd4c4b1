// The short names that files across the runtime give its most used kinds, one spelling for
// each: a file writes `using namespace shortnames;` instead of aliases of its own, which
// would clash in a unity batch where another file spells the same name otherwise.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::shortnames {
using O = py::object;
using H = py::handle;
using K = _ECoreWordingKey;  // a text of the text database
using EC = _EFwErrorCode;
}  // namespace qyr::shortnames
