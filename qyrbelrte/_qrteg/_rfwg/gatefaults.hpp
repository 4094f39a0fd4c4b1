// Public error facades handed to the front end. Each wraps one runtime object, reads it at
// every query (nothing is checked, locked or cached), installs its queries as the getters of
// the properties its front-end interface declares, and never cleans up what it wraps:
// - `_XTaskError` (an `ITaskError`): a task's current error record (fatal flag, unique id,
//   message, error code);
// - `_XTskXcp` (an `ITaskException`, so an exception the application catches): a task
//   exception, held through the exception tree's public wrapper `_XTaskXcpBase`;
// - `_PTException` (an `IPTException`) and `_PTWrappedException` (also an
//   `IPTWrappedException`, for a record whose reason arrived only as a text): the record of
//   the exception that a child process's target raised.
// Need the GIL.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatefaults {

// Makes the class `_XTskXcp` in module `module_` (at the module's load).
py::object MakeXTskXcp(const std::string& module_);
// Makes the class `_XTaskError` in module `module_` (at the module's load).
py::object MakeXTaskError(const std::string& module_);
// Makes `_PTException` and `_PTWrappedException` in `m_`.
void MakePTExceptions(py::module_& m_);

}  // namespace qyr::gatefaults
