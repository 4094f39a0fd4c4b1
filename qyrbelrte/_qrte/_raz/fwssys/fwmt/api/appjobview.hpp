// Reads of an application task's facade (the gate's `_XTask`, its main-task form and the
// agents of callback tasks) on the hot path of messaging: through the facade's agent
// (`_AppJobEnvoy`) to the user task (`_AppJob`) in C++ where each class on the way keeps
// the query as the runtime defines it; anything else (a facade class or agent that
// defines the query itself, a stand-in) answers by attribute. The answers are the
// facade's. Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::appjobview {

// `taskUID`.
py::object TaskUID(py::handle xt_);
// `taskConfig`.
py::object TaskConfig(py::handle xt_);
// `isDetachedFromFW`.
bool IsDetached(py::handle xt_);
// `isRunning`, `isStopping`, `isCanceling`.
bool IsRunning(py::handle xt_);
bool IsStopping(py::handle xt_);
bool IsCanceling(py::handle xt_);

}  // namespace qyr::appjobview
