// Message facade (least form): `_XMessage`, the object through which an application
// callback sees an API-level framework message, derived from the front end's `IMessage`.
// It wraps the message without copying it and lets go of it when it is detached.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gateletters {

// Makes the class in module `module_`.
py::object MakeXMessageClass(const std::string& module_);

}  // namespace qyr::gateletters
