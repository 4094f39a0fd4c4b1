// A process-wide count of the changes to the links of application tasks that a send's kept
// answers about its sender and receiver depend on: a user task's mirror, the mirror's
// connection, task id and state, the connection's mirror, configuration and snapshot, the
// snapshot's state. Each writer counts after its write; a reader reads the count before it
// asks, so an answer kept under a count is never older than the count says. Needs no lock
// and no GIL.
#pragma once

#include <atomic>
#include <cstdint>

#include "qyrbelrte/_qrte/pyx/routeepoch.hpp"

namespace qyr::linkepoch {

inline std::atomic<uint64_t> gLink{0};

inline uint64_t Link() { return gLink.load(std::memory_order_seq_cst); }
inline void BumpLink() {
  gLink.fetch_add(1, std::memory_order_seq_cst);
  pyx::memo::NoteRouteChange();
}

}  // namespace qyr::linkepoch
