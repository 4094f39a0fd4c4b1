// A process-wide count of task state changes. Whoever keeps facts derived from the states
// of tasks (the dispatcher's registrations, whose targets are valid while their tasks
// operate) looks at the tasks again only when the count has moved, instead of on a timer.
#pragma once

#include <cstdint>

namespace qyr::jobstate {

// The number of state changes so far (any task, any thread); needs no lock and no GIL.
uint64_t Epoch();
// Counts one change; called by the task state holder on every write and clean-up.
void Bump();

}  // namespace qyr::jobstate
