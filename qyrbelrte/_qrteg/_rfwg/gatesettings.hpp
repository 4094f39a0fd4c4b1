// The runtime configuration view `_RteConfig` (an `IRteConfig` of the front end): a live,
// read-only view of the runtime configuration policy singleton that it takes (or brings
// into being, unfrozen) at construction. Every query reads the policy at that moment; the
// view caches nothing, takes no lock of its own (the policy's properties take theirs) and
// never changes, freezes or cleans up the policy. A view over a policy that has been
// cleaned up answers false to every query and "" as its text (the policy gives no text
// then, and `str()` needs one).
#pragma once

#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatesettings {

// Makes the class in module `module_`.
py::object MakeRteConfigClass(const std::string& module_);

}  // namespace qyr::gatesettings
