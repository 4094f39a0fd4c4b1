// The API entry `_CoreGateRoot`, in the form its callers need so far: the start request and
// the framework queries the front end makes through the gate.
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
// The start request: freezes the runtime policy (which must be valid), refuses a second
// start, takes the options as a list (one text is split at white space, an empty one or none
// is no option), then the start-up policy and the lifecycle manager's creation with a new
// owner pass; true once the framework runs.
bool FwApiStartQyrFW(py::handle startOptions_);
py::object FwApiIsLcErrorFree();
py::object FwApiGetLcFailure();
py::object FwApiIsXTaskRunning(py::handle xtUID_);

}  // namespace qyr::coregateroot
