#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobstatecount.hpp"

namespace qyr::jobstate::detail {

// Constant-initialised: counted from before any static constructor runs.
constinit std::atomic<uint64_t> gTaskEpoch{0};

}  // namespace qyr::jobstate::detail
