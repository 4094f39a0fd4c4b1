// The connector access point `_CoreGateLinkAP`: where the runtime finds the API connector
// of the running framework (the lifecycle manager) without holding a reference to it. Two
// class attributes hold the state, none at load: the access lock `__theCAL` (the lock the
// first publisher handed in, the manager's recursive API lock) and the published connector
// `__theFwCN`; they are read as the class's look-up finds them by interned name, so a value
// put on the class from Python is the one seen. The runtime's connector is called in C++
// unless its class overrides the operation; a stand-in by name.
//
// The lock is held only for one read of the connector (the connection test) or one
// publication or withdrawal; nothing is called while it is held. A forwarder tests the
// connection, then reads the connector once without the lock and calls it with no lock of
// the access point held: a withdrawal between test and call gives the fallback, never a
// missing connector. While nothing is published every query answers a neutral value, and
// the two lifecycle-failure queries the process-wide failure record's answer, so the result
// of a run stays readable after its end. Reports nothing, owns nothing.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::coregatelinkside {

// True when an access lock is installed and, read while it is held, a connector is stored.
bool _APIsCoreGateLinked();
// The same test without the access lock (the lifecycle manager's API lock), for callers that
// hold locks which come after it: a task's state mutex (a state change updating its
// application task's connection). One read of the class attribute, which a publication or
// withdrawal replaces whole.
bool IsCoreGateLinkedNoWait();
inline bool IsFwApiDisconnected() { return !_APIsCoreGateLinked(); }
// The connector's `_FwCNIsLcErrorFree()`, or the failure record's answer while none is
// published.
py::object _APIsLcErrorFree();
// The same query of a connector read before (`_APConnector()`, none while disconnected), for
// a caller that reads the connector once for several queries.
py::object IsLcErrorFreeOf(py::handle cn_);
// Whether the task of that id runs (`_FwCNIsXTaskRunning(xtUID_)`); false while disconnected.
py::object _APIsXTaskRunning(py::handle xtUID_);
// The connector's failure view (`_FwCNGetLcFailure()`), or the failure record's.
py::object _APGetLcFailure();
// The task of that id (`FwCNGetXTask(xtUID_)`); an id equal to 0 asks for the calling
// thread's task.
py::object _APGetXTask(py::handle xtUID_);
// The published connector as the forwarders read it (after the connection test), none
// while disconnected.
py::object _APConnector();
// The calling thread's application task (`FwCNGetCurXTask()`), none while disconnected.
py::object _APGetCurXTask();
// The calling thread's callback-defined task object (`FwCNGetCurRcTask()`), none while
// disconnected.
py::object _APGetCurRcTask();
// Stop and join of the framework; false while disconnected.
py::object _APStopFW();
py::object _APJoinFW();
// Joins: a new pair (number joined, items not joined); (0, none) while disconnected.
py::object _APJoinTasks(py::handle tasks_, py::handle timeout_);
py::object _APJoinProcesses(py::handle procs_, py::handle timeout_);
// The connector's `FwCNTerminateProcesses(procs_)`, 0 while none is published; takes no
// lock (the connector answers 0 itself while it is not available).
py::object _APTerminateProcesses(py::handle procs_);
// Installs the lock unless one is, then stores the connector under the installed lock; a
// withdrawal (none) drops the lock in the same hold.
void _APSetCoreGateLink(py::handle fwConnecctor_, py::handle connAccessLck_);
// A new pair of the two values of a join's answer (anything else raises as unpacking does).
py::object JoinPair(py::handle answer_);
// Clears connector and lock, for every command, without taking the lock.
void _DepInjection(py::handle dinjCmd_);

}  // namespace qyr::coregatelinkside
