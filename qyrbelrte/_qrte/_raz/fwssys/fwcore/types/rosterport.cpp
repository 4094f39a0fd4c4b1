#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"

#include <atomic>

namespace qyr::rosterport {

namespace {
std::atomic<bool> gInstalled{false};
// Filled before any Python runs; read only.
Queries gQueries;
}  // namespace

bool TMgrInstalled() { return gInstalled.load(std::memory_order_acquire); }

void SetTMgrInstalled(bool bInstalled_) { gInstalled.store(bInstalled_, std::memory_order_release); }

void Fill(const Queries& queries_) { gQueries = queries_; }

py::object CurTask() {
  if (!TMgrInstalled() || !gQueries.curTask) return py::none();
  return gQueries.curTask();
}

py::object TaskManager() {
  if (!TMgrInstalled() || !gQueries.taskManager) return py::none();
  return gQueries.taskManager();
}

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

bool EnclosingCurThread() { return gQueries.enclosingCurThread && gQueries.enclosingCurThread(); }

}  // namespace qyr::rosterport
