// The hooks of a framework task `self_` towards the lifecycle proxy, whose members they
// read by attribute (so that a task class written in Python answers alike). Python reaches
// them as the static members `_HMPKUSTZ`, `_HMPKUSLF` and `_HMPKBA` of `_VitalBrokerUser`.
// - the state hook sets the state under the task's state mutex and answers the state
//   reached (none for an invalid task). Before it takes the mutex it lets the failure
//   hook run for an application task's abort by command: error processing holds the
//   task's data mutex while it changes the state, and the failure hook reads under it.
// - the failure hook answers whether it handed a clone of the task's fatal error to the
//   proxy; a task without proxy keeps its failure (and the log its impact).
// - the exception hook answers the execution command with which the task goes on.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::jobvitalhooks {

py::object _HMPKUSTZ(py::handle self_, py::handle newState_, bool bSetOnly_ = false);
bool _HMPKUSLF(py::handle self_);
py::object _HMPKBA(py::handle self_, py::handle xcp_, bool bCaughtByApiXtor_ = true);

}  // namespace qyr::jobvitalhooks
