// The tick clock of every floor: nanoseconds of the monotonic clock, anchored once to the
// wall clock when the core library loads, so that a tick reads like a moment since the
// epoch and a step of the wall clock never moves it. The clock tools and every stamp of
// the runtime count these ticks; the anchor is taken here alone.
#pragma once

#include <cstdint>

namespace qyr::pyx::clock {

// The offset from the monotonic clock to the epoch, the same for the whole process.
int64_t AnchorNS() noexcept;
// The monotonic clock without the anchor.
int64_t SteadyNS() noexcept;
// Current ticks; no lock, no GIL.
int64_t TicksNS() noexcept;
inline int64_t TicksUS() noexcept { return TicksNS() / 1000; }
// Current ticks of the kernel's coarse clock (a few milliseconds of resolution, a fraction of
// the precise read's cost): for stamps that only an age in seconds reads.
int64_t CoarseTicksNS() noexcept;

}  // namespace qyr::pyx::clock
