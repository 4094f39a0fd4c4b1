// The connector access point `_CoreGateLinkAP`, in the form its callers need so far: the
// published API connector and its access lock (two class attributes, none at load), the
// publication and withdrawal, the connection test and the reset.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::coregatelinkside {

// True when an access lock is installed and, read while it is held, a connector is stored.
bool _APIsCoreGateLinked();
// Installs the lock unless one is, then stores the connector under the installed lock; a
// withdrawal (none) drops the lock in the same hold.
void _APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_);
// Clears connector and lock, for every command.
void _DepInjection(py::handle dinjCmd_);

}  // namespace qyr::coregatelinkside
