#pragma once
// What a long wait waits for: a join of the framework, of a task or of a child process that
// has waited past a few seconds says so in one information line naming what it waits for,
// again each time its wait has doubled, and once more when its bound runs out. Information
// lines only, so the summary's error and warning counts stay as they are; shown with
// `--fw-log-level info` (or lower). Needs the GIL where a line is due.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qyr::waitnote {

using Clock = std::chrono::steady_clock;

// The first line after so much waiting.
constexpr std::chrono::seconds kFirst{5};

class Note {
 public:
  // `what_` names the wait ("The framework's join"); `bound_`: where it ends (none: no bound).
  explicit Note(std::string what_, std::optional<Clock::time_point> bound_ = std::nullopt);

  // A look of the wait: when a line is due, `waitsFor_()` names what the wait still waits for
  // ("the end of task 501002 "sink" (running, ...)") and the line is written.
  void Look(const std::function<std::string()>& waitsFor_);
  // The wait's bound ran out while `waitsFor_()` still waited (one line, unless the wait was
  // too short to have said anything).
  void RanOut(const std::function<std::string()>& waitsFor_);

  // "5.0 s"
  static std::string Seconds(Clock::duration span_);

 private:
  void Say(const std::string& line_);

  const std::string what_;
  const Clock::time_point start_;
  const std::optional<Clock::time_point> bound_;
  Clock::duration next_ = kFirst;
  bool said_ = false;
};

// What the waits on this thread are part of, for the scope's length ("The framework's final
// stop"): a task's join names it in its lines instead of "A join".
class Part {
 public:
  explicit Part(const char* what_) noexcept;
  ~Part();
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  // The innermost part on this thread, or `none_`.
  static const char* Now(const char* none_) noexcept;

 private:
  const char* prev_ = nullptr;
};

// "the end of task 1 (...); task 2 (...)": what the wait waits for, each unit as its owner
// names it (the first few, and how many more).
std::string EndOf(const std::vector<std::string>& units_);

}  // namespace qyr::waitnote
