// A process-wide count of task state changes. Whoever keeps facts derived from the states
// of tasks (the dispatcher's registrations, whose targets are valid while their tasks
// operate) looks at the tasks again only when the count has moved, instead of on a timer.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::jobstate {

// The number of state changes so far (any task, any thread); needs no lock and no GIL.
uint64_t Epoch();
// Counts one change; called by the task state holder on every write and clean-up. Sets
// the events of the waits that watch the count (below).
void Bump();

// For its scope, every change counted sets `e_` (a waiter that sleeps until its event or
// the next change waits on its event alone). Register before reading the count that the
// wait compares with, so that no change between the two is missed. Leaf: takes only its
// own lock and the event's.
class Watch {
 public:
  explicit Watch(pyx::Event& e_);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  pyx::Event& e_;
};

}  // namespace qyr::jobstate
