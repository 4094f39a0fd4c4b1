// The application's log and current-task error functions, as the API gate and the
// application-task connection reach them: each forwards to the full logging interface
// `journalface` (the module's attribute of that name, read at each call), error code
// first, with none for a variant without a code and the marks that only the application's
// calls set (`bAC_` on info and warning, `bECSM_` on error, fatal and exception). Nothing
// is checked, reported or caught here. Needs the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::journalfaceroot {

void _XLogTrace(py::handle msg_);
void _XLogDebug(py::handle msg_);
void _XLogInfo(py::handle msg_);
void _XLogWarning(py::handle msg_);
void _XLogError(py::handle msg_);
void _XLogErrorEC(py::handle msg_, py::handle errCode_);
void _XLogFatal(py::handle msg_);
void _XLogFatalEC(py::handle msg_, py::handle errCode_);
void _XJournalFault(py::handle msg_, py::handle xcp_);
void _XJournalFaultEC(py::handle msg_, py::handle xcp_, py::handle errCode_);
bool _XIsErrorFree();
bool _XIsFatalErrorFree();
py::object _XGetCurrentError();
py::object _XClearCurrentError();
void _XSetError(py::handle msg_);
void _XSetErrorEC(py::handle msg_, py::handle errCode_);
void _XSetFatalError(py::handle msg_);
void _XSetFatalErrorEC(py::handle msg_, py::handle errCode_);

}  // namespace qyr::journalfaceroot
