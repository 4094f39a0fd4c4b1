// API log and error functions (least form): the four operations that set the calling
// task's error, as the application gives them (message first, code last), handed to the
// full logging interface in its order (code first, none for the variants without one).
// Nothing is checked or reported here. Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::journalfaceroot {

void _XSetError(py::handle msg_);
void _XSetErrorEC(py::handle msg_, py::handle errCode_);
void _XSetFatalError(py::handle msg_);
void _XSetFatalErrorEC(py::handle msg_, py::handle errCode_);

}  // namespace qyr::journalfaceroot
