// Message and payload facades (least forms): `_XMessage`, the object through which an
// application callback sees an API-level framework message (an `IMessage`), and
// `_XPayload`, the payload class of the front end (an `IXPayload`) over one runtime
// payload (`_CoreCargo`) that it makes itself and holds until the container is detached.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gateletters {

// Makes the classes in module `module_`.
py::object MakeXMessageClass(const std::string& module_);
py::object MakeXPayloadClass(const std::string& module_);

}  // namespace qyr::gateletters
