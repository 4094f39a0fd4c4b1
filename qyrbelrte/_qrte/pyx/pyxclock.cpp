#include "qyrbelrte/_qrte/pyx/pyxclock.hpp"

#include <chrono>

#include <time.h>

namespace qyr::pyx::clock {

namespace {
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

int64_t WallNow() noexcept {
  return duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Taken when the library loads, so that the anchor never waits for a first caller.
[[maybe_unused]] const int64_t kAnchorAtLoad = AnchorNS();
}  // namespace

int64_t SteadyNS() noexcept {
  return duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t AnchorNS() noexcept {
  static const int64_t anchor = WallNow() - SteadyNS();
  return anchor;
}

int64_t TicksNS() noexcept { return SteadyNS() + AnchorNS(); }

int64_t CoarseTicksNS() noexcept {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return TicksNS();
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec + AnchorNS();
}

}  // namespace qyr::pyx::clock
