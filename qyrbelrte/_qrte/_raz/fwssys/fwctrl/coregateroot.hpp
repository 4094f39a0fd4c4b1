// The API entry `_CoreGateRoot`: the class operations through which the API gate serves the
// front end's framework and information requests. Apart from the start request every
// operation is one forwarding call (to the access point, the system facts or the version
// record) that adds no check, report, lock or state.
//
// The start request runs on the caller's thread: interpreter version, the runtime
// configuration policy (frozen here, for good, and required valid), an interpreter without
// a global interpreter lock, a second start (also one after an earlier run while
// multiprocessing is enabled: the child-process connection takes one manager per process,
// so a second set-up could only fail), the options (a text is split at white space),
// the start-up pass (a hash of this module's path, its folder and the options), then the
// lifecycle manager's start-up policy and the manager itself, whose creation blocks until
// the framework's set-up has run. Start requests are serialised: a process-wide mark, tested
// and set with the second-start test, makes a request that finds a start under way refuse
// as a second start (two overlapping requests would otherwise both reach the manager's
// creation, and the later one would book a set-up failure into the running start's record).
//
// The classes it calls are module attributes read at each use (`_SystemInfo`, `_FwVersion`,
// `_CoreEnvSetup`, `_CoreGateLinkAP`, `_LcManager`), so tests stand doubles in for them.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::coregateroot {

// The stop, join, unit joins and termination of the framework: the access point's answers.
py::object FwApiStopQyrFW();
py::object FwApiJoinQyrFW();
py::object FwApiJoinTasks(py::handle tasks_, py::handle timeout_);
py::object FwApiJoinProcesses(py::handle procs_, py::handle timeout_);
py::object FwApiTerminateProcesses(py::handle procs_);

// Whether an API connector is published at the access point.
bool FwApiIsFwAvailable();
bool FwApiStartQyrFW(py::handle startOptions_);

}  // namespace qyr::coregateroot
