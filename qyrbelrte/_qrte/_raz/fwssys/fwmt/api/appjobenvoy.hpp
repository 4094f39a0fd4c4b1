// Task agent (least form): the agent behind one application task, made by the task facade
// with itself and its configuration (`_AppJobEnvoy(xti_, xtCfg_)`, an `_IUTAgent`). It
// makes the task's user task and keeps it, with the facade, only when the user task
// attached to the framework; otherwise it keeps neither and answers every member with a
// fixed value for its whole life, reporting nothing. A valid agent forwards each member to
// the user task (sending and broadcasting: to the message manager's class operations) and
// answers what it answers. Its two slots are written by the constructor only; it takes no
// lock. The full agent replaces this module.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::appjobenvoy {

// Makes the class in module `module_`.
py::object MakeAppJobEnvoyClass(const std::string& module_);

}  // namespace qyr::appjobenvoy
