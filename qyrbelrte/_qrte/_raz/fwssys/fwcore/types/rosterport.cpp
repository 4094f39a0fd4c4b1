/*
 * Forwards questions about tasks and the task manager to functions that a higher layer supplies
 * through Fill, so callers here need not link to the task code. Each wrapper first tests its entry
 * and gives a neutral answer while it is empty: none, a null object, false or -1. CurTask and
 * TaskManager also require the installed flag. Fill must come before the first question, since
 * gQueries is read without a lock.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"

#include <atomic>

namespace qyr::rosterport {

namespace {
std::atomic<bool> gInstalled{false};
// Filled before any Python runs; read only.
Queries gQueries;
}  // namespace

// The acquire load pairs with the release store in SetTMgrInstalled: a thread that reads true also
// sees what the installing thread wrote before raising the flag.
bool TMgrInstalled() { return gInstalled.load(std::memory_order_acquire); }

void SetTMgrInstalled(bool bInstalled_) { gInstalled.store(bInstalled_, std::memory_order_release); }

void Fill(const Queries& queries_) { gQueries = queries_; }

// A none here means no task or no manager, while a null object passed on from the query means that
// the question failed; callers have to tell the two apart.
py::object CurTask() {
  if (!TMgrInstalled() || !gQueries.curTask) return py::none();
  return gQueries.curTask();
}

py::object TaskManager() {
  if (!TMgrInstalled() || !gQueries.taskManager) return py::none();
  return gQueries.taskManager();
}

// The null object carries no Python error; it tells the caller to read the attribute by name. The
// installed flag plays no part.
py::object TaskUID(py::handle task_) {
  if (!gQueries.taskUID) return py::object();
  return gQueries.taskUID(task_);
}

py::object TaskName(py::handle task_) {
  if (!gQueries.taskName) return py::object();
  return gQueries.taskName(task_);
}

int TaskValid(py::handle task_) { return gQueries.taskValid ? gQueries.taskValid(task_) : -1; }

py::object EmblemFieldOf(py::handle emblem_, EmblemField field_) {
  if (!gQueries.emblemField) return py::object();
  return gQueries.emblemField(emblem_, field_);
}

// With the entry empty, the && stops before the call and answer_ stays as the caller passed it, so
// read it only after true.
bool NotifyTaskError(py::handle taskError_, py::handle errLog_, py::object& answer_) {
  return gQueries.notifyTaskError && gQueries.notifyTaskError(taskError_, errLog_, answer_);
}

const pyx::Name& EmblemFieldName(EmblemField f_) {
  static const pyx::Name kName("dtaskName"), kTaskID("dtaskUID"), kListener("hasForeignErrorListnerTaskRight"),
      kHead("isCoreHead"), kTarget("hasDieXcpTargetTaskRight"), kDelegate("hasDieExceptionDelegateTargetTaskRight"),
      kObserver("hasErrorObserverTaskRight"), kAuto("isAutoEnclosed");
  switch (f_) {
    case EmblemField::kName: return kName;
    case EmblemField::kTaskID: return kTaskID;
    case EmblemField::kForeignListener: return kListener;
    case EmblemField::kCoreHead: return kHead;
    case EmblemField::kDieXcpTarget: return kTarget;
    case EmblemField::kDieXcpDelegateTarget: return kDelegate;
    case EmblemField::kErrorObserver: return kObserver;
    // kAutoEnclosed arrives here, as would a member added without its own case.
    default: return kAuto;
  }
}

bool TaskErrorMemberOf(py::handle record_, TaskErrorMember m_, py::object& answer_) {
  return gQueries.taskErrorMember && gQueries.taskErrorMember(record_, m_, answer_);
}

bool ConnCurrentError(py::handle conn_, bool clear_, py::object& answer_) {
  return gQueries.connCurrentError && gQueries.connCurrentError(conn_, clear_, answer_);
}

bool TaskLcCompID(py::handle task_, py::object& answer_) {
  return gQueries.taskLcCompID && gQueries.taskLcCompID(task_, answer_);
}

bool ProxyInfoReplacementData(py::handle tmgr_, py::object& answer_) {
  return gQueries.proxyInfoReplacementData && gQueries.proxyInfoReplacementData(tmgr_, answer_);
}

const pyx::Name& TaskErrorMemberName(TaskErrorMember m_) {
  static const pyx::Name kEntry("_currentErrorEntry"), kUID("currentErrorUniqueID"), kFatal("isFatalError"),
      kClear("ClearError");
  switch (m_) {
    case TaskErrorMember::kEntry: return kEntry;
    case TaskErrorMember::kErrorUID: return kUID;
    case TaskErrorMember::kFatal: return kFatal;
    default: return kClear;
  }
}

bool EnclosingCurThread() { return gQueries.enclosingCurThread && gQueries.enclosingCurThread(); }
py::object PhaseNA() { return gQueries.phaseNA ? gQueries.phaseNA() : py::none(); }

}  // namespace qyr::rosterport
