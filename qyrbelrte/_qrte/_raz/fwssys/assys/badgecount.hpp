#pragma once
// A process-wide count of task badge changes: a task's badge replaced or dropped, a badge
// cleaned up. Whoever keeps a task id read through a badge reads the badge again once it
// moved. Wakes nobody; needs no lock and no GIL.
#include <atomic>
#include <cstdint>

#include "qyrbelrte/_qrte/pyx/routeepoch.hpp"

namespace qyr::badgecount {

// Out of line: the inline readers below are compiled into the binding modules too, whose
// own copy of an inline variable would be another count.
std::atomic<uint64_t>& Count();
inline uint64_t Read() { return Count().load(std::memory_order_acquire); }
inline void Bump() {
  Count().fetch_add(1, std::memory_order_acq_rel);
  pyx::memo::NoteRouteChange();
}

}  // namespace qyr::badgecount
