// Connector access point (least form): `_CoreGateLinkAP`, the one place at which the
// runtime finds the API connector of the running framework. A connector publishes itself
// here with its access lock (`_APSetCoreGateLink`) and withdraws itself the same way; the
// queries forward to the published connector, or answer neutral values (the process-wide
// failure record for the lifecycle's error state) while nothing is published. This form
// holds the publication, the reset and the queries of the message manager.
//
// The pair (access lock, connector) lives in the class attributes `__theCAL` and
// `__theFwCN`. The lock is held only for one read of the connector or one publication;
// nothing is called while it is held, and the connector's operations run without it.
// Needs the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

struct _CoreGateLinkAP {
  // Connected: an access lock is installed and, read under it, a connector is published.
  static bool _APIsCoreGateLinked();
  static bool IsFwApiDisconnected() { return !_APIsCoreGateLinked(); }
  // The connector's `_FwCNIsLcErrorFree()`, or the failure record's answer while none is
  // published.
  static py::object _APIsLcErrorFree();
  // The calling thread's application task (`FwCNGetCurXTask()`), none while disconnected.
  static py::object _APGetCurXTask();
  // The task of that id (`FwCNGetXTask(xtUID_)`); an id equal to 0 asks for the calling
  // thread's task.
  static py::object _APGetXTask(py::handle xtUID_);
  // Installs `connAccessLck_` unless a lock is installed, then stores the connector under
  // the installed lock; a connector of none also drops the lock.
  static void _APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_);
  // Forgets both, whatever the command.
  static void _DepInjection(py::handle dinjCmd_);

  // The class object (made by the binding module, imported at first use).
  static py::handle PyClass();
};

}  // namespace qyr
