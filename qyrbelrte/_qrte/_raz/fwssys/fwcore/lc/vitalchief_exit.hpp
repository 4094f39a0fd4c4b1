// The lifecycle at the interpreter's exit: the framework's own step of the stop at exit
// (the task manager's exit hook runs it first, `jobroster::StopRunningTasks`), the starts
// and joins of the framework under way that it waits for, and the start that the exit
// refuses or ends.
//
// At exit, whatever the phase of the run: a start under way is waited for (one that ends
// after the exit has begun stops and joins the framework itself, on its own thread); then
// the framework is stopped and joined in order on a thread of the exit's own, or, while
// another thread joins it already, only stopped, and that join is waited for. The wait is
// bounded (`ExitBudget`) and a Ctrl+C ends it, not the exit; what did not end is left to
// the host, named, by the hook. Starts requested once the exit has begun are refused.
//
// The counts of the requests under way sit under one leaf lock; nothing else is taken under
// it but the idle event's own.
#pragma once

#include <chrono>
#include <vector>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::lcexit {

// How long the exit waits, in all, for the framework's stop and join (and a start under
// way): three times the monitor's budget for a shutdown request to be taken up.
std::chrono::milliseconds ExitBudget();

// The interpreter's exit has begun: the host's `threading` shuts down (its exit hooks run or
// have run). Needs the GIL.
bool ExitBegun();

// A start or a join of the framework under way, counted from its beginning to its end; the
// exit waits until none is. Needs no GIL; never throws.
enum class ERequest { eStart, eJoin };
class _LcRequestMark {
 public:
  explicit _LcRequestMark(ERequest kind_) noexcept;
  ~_LcRequestMark();
  _LcRequestMark(const _LcRequestMark&) = delete;
  _LcRequestMark& operator=(const _LcRequestMark&) = delete;

 private:
  const ERequest kind_;
};

// At the beginning of a start request: registers the stop at exit with the framework's
// step in it. False, with a warning line, once the exit has begun: the start is refused.
bool AdmitStart();
// At the end of a start request that brought the framework up: when the exit has begun
// meanwhile, the framework is stopped and joined on this thread before the request ends
// (the exit waits for the start).
void StopStartedAtExit();

// The framework's step of the stop at exit (`jobroster::FrameworkExitStep`): answers the
// host threads of the framework that it leaves running (the guard's), and sets
// `interrupted_` when a Ctrl+C ended its wait.
std::vector<py::object> AtExit(bool& interrupted_);

// The exit's step has ended (its wait done, cut or run out): what of the framework still
// runs is left to the host, which ends it as it finalises. Needs no GIL; never throws.
bool FrameworkLeftAtExit() noexcept;

}  // namespace qyr::lcexit
