// Task manager access: the public face of the task manager, the class-level slot that
// holds the installed task manager, and the accessors through which the rest of the
// runtime reaches it; the end notices and the running tasks that the state holder gives.
#pragma once

#include <cstdint>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobrosterface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// The facade base of the task manager implementation. It adds no state, lock or check:
// every operation hands its arguments unchanged (by keyword) to the implementation's
// operation of the same name with a leading underscore (CancelTask to _StopTask) and
// answers its answer; what the implementation raises passes through. The implementation
// is this same object: its `_ITMgrImpl` part, or, for an object without one, its
// operations looked up by name.
//
// The implementation writes the class-level slot `_theTMgrImpl` at the end of its
// construction and clears it at the start of its clean-up.
class _TaskManager : public _AbsSlotsObject {
 public:
  _TaskManager() = default;

  // The slot (the installed task manager, or none). Need the GIL.
  static py::object _GetTheTMgrImpl();
  static void _SetTheTMgrImpl(py::object impl_);
  // Whether the slot holds a task manager; lock-free and callable without the GIL, so
  // lock code can skip the look-up while no task manager exists.
  static bool _IsTMgrInstalled();

  // The facade. All need the GIL.
  py::object isTMgrAvailable();
  py::object IsCurTask(py::object taskID_);
  py::object CreateTask(py::object fwtPrf_, py::object rbl_, py::object taskName_, py::object enclHThrd_,
                        py::object rmask_, py::object delayedStartMS_, py::object args_, py::object kwargs_,
                        py::object tpAttrs_, py::object bStart_, py::object tskOpPCheck_);
  py::object CreateThread(py::object fwthrdPrf_, py::object ruzarConn_, py::object taskName_, py::object enclHThrd_,
                          py::object bStart_, py::object thrdTgtCIF_, py::object args_, py::object kwargs_,
                          py::object tpAttrs_, py::object tskOpPCheck_);
  py::object GetCurJobEmblem();
  py::object GetTask(py::object taskID_, py::object bDoWarn_);
  py::object GetTaskID(py::object taskName_);
  py::object GetJobEmblem(py::object taskID_, py::object bDoWarn_);
  py::object GetTaskError(py::object taskID_);
  py::object StartTask(py::object taskID_, py::object tskOpPCheck_);
  py::object StopTask(py::object taskID_, py::object bCancel_, py::object bRemoveTask_, py::object tskOpPCheck_);
  py::object CancelTask(py::object taskID_, py::object bRemoveTask_, py::object tskOpPCheck_);
  py::object JoinTask(py::object taskID_, py::object timeout_, py::object tskOpPCheck_);
  py::object SelfCheckTask(py::object taskID_);
  py::object StartRUzar(py::object utConn_, py::object tskOpPCheck_);
  py::object StopRUzar(py::object utConn_, py::object bCancel_, py::object bCleanupDriver_, py::object tskOpPCheck_);
  py::object JoinRUzar(py::object utConn_, py::object timeout_, py::object tskOpPCheck_);

  // The Python object of this facade (Python: `_TaskManager__impl`); none while C++ alone
  // holds it.
  py::object _PySelf() const;

 private:
  using KwArgs = std::initializer_list<std::pair<const char*, py::handle>>;
  // Calls the implementation: through its `_ITMgrImpl` part when it has one, else the
  // operation `name_` by name with `kw_` as keyword arguments.
  template <class F>
  py::object Forward(const char* name_, KwArgs kw_, F viaImpl_);
  py::object ByName(const char* name_, KwArgs kw_);
  _ITMgrImpl* ImplPart();
};

// The installed task manager, or none; the two differ only in the view their callers take
// (the public face, or the internal view `_ITTMgr`). Need the GIL.
py::object _JobRoster();
py::object _TJobRoster();

// End notices: which tasks a task manager's tables may hold a row of ended tasks for. The
// state holder notes a task that reaches an end state or is cleaned up; a thread that had a
// row of its own notes that row's task when the thread ends (`bThreadEnded_`). A notice is
// the task's address only (no reference, no Python), so it can be given under any lock,
// also at exit; it is dropped while no task manager is installed. The task manager takes
// the notices at its next request and checks each task itself.
namespace jobroster {
struct EndNotice {
  uintptr_t task;
  bool threadEnded;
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
