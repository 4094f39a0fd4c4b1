// A process-wide count of task state changes. Whoever keeps facts derived from the states
// of tasks (the dispatcher's registrations, whose targets are valid while their tasks
// operate) looks at the tasks again only when the count has moved, instead of on a timer.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::jobstate {

// The number of state changes so far (any task, any thread); needs no lock and no GIL.
uint64_t Epoch();
// Counts one change and sets the events of every wait that watches the count (below): a
// change every task looks at (the lifecycle's mode, shutdown and cease, a service's run
// state).
void Bump();
// Counts a change of the state of the task `task_` (the task state holder's writes and
// clean-up): sets the events of the waits that watch that task or every change.
void BumpFor(const void* task_);

// For its scope, the changes counted set `e_` (a waiter that sleeps until its event or the
// next change waits on its event alone): every change, or, given a task, the changes of
// that task's state and those every task looks at. Register before reading the count that
// the wait compares with, so that no change between the two is missed. Leaf: takes only
// its own lock and the event's.
class Watch {
 public:
  explicit Watch(pyx::Event& e_, const void* task_ = nullptr);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  pyx::Event& e_;
};

}  // namespace qyr::jobstate
