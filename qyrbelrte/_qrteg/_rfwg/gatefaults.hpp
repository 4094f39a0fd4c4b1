// Public object facades handed to the front end (least form): the task-exception facade
// `_XTskXcp`, an exception of the front end's `ITaskException` interface that wraps the
// runtime's task exception in an `_XTaskXcpBase` and answers from it. Needs the GIL.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatefaults {

// Makes the class `_XTskXcp` in module `module_` (at the module's load).
py::object MakeXTskXcp(const std::string& module_);

}  // namespace qyr::gatefaults
