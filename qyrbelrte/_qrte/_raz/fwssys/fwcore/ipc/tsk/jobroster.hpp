// Task manager access: the public face of the task manager, the class-level slot that
// holds the installed task manager, and the accessors through which the rest of the
// runtime reaches it; the end notices and the running tasks that the state holder gives.
#pragma once

#include <cstdint>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobrosterfront.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// The task manager's face (`_TaskManager`, `_JobRoster`, `_TJobRoster`): assys/ifs/jobrosterfront.hpp.

// End notices: which tasks a task manager's tables may hold a row of ended tasks for. The
// state holder notes a task that reaches an end state or is cleaned up; a thread that had a
// row of its own notes that row's task when the thread ends (`bThreadEnded_`). A notice is
// the task's address only (no reference, no Python), so it can be given under any lock,
// also at exit; it is dropped while no task manager is installed. The task manager takes
// the notices at its next request and checks each task itself.
namespace jobroster {
struct EndNotice {
  uintptr_t task = 0;
  bool threadEnded = false;
};
void NoteTaskEnd(const void* task_, bool bThreadEnded_ = false);
std::vector<EndNotice> TakeTaskEnds();

// Disconnect notices: a connection of an application task that lets its task go (its
// mirror given up, or its clean-up) notes its own C++ address, so that the task manager
// takes that task's row out at its next request without asking every row's connection.
// Given and dropped as the end notices are.
void NoteDisconnect(const void* conn_);
std::vector<uintptr_t> TakeDisconnects();

// The running tasks of the process, with or without a task manager: the state holder
// notes a task as running from its start to its end (or clean-up), held weakly. The first
// one (or a start of the framework, `RegisterExitHooks`) registers the stop at exit
// (`StopRunningTasks`) with the host's `threading`, whose exit hooks run before it joins
// the threads that are not daemon threads, and the end of the tasks left in the parent of
// a fork (`EndTasksLeftInParent`). Need the GIL.
void NoteTaskRunning(py::handle task_, bool bRunning_);
std::vector<py::object> RunningTasks();
// Registers both hooks once per process; false once the host's exit has begun (too late:
// nothing would stop the tasks at exit).
bool RegisterExitHooks();

// The framework's own step at exit, run first by the stop at exit (the lifecycle's stop
// and join, see vitalchief_exit.hpp). It answers the host threads of the runtime that it
// leaves running (besides the tasks), and sets `interrupted_` when a Ctrl+C ended its
// wait. Set by the framework's first start; need the GIL.
using FrameworkExitStep = std::vector<py::object> (*)(bool& interrupted_);
void SetFrameworkExitStep(FrameworkExitStep step_);
FrameworkExitStep TheFrameworkExitStep();

// These live with the task manager's process events (jobrostercore_process.cpp).
// At interpreter exit: the framework's step first; then asks every running task of the
// runtime to stop and waits for them, about 3 s in all and at least 1 s after the
// framework's step; a task's thread that did not end, and a thread that the framework's
// step left, is taken off the host's list of threads to join (as a daemon thread would
// be) and named in one line. Not the exiting thread's task, nor the automatically
// enclosed threads of the application.
void StopRunningTasks();
// Takes a host thread of the runtime off the host's list of threads to join at exit.
void LeaveToHost(py::handle host_);
// In a child made by the host's fork (a hook registered with the exit stop): the running
// tasks whose threads stayed in the parent end as failed, so that their joins return, and
// the task manager renews its locks.
void EndTasksLeftInParent();
}  // namespace jobroster

}  // namespace qyr
