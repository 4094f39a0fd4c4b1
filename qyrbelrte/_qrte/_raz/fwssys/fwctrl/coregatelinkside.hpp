// The connector access point `_CoreGateLinkAP`, in the form its callers need so far: the
// published API connector and its access lock (two class attributes, none at load), the
// publication and withdrawal, the connection test, the reset, and the forwards of the
// lifecycle's error-free test and of the calling thread's application task.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::coregatelinkside {

// True when an access lock is installed and, read while it is held, a connector is stored.
bool _APIsCoreGateLinked();
// Installs the lock unless one is, then stores the connector under the installed lock; a
// withdrawal (none) drops the lock in the same hold.
void _APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_);
// The connector's `_FwCNIsLcErrorFree()`; while none is published, the process-wide
// failure record's answer.
bool _APIsLcErrorFree();
// The connector's `FwCNGetCurXTask()` (the calling thread's application task), none while
// none is published.
py::object _APGetCurXTask();
// Clears connector and lock, for every command.
void _DepInjection(py::handle dinjCmd_);

}  // namespace qyr::coregatelinkside
