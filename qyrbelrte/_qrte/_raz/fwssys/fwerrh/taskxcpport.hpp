// The task exception facade (`ITaskException`) a failing task receives is the gate's class,
// made by the gate's module far above the error handling: the fault reporter makes it through
// this port, which that module fills when it loads (a use before then loads it, as the gate's
// file says when the core library loads). Read and filled with the GIL held.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::taskxcpport {

using Maker = py::object (*)(py::handle txcp_);

void Fill(Maker maker_);
// Loads the module that fills the port: given by the gate's file when the core library loads.
void FillLoader(void (*load_)());

// The facade over the task exception `txcp_`.
py::object MakeFacade(py::handle txcp_);

}  // namespace qyr::taskxcpport
