// The connector access point `_CoreGateLinkAP`, in the form its callers need so far: the
// published API connector and its access lock (two class attributes, none at load), the
// publication and withdrawal, the connection test, the reset, and the queries of the
// message manager and the API entry (the lifecycle's error state and failure view, the
// calling thread's task and callback-defined task, a task by id, whether a task runs),
// which forward to the published connector or answer neutral values while none is
// published. The lock is held only for one read of the connector or one publication;
// nothing is called while it is held, and the connector's operations run without it.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::coregatelinkside {

// True when an access lock is installed and, read while it is held, a connector is stored.
bool _APIsCoreGateLinked();
inline bool IsFwApiDisconnected() { return !_APIsCoreGateLinked(); }
// The connector's `_FwCNIsLcErrorFree()`, or the failure record's answer while none is
// published.
py::object _APIsLcErrorFree();
// The calling thread's application task (`FwCNGetCurXTask()`), none while disconnected.
py::object _APGetCurXTask();
// The task of that id (`FwCNGetXTask(xtUID_)`); an id equal to 0 asks for the calling
// thread's task.
py::object _APGetXTask(py::handle xtUID_);
// The framework's stop, join, unit joins and termination, forwarded to the published
// connector's `FwCN...` operation; while none is published: false, false, (0, none),
// (0, none) and 0.
py::object _APStopFW();
py::object _APJoinFW();
py::object _APJoinTasks(py::handle tasks_, py::handle timeout_);
py::object _APJoinProcesses(py::handle procs_, py::handle timeout_);
py::object _APTerminateProcesses(py::handle procs_);
// The connector's failure view (`_FwCNGetLcFailure()`), or the failure record's.
py::object _APGetLcFailure();
// Whether the task of that id runs (`_FwCNIsXTaskRunning(xtUID_)`); false while disconnected.
py::object _APIsXTaskRunning(py::handle xtUID_);
// The calling thread's callback-defined task object (`FwCNGetCurRcTask()`), none while
// disconnected.
py::object _APGetCurRcTask();
// Installs the lock unless one is, then stores the connector under the installed lock; a
// withdrawal (none) drops the lock in the same hold.
void _APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_);
// Clears connector and lock, for every command.
void _DepInjection(py::handle dinjCmd_);

}  // namespace qyr::coregatelinkside
