#pragma once
// The count of the writes that the per-send error-free answer reads: a failure record set
// or cleared, the run's history installed or changed, a lifecycle state mask changed, the
// manager's API lock or guard replaced, a guard cleaned up. Each writer bumps it after its
// write; a reader keeps an answer for the count it read before computing it.
#include <atomic>
#include <cstdint>

#include "qyrbelrte/_qrte/pyx/routeepoch.hpp"

namespace qyr::lcfreecount {

std::atomic<uint64_t>& Count();
inline uint64_t Read() { return Count().load(std::memory_order_acquire); }
inline void Bump() {
  Count().fetch_add(1, std::memory_order_acq_rel);
  pyx::memo::NoteRouteChange();
}

}  // namespace qyr::lcfreecount
