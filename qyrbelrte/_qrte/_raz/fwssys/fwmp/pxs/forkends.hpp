// The runtime's child processes whose connection let go of them while they still ran: a
// child terminated by command whose end had not come yet, or one still running when its
// connection was cleaned up (its agent detached at the framework's stop). Each is kept with
// its host process object until its end is seen; then it is reaped and the object closed,
// so no child is left a zombie. The child-process manager's cycle looks at them, a
// terminated child's agent joins its own, and the framework's stop and join name those
// still running.
//
// The interpreter's exit never waits for a child without bound (the host would join every
// child left running): the runtime's children still running when the exit begins get
// kExitGraceS seconds to end, are then sent the terminate signal, and kExitKillS seconds
// later the kill signal; a warning names each one so ended (EndAtExit, installed with the
// first start). A Ctrl+C during that wait cuts the grace short.
//
// All members need the GIL; the table of kept children has a leaf lock of its own. In a
// forked child the parent's children are none of its business: what the parent kept is
// never looked at there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::forkends {

inline constexpr int kExitGraceS = 3;
inline constexpr int kExitKillS = 2;

class ChildEnd {
 public:
  ChildEnd(py::object host_, std::string label_, bool terminated_);
  ~ChildEnd();
  ChildEnd(const ChildEnd&) = delete;
  ChildEnd& operator=(const ChildEnd&) = delete;

  const std::string& label() const { return label_; }
  bool terminated() const { return terminated_; }
  // True once the process has ended: then it is reaped, its object closed and the child no
  // longer kept. Looks without waiting; another thread's look in progress answers false.
  bool Ended();
  // Waits until the process has ended or `span_` has passed (nanoseconds::max(): no limit),
  // woken by its end; true when it ended. On the main thread Ctrl+C raises.
  bool WaitEnded(std::chrono::nanoseconds span_);

 private:
  pyx::RefFields<1> h_;  // the host process object, none once closed
  const std::string label_;
  const bool terminated_;
  const pid_t owner_;  // the process whose child it is
  int fd_ = -1;        // a duplicate of the process's end descriptor
  bool ended_ = false, looking_ = false;
};

// Keeps `host_` (a host process object that runs one of the runtime's children, named
// `label_` in reports) until its end; answers none for an object that is no host process
// (a test's double) and for a process that has ended (closed at once).
std::shared_ptr<ChildEnd> Keep(py::handle host_, const std::string& label_, bool terminated_);
// Looks at every kept child: those that have ended are reaped and let go of. Cheap while
// none is kept.
void ReapEnded();
// The labels of the kept children that still run (after a look at each).
std::vector<std::string> StillRunning();
// A warning naming each kept child that still runs, at the framework's stop or after its join.
enum class ESaidAt { eStop, eJoin };
void WarnStillRunning(ESaidAt when_);

// The join of a kept child as the agent's join takes its time-out (`_Timeout` rules: none
// or 0 no limit; refused: false), counted from `since_`: true once the child has ended. A
// Ctrl+C is booked and answers false.
bool Join(ChildEnd& end_, py::handle timeout_, std::chrono::steady_clock::time_point since_);

// One wait for the ends of the children `hosts_` (host process objects), at most `span_`
// in all, not per child; woken by each end. On the main thread Ctrl+C ends it. The
// framework's stop gives its running children this one wait before it lets go of them.
void AwaitEnds(const std::vector<py::object>& hosts_, std::chrono::nanoseconds span_);
// While one lives on a thread, a connection's clean-up there closes its host process
// without its own wait for the process's end (its caller waited for all at once).
class CloseWithoutWait {
 public:
  CloseWithoutWait();
  ~CloseWithoutWait();
  CloseWithoutWait(const CloseWithoutWait&) = delete;
  CloseWithoutWait& operator=(const CloseWithoutWait&) = delete;
  static bool Active();
};

// The host process objects the runtime started, with their labels, from the start to the
// close: the interpreter's exit ends these, and only these, children.
void NoteStarted(py::handle host_, const std::string& label_);
void NoteClosed(py::handle host_);

}  // namespace qyr::forkends
