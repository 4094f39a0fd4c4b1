// What a send asks of the API connector's access point (`coregatelinkside`, on the lifecycle
// floor) and of the lifecycle manager behind it: the published connector, its error-free
// query, the calling thread's task and a task by id, and whether the connector is exactly
// the runtime's own manager. The access point's file fills the table when the core library
// loads, so it is whole before any Python runs; unfilled, every query answers what the
// access point answers while nothing is published. Need the GIL.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatelinkport {

struct Hooks {
  // The published connector as the forwarders read it, none while disconnected.
  py::object (*connector)() = nullptr;
  // The connector's `_FwCNIsLcErrorFree()` (none given: the failure record's answer).
  py::object (*isLcErrorFreeOf)(py::handle cn_) = nullptr;
  // The calling thread's application task, and the task of an id (0: the calling one).
  py::object (*curXTask)() = nullptr;
  py::object (*xTask)(py::handle xtUID_) = nullptr;
  // The runtime's own manager's answer in C++: 1 or 0; -1 for any other connector.
  int (*ownIsLcErrorFree)(py::handle cn_) = nullptr;
  // Whether the connector is an instance of exactly the lifecycle manager's bound class.
  bool (*isOwnManager)(py::handle cn_) = nullptr;
};

void Fill(const Hooks& hooks_);

namespace detail {
extern Hooks gHooks;
}

inline py::object Connector() {
  auto* f = detail::gHooks.connector;
  return f ? f() : py::object(py::none());
}
inline py::object IsLcErrorFreeOf(py::handle cn_) {
  auto* f = detail::gHooks.isLcErrorFreeOf;
  return f ? f(cn_) : py::object(py::bool_(true));
}
inline py::object CurXTask() {
  auto* f = detail::gHooks.curXTask;
  return f ? f() : py::object(py::none());
}
inline py::object XTask(py::handle xtUID_) {
  auto* f = detail::gHooks.xTask;
  return f ? f(xtUID_) : py::object(py::none());
}
inline std::optional<bool> OwnIsLcErrorFree(py::handle cn_) {
  auto* f = detail::gHooks.ownIsLcErrorFree;
  const int v = f ? f(cn_) : -1;
  if (v < 0) return std::nullopt;
  return v != 0;
}
inline bool IsOwnManager(py::handle cn_) {
  auto* f = detail::gHooks.isOwnManager;
  return f && f(cn_);
}

}  // namespace qyr::gatelinkport
