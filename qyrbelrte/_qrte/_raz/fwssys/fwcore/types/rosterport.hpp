// What the floors below the tasks ask of the task manager and its tasks
// (docs/internals/ports.md): whether a task manager is installed, the calling thread's task,
// the task manager itself, a task's id, whether the calling thread is being enclosed and the
// task kit's "no phase". The
// locks, the logging and the errors ask; the task manager's file fills the questions in when
// the core library loads (tsk/jobroster.cpp) and sets the flag when a task manager installs
// itself. While the flag is down nobody asks the task manager.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::rosterport {

// The fields of a task's emblem that the errors read (as the emblem's members name them).
enum class EmblemField {
  kName, kTaskID, kForeignListener, kCoreHead, kDieXcpTarget, kDieXcpDelegateTarget, kErrorObserver, kAutoEnclosed
};
// The member's name, for the look-up by name.
const pyx::Name& EmblemFieldName(EmblemField f_);

// The members of a task's error record that the logging reads.
enum class TaskErrorMember { kEntry, kErrorUID, kFatal, kClear };
// The member's name, for the look-up by name.
const pyx::Name& TaskErrorMemberName(TaskErrorMember m_);

struct Queries {
  // The calling thread's task as the task manager answers it: none without a task, null (its
  // error cleared) when the question failed. Never raises; needs the GIL.
  py::object (*curTask)() = nullptr;
  // The installed task manager (its internal view), none without one. Needs the GIL.
  py::object (*taskManager)() = nullptr;
  // `dtaskUID` of a task of the runtime's own whose member is bound C++; null for any other
  // object (the caller reads the attribute by name). What the read raises passes; needs the GIL.
  py::object (*taskUID)(py::handle task_) = nullptr;
  // `dtaskName` of a task of the runtime's own whose member is bound C++; null for any other
  // object (read by name). What the read raises passes; needs the GIL.
  py::object (*taskName)(py::handle task_) = nullptr;
  // `isValid` of a task of the runtime's own whose member is bound C++: 1 or 0; -1 for any
  // other object (read by name). Needs the GIL.
  int (*taskValid)(py::handle task_) = nullptr;
  // A field of a task emblem of the runtime's own whose member is bound C++; null for any
  // other object (read by name). Needs the GIL.
  py::object (*emblemField)(py::handle emblem_, EmblemField field_) = nullptr;
  // `_OnErrorNotification(errLog_)` of a task's error record of the runtime's own whose
  // member is bound C++, its answer in `answer_`; false for any other object (called by
  // name). What it raises passes.
  bool (*notifyTaskError)(py::handle taskError_, py::handle errLog_, py::object& answer_) = nullptr;
  // A member of a task's error record of the runtime's own whose member is bound C++, its
  // answer in `answer_` (none for kClear); false for any other object (read by name).
  bool (*taskErrorMember)(py::handle record_, TaskErrorMember m_, py::object& answer_) = nullptr;
  // `_currentError` (or `_ClearCurrentError`, `clear_`) of an application task's connection
  // whose member is bound C++; false for any other object (read by name).
  bool (*connCurrentError)(py::handle conn_, bool clear_, py::object& answer_) = nullptr;
  // `GetLcCompID()` of a task of the runtime's own; false for any other object.
  bool (*taskLcCompID)(py::handle task_, py::object& answer_) = nullptr;
  // `_GetProxyInfoReplacementData()` of the runtime's own task manager (asked for every log
  // line); false for any other object (called by name).
  bool (*proxyInfoReplacementData)(py::handle tmgr_, py::object& answer_) = nullptr;
  // Whether the calling thread's automatic enclosure is in progress (the task module's bag of
  // such threads). What the look-up raises passes; needs the GIL.
  bool (*enclosingCurThread)() = nullptr;
  // The execution phase `eNA` as the task kit's enumeration binds it (its module imported
  // first, for callers in C++ that never imported it). Needs the GIL.
  py::object (*phaseNA)() = nullptr;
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
// As Queries::taskName, taskValid and emblemField; null (-1) before the port is filled.
py::object TaskName(py::handle task_);
int TaskValid(py::handle task_);
py::object EmblemFieldOf(py::handle emblem_, EmblemField field_);
bool NotifyTaskError(py::handle taskError_, py::handle errLog_, py::object& answer_);
// As the queries of the same names; false before the port is filled.
bool TaskErrorMemberOf(py::handle record_, TaskErrorMember m_, py::object& answer_);
bool ConnCurrentError(py::handle conn_, bool clear_, py::object& answer_);
bool TaskLcCompID(py::handle task_, py::object& answer_);
bool ProxyInfoReplacementData(py::handle tmgr_, py::object& answer_);
// As Queries::enclosingCurThread; false before the port is filled.
bool EnclosingCurThread();
// As Queries::phaseNA; none before the port is filled.
py::object PhaseNA();

}  // namespace qyr::rosterport
