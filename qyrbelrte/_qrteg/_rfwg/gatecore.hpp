// The API gate's factories (least form): `_HMCTX`, the factory of the task-exception facade.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatecore {

// The front end's task exception (`_XTskXcp`, an `ITaskException`) wrapping `txcp_`.
py::object _HMCTX(py::handle txcp_);

}  // namespace qyr::gatecore
