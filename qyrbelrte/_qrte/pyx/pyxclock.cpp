#include "qyrbelrte/_qrte/pyx/pyxclock.hpp"

#include <chrono>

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

}  // namespace qyr::pyx::clock
