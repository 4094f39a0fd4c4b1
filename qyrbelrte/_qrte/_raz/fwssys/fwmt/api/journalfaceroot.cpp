#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/journalfaceroot.hpp"

namespace qyr::journalfaceroot {

namespace {
// Through the logging interface that the module bound, as it stands at the call.
void Forward(const char* name_, py::handle errCode_, py::handle msg_) {
  pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmt.api.journalfaceroot", "journalface").attr(name_)(errCode_, msg_);
}
}  // namespace

void _XSetError(py::handle msg_) { Forward("_SetXErrorEC", py::none(), msg_); }
void _XSetErrorEC(py::handle msg_, py::handle errCode_) { Forward("_SetXErrorEC", errCode_, msg_); }
void _XSetFatalError(py::handle msg_) { Forward("_SetXFatalErrorEC", py::none(), msg_); }
void _XSetFatalErrorEC(py::handle msg_, py::handle errCode_) { Forward("_SetXFatalErrorEC", errCode_, msg_); }

}  // namespace qyr::journalfaceroot
