// What the locks ask of the task manager and its tasks, which stand above them
// (docs/internals/ports.md): whether a task manager is installed, the calling thread's task,
// the task manager itself and a task's id. The task manager's file fills the questions in
// when the core library loads (tsk/jobroster.cpp) and sets the flag when a task manager
// installs itself; while the flag is down the locks ask nothing.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::lockkitport {

struct Queries {
  // The calling thread's task as the task manager answers it: none without a task, null (its
  // error cleared) when the question failed. Never raises; needs the GIL.
  py::object (*curTask)() = nullptr;
  // The installed task manager (its internal view), none without one. Needs the GIL.
  py::object (*taskManager)() = nullptr;
  // `dtaskUID` of a task of the runtime's own whose member is bound C++; null for any other
  // object (the caller reads the attribute by name). What the read raises passes; needs the GIL.
  py::object (*taskUID)(py::handle task_) = nullptr;
};

// Whether a task manager is installed: lock-free and callable without the GIL, so lock
// code skips the questions while there is none.
bool TMgrInstalled();
void SetTMgrInstalled(bool bInstalled_);
// Once, at the load of the core library.
void Fill(const Queries& queries_);

// The calling thread's task (as Queries::curTask); none while no task manager is installed.
py::object CurTask();
// The installed task manager; none while there is none.
py::object TaskManager();
// As Queries::taskUID; null before the port is filled.
py::object TaskUID(py::handle task_);

}  // namespace qyr::lockkitport
