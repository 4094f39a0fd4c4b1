// API gate (least form): the factory of the message facade that application callbacks
// receive for an API-level message. The facade class is read from the class reference
// `_CXMessage` at each call, so the facade module may bind it after this one is loaded.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatecore {

// `_CXMessage(msg_)`; the facade module is imported when no class is bound yet.
py::object _HMCM(py::handle msg_);

}  // namespace qyr::gatecore
