/*
 * Forwards the locks' questions through one process-wide table of function pointers, with an
 * atomic flag gating the task and manager lookups.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitport.hpp"

#include <atomic>

namespace qyr::lockkitport {

namespace {
std::atomic<bool> gInstalled{false};
// Filled before any Python runs; read only.
Queries gQueries;
}  // namespace

bool TMgrInstalled() { return gInstalled.load(std::memory_order_acquire); }

// Pairs with the acquire load above: a thread that reads true also sees the writes made before
// this store.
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
  // The installed flag is not consulted here, and the fallback is a null handle, not Python's
  // None.
  if (!gQueries.taskUID) return py::object();
  return gQueries.taskUID(task_);
}

}  // namespace qyr::lockkitport
