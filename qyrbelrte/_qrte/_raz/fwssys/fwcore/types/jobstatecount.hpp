// The count of task state changes itself (jobstate::Epoch): read by clients on the types
// floor that keep a fact until any task's state moves (a proxy client's mode seen last).
// The changes and the waits for them are `assys/jobstateepoch.hpp`'s.
#pragma once

#include <atomic>
#include <cstdint>

namespace qyr::jobstate {

namespace detail {
extern std::atomic<uint64_t> gTaskEpoch;
}  // namespace detail

// The number of state changes so far (any task, any thread); needs no lock and no GIL.
inline uint64_t Epoch() { return detail::gTaskEpoch.load(std::memory_order_acquire); }

}  // namespace qyr::jobstate
