// The API entry `_CoreGateRoot`, in the form its callers need so far: whether the
// framework is available to the front end's requests.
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

}  // namespace qyr::coregateroot
