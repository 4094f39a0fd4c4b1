// The count that a send's kept route stands under (`fwmt/api/letterroute.hpp`): moved by
// every writer of what a route's checks read. Each of the runtime's change counts (the run
// epoch, task states, task manager rows, links, badges, the error-free query's writes, the
// dispatch registry) moves it as it moves itself, so a route kept under it is asked afresh
// after any change that one of them counts; a writer added to one of them counts here too.
// Needs no lock and no GIL.
#pragma once

#include <atomic>
#include <cstdint>

namespace qyr::pyx::memo {

// Defined in the core library (one count for every module).
extern std::atomic<uint64_t> gRouteEpoch;
inline uint64_t RouteEpoch() { return gRouteEpoch.load(std::memory_order_acquire); }
inline void NoteRouteChange() { gRouteEpoch.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace qyr::pyx::memo
