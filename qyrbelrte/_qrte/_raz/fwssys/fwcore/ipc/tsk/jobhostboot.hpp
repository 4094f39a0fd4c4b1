// The start of a host thread made for a task, without the host's rescan of every live
// thread's state lock at each start.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::hostboot {

// Prepares a host thread that has not started yet (of the host's own `Thread` class) so
// that its start files its state lock as the host does, but without the host's scan of the
// module's shutdown set (one look at the lock of every live thread that is not a daemon, at
// every start). The scan only takes out the locks of threads that ended unseen; the host's
// next scan (any other start or end it sees) still does that. A thread of another class,
// a class or an instance that overrides the step, or a host without these internals is
// left as it is.
void SkipShutdownRescan(py::handle thread_);

}  // namespace qyr::hostboot
