// Process-wide counts of the changes a send's kept answers about its sender and receiver
// depend on: `Link` for the links of application tasks (a user task's mirror, the mirror's
// connection, task id and state, the connection's mirror, configuration and snapshot, the
// snapshot's state), `Vital` for the framework's error-free state (the vitality and history
// masks and their installs). Each writer counts after its write; a reader reads the count
// before it asks, so an answer kept under a count is never older than the count says.
// Neither needs a lock nor the GIL.
#pragma once

#include <atomic>
#include <cstdint>

namespace qyr::linkepoch {

inline std::atomic<uint64_t> gLink{0}, gVital{0};

inline uint64_t Link() { return gLink.load(std::memory_order_seq_cst); }
inline void BumpLink() { gLink.fetch_add(1, std::memory_order_seq_cst); }
inline uint64_t Vital() { return gVital.load(std::memory_order_seq_cst); }
inline void BumpVital() { gVital.fetch_add(1, std::memory_order_seq_cst); }

}  // namespace qyr::linkepoch
