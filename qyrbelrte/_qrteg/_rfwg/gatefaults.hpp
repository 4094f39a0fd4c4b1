// Public object facades handed to the front end (least form): the task-exception facade
// `_XTskXcp`, an exception of the front end's `ITaskException` interface that wraps the
// runtime's task exception in an `_XTaskXcpBase` and answers from it, and the task-error
// facade `_XTaskError`, an `ITaskError` that answers from the error value it wraps, and the
// child-process exception facades. All read the wrapped object at each query; nothing is
// checked, locked or cached. Need the GIL.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatefaults {

// Makes the class `_XTskXcp` in module `module_` (at the module's load).
py::object MakeXTskXcp(const std::string& module_);
// Makes the class `_XTaskError` in module `module_` (at the module's load).
py::object MakeXTaskError(const std::string& module_);

// Least form: the child-process exception facades `_PTException` (of `IPTException`) and
// `_PTWrappedException` (also of `IPTWrappedException`, for a record whose reason is only a
// text), made in `m_`. They read the record they wrap at each query.
void MakePTExceptions(py::module_& m_);

}  // namespace qyr::gatefaults
