// A process-wide count of the rows the task manager files and takes out. A send keeps its
// answers about its sender and receiver while the count stays the same, so the messages read
// it below the tasks that move it. Out of line (rowsepoch.cpp): one count for the core library
// and every binding module.
#pragma once

#include <atomic>
#include <cstdint>

#include "qyrbelrte/_qrte/pyx/routeepoch.hpp"

namespace qyr::rowsepoch {

std::atomic<uint64_t>& RowsEpoch();
inline void BumpRows() {
  RowsEpoch().fetch_add(1, std::memory_order_acq_rel);
  pyx::memo::NoteRouteChange();
}

}  // namespace qyr::rowsepoch
