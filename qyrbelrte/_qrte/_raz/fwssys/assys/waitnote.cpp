/*
 * Writes information lines about a long wait at doubling intervals. The waiting code calls Look
 * again and again, and RanOut when its bound passes; the callback naming what is awaited runs only
 * when a line is due. Part keeps a label per thread that nests by scope.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/waitnote.hpp"

#include <cstdio>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::waitnote {

namespace {
thread_local const char* tPart = nullptr;
}  // namespace

Part::Part(const char* what_) noexcept : prev_(tPart) { tPart = what_; }
Part::~Part() { tPart = prev_; }
const char* Part::Now(const char* none_) noexcept { return tPart ? tPart : none_; }

Note::Note(std::string what_, std::optional<Clock::time_point> bound_)
    : what_(std::move(what_)), start_(Clock::now()), bound_(bound_) {}

std::string Note::Seconds(Clock::duration span_) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.1f s", std::chrono::duration<double>(span_).count());
  return buf;
}

void Note::Say(const std::string& line_) {
  // A line is never worth an error of the wait it tells about.
  pyx::Quietly([&] { journalface::_LogInfo(line_); });
}

// After a gap in the looks one line covers all missed thresholds: a first look at 23 s moves the
// next from 5 to 40 s.
void Note::Look(const std::function<std::string()>& waitsFor_) {
  const Clock::duration waited = Clock::now() - start_;
  if (waited < next_) return;
  // A bound that comes before the next line is due says it then instead.
  while (next_ <= waited) next_ *= 2;
  said_ = true;
  std::string line = what_ + " has waited " + Seconds(waited) + " for " + waitsFor_();
  // Clamped at zero, as the bound may already have passed.
  if (bound_) line += "; it gives up in " + Seconds(std::max(Clock::duration::zero(), *bound_ - Clock::now()));
  Say(line + ".");
}

void Note::RanOut(const std::function<std::string()>& waitsFor_) {
  const Clock::duration waited = Clock::now() - start_;
  // Silent only when the wait was under `kFirst` and no line was written before.
  if (waited < kFirst && !said_) return;
  Say(what_ + " gave up after " + Seconds(waited) + " waiting for " + waitsFor_() + ".");
}

std::string EndOf(const std::vector<std::string>& units_) {
  constexpr size_t kNamed = 8;
  std::string t = "the end of ";
  // Ten units give eight names and "; and 2 more".
  for (size_t i = 0; i < units_.size() && i < kNamed; ++i) t += (i ? "; " : "") + units_[i];
  if (units_.size() > kNamed) t += "; and " + std::to_string(units_.size() - kNamed) + " more";
  return t;
}

}  // namespace qyr::waitnote
